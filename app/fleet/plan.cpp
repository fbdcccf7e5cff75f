// The plan of an unattended run: the devices, the password, each device's job.
#include "app/fleet/plan.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>

#include "app/fleet/retry.h"
#include "platform/local_addresses.h"
#include "platform/net.h"
#include "state/digest_state.h"

namespace fleet {

namespace {

// Opens a file the user named, `what` as errors name it ("the device list"), to read. False with
// why not: a directory, or the system's reason.
bool OpenToRead(const std::string& path, const std::string& what, std::ifstream* file,
                std::string* error) {
    // A directory is named as such here, since an ifstream can open one on Linux and fail only
    // later, on reading. A failed check counts as not a directory.
    std::error_code ignored;
    if (std::filesystem::is_directory(path, ignored)) {
        *error = what + " " + path + " is a directory";
        return false;
    }
    file->open(path);
    if (!*file) {
        *error = "cannot read " + what + " " + path + ": " + std::strerror(errno);
        return false;
    }
    return true;
}

// Whether `path` is the file `output` writes over: the shell emptied it before the run began.
bool EmptiedByThisRun(const std::string& path, const std::optional<platform::StreamFile>& output) {
    // With the error code ignored, a path that does not exist is never equivalent. Output opened
    // with >> is excluded, because appending leaves the file's old contents in place.
    std::error_code ignored;
    return output && !output->appends && std::filesystem::equivalent(path, output->path, ignored);
}

}  // namespace

// Sources are read in the order given. The devices of all --retry reports are gathered together
// and inserted where the first --retry stood: with "A --retry r B", r's devices end up between A's
// and B's.
bool CollectTargets(const Options& options, const std::optional<platform::StreamFile>& output,
                    std::vector<Target>* targets, std::string* error) {
    const Options::Source* readStandardInput = nullptr;
    EarlierReports reports;
    std::optional<std::size_t> retriedAt;  // where the devices of the reports go
    for (const Options::Source& source : options.sources) {
        if (!source.list && !source.report) {
            if (!ParseDeviceText(source.text, targets, error)) {
                return false;
            }
            continue;
        }
        const std::string what = source.report ? "the report" : "the device list";
        if (source.report && !retriedAt) {
            retriedAt = targets->size();
        }
        std::ifstream file;
        std::istream* in = &file;
        std::string name = source.text;
        // Standard input is read once. A second "-" of the same kind is skipped, since the input
        // has already been consumed, and mixing --devices - with --retry - is an error.
        if (source.text == "-") {
            if (readStandardInput != nullptr) {
                if (readStandardInput->report != source.report) {
                    *error = "--devices - and --retry - cannot both read standard input";
                    return false;
                }
                continue;
            }
            readStandardInput = &source;
            in = &std::cin;
            name = "standard input";
        } else if (source.report && EmptiedByThisRun(source.text, output)) {
            *error = "--retry " + source.text +
                     ": this run's report goes to the same file, which the shell emptied before "
                     "the run began: send the new report to another file (or add it to this one "
                     "with >>)";
            return false;
        } else if (!OpenToRead(source.text, what, &file, error)) {
            return false;
        }
        if (source.report ? !reports.Read(*in, name, error)
                          : !ReadDeviceList(*in, name, targets, error)) {
            return false;
        }
    }
    if (retriedAt) {
        const std::vector<Target> retried = reports.Retried();
        targets->insert(targets->begin() + static_cast<std::ptrdiff_t>(*retriedAt), retried.begin(),
                        retried.end());
    }
    // Duplicates are removed only after the reports' devices are in place.
    RemoveDuplicates(targets);
    // With --retry, an empty result is no error: a report may have nothing left to retry.
    if (targets->empty() && !retriedAt) {
        *error = "the device lists name no device";
        return false;
    }
    return true;
}

// "" means the length fits. A length of 130 gives "<what> is 130 characters long; a device can be
// sent 126 at most".
std::string LongerThanSent(const std::string& what, std::size_t length) {
    if (length <= static_cast<std::size_t>(kMaxCredentialLength)) {
        return "";
    }
    return what + " is " + std::to_string(length) + " characters long; a device can be sent " +
           std::to_string(kMaxCredentialLength) + " at most";
}

// --password-file takes precedence over the environment variable, and only its first line is used.
// The length check reports through *error, and the result is error->empty(), so *error has to be
// empty on entry. With neither source, passwordKnown stays as it was.
bool ReadPassword(RunPlan* plan, std::string* error) {
    const Options& options = plan->options;
    if (!options.passwordFile.empty()) {
        const std::string& name = options.passwordFile;
        std::ifstream file;
        if (!OpenToRead(name, "the password file", &file, error)) {
            return false;
        }
        // An empty password is no password: a file left empty by mistake would otherwise send
        // one to every device.
        if (!std::getline(file, plan->password)) {
            *error = file.bad() ? "cannot read the password file " + name
                                : "the password file " + name + " is empty";
            return false;
        }
        // Drops the '\r' left at the end of a line saved with CRLF line endings.
        if (!plan->password.empty() && plan->password.back() == '\r') {
            plan->password.pop_back();
        }
        if (plan->password.empty()) {
            *error = "the password file " + name + " has an empty first line (the password)";
            return false;
        }
        // The password counts as known even when it is too long; the caller sees false with the
        // length message.
        plan->passwordKnown = true;
        *error = LongerThanSent("the password in " + options.passwordFile, plan->password.size());
    } else if (const char* fromEnvironment = std::getenv(kPasswordVariable)) {
        plan->password = fromEnvironment;
        plan->passwordKnown = true;
        *error = LongerThanSent(std::string("the password in ") + kPasswordVariable,
                                plan->password.size());
    }
    return error->empty();
}

// Options stores the local address in host order. When it is 0, the address the system would use
// to reach the device is looked up in network order and converted back. The password is copied
// into the job only when it is known.
DeviceJob JobFor(const RunPlan& plan, std::uint32_t address) {
    const Options& o = plan.options;
    DeviceJob job;
    job.device = address;
    job.localAddress = o.localAddress;
    if (job.localAddress == 0) {
        job.localAddress = platform::NetworkToHost32(
            platform::LocalAddressToward(platform::HostToNetwork32(address)));
    }
    job.mode = o.mode;
    job.force = o.force;
    job.user = o.user;
    job.passwordKnown = plan.passwordKnown;
    job.password = plan.passwordKnown ? plan.password : std::string();
    job.timeoutSeconds = o.timeoutSeconds;
    job.connectTimeoutSeconds = o.connectTimeoutSeconds;
    job.fetchTimeoutSeconds = o.fetchTimeoutSeconds;
    job.tracePath = plan.tracePath;
    return job;
}

}  // namespace fleet
