// The parent of an unattended run: starts one child process per device (at most --jobs at
// once, the canary first), probes the addresses of ranges and blocks, answers the children's
// questions (the password, "go"), follows their steps, writes each device's report line when it
// ends, and on Ctrl-C stops starting devices, then cancels the running ones.
#pragma once

#include <string>
#include <vector>

#include "app/fleet/options.h"
#include "app/fleet/report.h"
#include "app/fleet/targets.h"

namespace fleet {

// The child's body: fleet::RunDeviceChild in the program.
using ChildBody = void (*)(int fromParent, int toParent);

struct RunPlan {
    Options options;
    std::vector<Target> targets;
    bool passwordKnown = false;
    std::string password;
    std::string tracePath;  // created empty by the parent; each child appends
    ChildBody child = nullptr;
};

// Runs every device of the plan to its end and returns the run's exit status: ExitStatus of
// the reports, or 128 + N when signal N (SIGINT, SIGTERM, SIGHUP) interrupted the run. The
// report lines go to standard output, the progress and the recap to standard error.
int RunDevices(const RunPlan& plan);

// How long an address of a range or a block has to accept a connection to port 80, and how
// often such probes may start: an address that accepts gets its status request right after, so
// that ten probes a second make at most 20 new connections a second.
inline constexpr int kProbeTimeoutMs = 2000;
inline constexpr int kProbesPerSecond = 10;

}  // namespace fleet
