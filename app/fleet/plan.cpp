// The plan of an unattended run: the devices, the password, each device's job.
#include "app/fleet/plan.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>

#include "platform/local_addresses.h"
#include "platform/net.h"
#include "state/digest_state.h"

namespace fleet {

namespace {

// Opens a file the user named, `what` as errors name it ("the device list"), to read. False with
// why not: a directory, or the system's reason.
bool OpenToRead(const std::string& path, const std::string& what, std::ifstream* file,
                std::string* error) {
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

}  // namespace

bool CollectTargets(const Options& options, std::vector<Target>* targets, std::string* error) {
    bool stdinRead = false;
    for (const Options::Source& source : options.sources) {
        if (!source.list) {
            if (!ParseDeviceText(source.text, targets, error)) {
                return false;
            }
            continue;
        }
        if (source.text == "-") {
            if (stdinRead) {
                continue;
            }
            stdinRead = true;
            if (!ReadDeviceList(std::cin, "standard input", targets, error)) {
                return false;
            }
            continue;
        }
        std::ifstream file(source.text);
        if (!file) {
            *error = "cannot read the device list " + source.text + ": " + std::strerror(errno);
            return false;
        }
        if (!ReadDeviceList(file, source.text, targets, error)) {
            return false;
        }
    }
    RemoveDuplicates(targets);
    if (targets->empty()) {
        *error = "the device lists name no device";
        return false;
    }
    return true;
}

std::string LongerThanSent(const std::string& what, std::size_t length) {
    if (length <= static_cast<std::size_t>(kMaxCredentialLength)) {
        return "";
    }
    return what + " is " + std::to_string(length) + " characters long; a device can be sent " +
           std::to_string(kMaxCredentialLength) + " at most";
}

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
        if (!plan->password.empty() && plan->password.back() == '\r') {
            plan->password.pop_back();
        }
        if (plan->password.empty()) {
            *error = "the password file " + name + " has an empty first line (the password)";
            return false;
        }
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
    job.fetchTimeoutSeconds = o.fetchTimeoutSeconds;
    job.tracePath = plan.tracePath;
    return job;
}

}  // namespace fleet
