// What an unattended run reports: one line per device when it ends (text or JSON), one recap
// line, and the exit status. Texts from the device are kept in the record as it sent them; the
// text line makes them safe (platform/safe_text.h), JSON escapes them.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "app/fleet/protocol.h"

namespace fleet {

// Whether a report is of a device not started for want of a free local port.
bool NotStartedForLocalPorts(const DeviceReport& report);

// "10.1.0.5 upgraded 3.0.18.0411 -> 3.1.24.0710 ZEB-6600 serial 1234 31.2 s", and after a
// failure its text and cause (or the cause alone, when there is no failure text). Device texts
// are made safe for a terminal.
std::string TextLine(const DeviceReport& report);
// One JSON object on one line, exactly the keys of kJsonKeys; every text in it made safe for a
// terminal first, so that no control character reaches one through a JSON reader either.
std::string JsonLine(const DeviceReport& report);

// "9 upgraded, 1 current, 2 failed": the counts per status in a fixed order, those with none
// left out.
std::string StatusCounts(const std::vector<DeviceReport>& reports);

// "12 devices: 9 upgraded, 1 current, 2 failed in 41.3 s": the counts per status in a fixed
// order, those with none left out; then, once, what to do about devices not started for want of
// a local port and about unverified ones.
std::string RecapLine(const std::vector<DeviceReport>& reports, double seconds);

// Whether a device that ended with `status` is left to do: every status but upgraded, current and
// no-device (a check's would-upgrade device is left to upgrade). These are the devices the recap
// names and --retry runs again.
constexpr bool LeftToDo(Status status) {
    return status != Status::Upgraded && status != Status::Current && status != Status::NoDevice;
}

// A list in the recap names at most this many, then "and N more".
inline constexpr std::size_t kMostListed = 10;

// "a, b, c": the first kMostListed items, then "and N more".
std::string Listed(const std::vector<std::string>& items);

// "26 × 3.0.18.0411, 2 × 3.1.24.0710": how often each text comes, the most frequent first (the
// same count: in text order), made safe for a terminal; empty texts left out. "" when none is
// left.
std::string Tally(const std::vector<std::string>& texts);

// A check's inventory: "versions: ..." and "products: ..." (the tallies of the versions and the
// products read), each left out when nothing was read.
std::vector<std::string> InventoryLines(const std::vector<DeviceReport>& reports);

// "3 need attention: 10.1.0.5 failed, 10.1.0.9 not-started, 10.1.0.7 unverified": the devices
// left to do, in the order of `reports`, listed by Listed. "" when none is.
std::string AttentionLine(const std::vector<DeviceReport>& reports);

// The exit statuses besides ExitStatus's 0 and 1 (and 128 + N for a signal): a wrong command
// line, or a run refused (no consent, a password longer than a device can be sent).
inline constexpr int kExitUsage = 2;

// 0 when every device is upgraded or current, or (a check) answered: would-upgrade or current;
// no-device is no failure. Else 1.
int ExitStatus(const std::vector<DeviceReport>& reports);

}  // namespace fleet
