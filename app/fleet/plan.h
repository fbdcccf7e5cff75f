// The plan of an unattended run, settled before any device is contacted: the options, the
// devices, the password, the trace file; and each device's job made from it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/fleet/options.h"
#include "app/fleet/protocol.h"
#include "app/fleet/targets.h"
#include "platform/child_process.h"
#include "platform/pipe.h"

namespace fleet {

struct RunPlan {
    Options options;
    std::vector<Target> targets;
    bool passwordKnown = false;
    std::string password;
    std::string tracePath;  // created empty by the parent; each device's process appends
    platform::ChildRole child = nullptr;  // fleet::RunDeviceChild in the program
    // The file standard output (the report) goes to; none for a terminal or a pipe.
    std::optional<platform::StreamFile> output;
};

// The devices of the command line, the lists and the devices the reports of --retry leave to do
// (those in the place of the first --retry), in the order given, each once. False with the
// reason in *error, also for a report that this run's standard output has emptied (`output`
// is the same file, not appended to). True with no device only when reports were read and
// leave none to do.
bool CollectTargets(const Options& options, const std::optional<platform::StreamFile>& output,
                    std::vector<Target>* targets, std::string* error);

// The password from --password-file (its first line) or else the environment variable
// kPasswordVariable, when either is given. False with the reason in *error: a password file
// that is empty, has an empty first line, is a directory or cannot be read, or a password
// longer than a device can be sent (kMaxCredentialLength), all refused before any device is
// contacted; a password is never cut.
bool ReadPassword(RunPlan* plan, std::string* error);

// Empty when a password (`what`, as an error names it) of `length` characters can be sent to a
// device; else why not, with the limit.
std::string LongerThanSent(const std::string& what, std::size_t length);

// The job of the device at `address` (host order): served from --local-address, or else from
// the address this computer routes to it through.
DeviceJob JobFor(const RunPlan& plan, std::uint32_t address);

// The environment variable that may hold the devices' password.
inline constexpr const char* kPasswordVariable = "ZEB_PASSWORD";

}  // namespace fleet
