// What an unattended run reports: one line per device when it ends (text or JSON), one recap
// line, and the exit status.
#pragma once

#include <string>
#include <vector>

#include "app/outcome.h"

namespace fleet {

// How one device ended, as its report line tells it. Texts from the device are kept as it sent
// them; both the text and the JSON line make them safe to show (platform/safe_text.h).
struct DeviceReport {
    std::string device;  // dotted
    std::string local;   // the address served from, dotted; "" when none was chosen
    std::string status;  // kStatus* below
    std::string product, serial, mac, hardware;
    std::string before, after;  // the versions before and after; "" when unknown
    bool verified = false;      // the version after the upgrade was compared with the image's
    std::string error;          // the failure text, as the interactive program shows it
    std::string cause;          // why, when known
    double seconds = 0;
};

inline constexpr const char* kStatusUpgraded = "upgraded";
inline constexpr const char* kStatusCurrent = "current";
inline constexpr const char* kStatusFailed = "failed";
// Sent the whole image, its version after flashing not read from its own page (no free local
// port, or another device answered in its place).
inline constexpr const char* kStatusUnverified = "unverified";
inline constexpr const char* kStatusCancelled = "cancelled";
inline constexpr const char* kStatusNotStarted = "not-started";
inline constexpr const char* kStatusNoDevice = "no-device";
inline constexpr const char* kStatusWouldUpgrade = "would-upgrade";
inline constexpr const char* kStatusPasswordRefused = "password-refused";

// The keys of a JSON report line, in the order written.
inline constexpr const char* kJsonKeys[] = {"device", "local",    "status", "product", "serial",
                                            "mac",    "hardware", "before", "after",   "verified",
                                            "error",  "cause",    "seconds"};

// The status of a device whose run ended as the program's outcome says (app/outcome.h), when
// the front end chose none: upgraded, unverified, not-started (no free local port before the
// upgrade command) or failed. (Inline: the device's child takes it, without the report.)
inline const char* StatusOfEnding(DeviceEnding ending) {
    switch (ending) {
        case DeviceEnding::Upgraded:
            return kStatusUpgraded;
        case DeviceEnding::Unverified:
            return kStatusUnverified;
        case DeviceEnding::NotStarted:
            return kStatusNotStarted;
        case DeviceEnding::NotUpgraded:
            break;
    }
    return kStatusFailed;
}

// Whether a report is of a device not started for want of a free local port.
bool NotStartedForLocalPorts(const DeviceReport& report);

// "10.1.0.5 upgraded 3.0.18.0411 -> 3.1.24.0710 ZEB-6600 serial 1234 31.2 s", and after a
// failure its text and cause. Device texts are made safe for a terminal.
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

// 0 when every device is upgraded or current, or (a check) answered: would-upgrade or current;
// no-device is no failure. Else 1.
int ExitStatus(const std::vector<DeviceReport>& reports);

}  // namespace fleet
