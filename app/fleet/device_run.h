// One device of an unattended run for many devices. The run's parent forks one child per device;
// the child runs the very upgrade sequence of the interactive program, with an unattended front
// end in place of the terminal that answers each dialog from the job's settings, and tells the
// parent what happens as lines of JSON on a pipe.
//
// Events, child to parent: one JSON object per line, written whole with one write():
//   {"event":"step","step":S,"stage":T}  S: "status" (status page before the upgrade),
//       "fetch" (upgrade command sent: waiting for the device to ask for the image),
//       "transfer" (with "percent": 0..100), "flashing" (with "seconds": elapsed),
//       "verify" (status page after flashing); T: "Transition" or "Target", the stage ("" for
//       "status": the stage is known once the device has answered)
//   {"event":"password"}   the device asks for a password and the job has none: the parent
//       answers with a "password" line on the control pipe, or "no-password"
//   {"event":"ready"}      the device answered and an upgrade is due: the child sends the
//       upgrade command only after a "go" on the control pipe ("stop": it ends as not-started,
//       having sent nothing more to the device)
//   {"event":"identity","product":..,"serial":..,"mac":..,"hardware":..,"before":..}
//   {"event":"result","status":..,"local":..,"product":..,"serial":..,"mac":..,"hardware":..,
//       "before":..,"after":..,"verified":bool,"error":..,"cause":..}   always the last line
// Control, parent to child: one line each, "password <text>", "no-password", "go", "stop",
// "cancel" (press Cancel as a person would: the second Ctrl-C). Until the upgrade command is
// sent, "stop", "cancel" and the end of the pipe all end the child as not-started; after it, only
// "cancel" stops it. A "go" before "ready" is kept for when the upgrade is due. "no-password"
// fails the device.
// status in "result": "upgraded", "current", "failed", "cancelled", "not-started", and for a
// check "would-upgrade", "current", "password-refused", "failed".
#pragma once

#include <cstdint>
#include <string>

namespace fleet {

enum class Mode { Upgrade, Check };

struct DeviceJob {
    std::uint32_t device = 0;        // host order
    std::uint32_t localAddress = 0;  // host order: the address to serve from and to name
    Mode mode = Mode::Upgrade;
    bool force = false;           // upgrade a device that already reports the target version
    std::string user = "admin";   // the user name for the device's password dialog
    bool passwordKnown = false;   // a password came from --password-file or ZEB_PASSWORD
    std::string password;         // only when passwordKnown
    int timeoutSeconds = 120;     // a status request or the upgrade command without an answer
    int fetchTimeoutSeconds = 600;  // the device's read request after the upgrade command
    std::string tracePath;        // empty: no trace; else appended to, each line naming the device
};

// Runs in the forked child: the upgrade (or the check) of `job.device`, events to `eventsFd`,
// control from `controlFd`. Every other descriptor inherited from the parent is closed first.
// Never returns: the child ends with 0 when the device is upgraded or current (or, for a check,
// answered), else 1 (also when SIGTERM, SIGINT or SIGHUP ends it, after its result line).
[[noreturn]] void RunDeviceChild(const DeviceJob& job, int eventsFd, int controlFd);

}  // namespace fleet
