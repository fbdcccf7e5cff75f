// One device of an unattended run for many devices. The run's parent starts one process per
// device; it runs the very upgrade sequence of the interactive program, with an unattended front
// end in place of the terminal that answers from the job's settings, and speaks with the parent
// in the messages of app/fleet/protocol.h.
#pragma once

#include "platform/child_process.h"

namespace fleet {

// The device role of the program's process (platform::ChildRole): reads the job (the parent's
// first message), then runs the upgrade (or the check) of its device, telling the parent. Never
// returns: the process ends with 0 when the device is upgraded or current (or, for a check,
// answered), else 1 (also when SIGTERM, SIGINT or SIGHUP ends it, after its result).
[[noreturn]] void RunDeviceChild(const platform::ChildEnds& ends);

}  // namespace fleet
