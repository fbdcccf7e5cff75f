// What an unattended run reports: one line per device when it ends (text or JSON), one recap
// line, and the exit status.
#pragma once

#include <string>
#include <vector>

namespace fleet {

// How one device ended, as its report line tells it. Texts from the device are kept as it sent
// them; the text line makes them safe (platform/safe_text.h), JSON escapes them.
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
inline constexpr const char* kStatusCancelled = "cancelled";
inline constexpr const char* kStatusNotStarted = "not-started";
inline constexpr const char* kStatusNoDevice = "no-device";
inline constexpr const char* kStatusWouldUpgrade = "would-upgrade";
inline constexpr const char* kStatusPasswordRefused = "password-refused";

// The keys of a JSON report line, in the order written.
inline constexpr const char* kJsonKeys[] = {"device", "local",    "status", "product", "serial",
                                            "mac",    "hardware", "before", "after",   "verified",
                                            "error",  "cause",    "seconds"};

// "10.1.0.5 upgraded 3.0.18.0411 -> 3.1.24.0710 ZEB-6600 serial 1234 31.2 s", and after a
// failure its text and cause. Device texts are made safe for a terminal.
std::string TextLine(const DeviceReport& report);
// One JSON object on one line, exactly the keys of kJsonKeys.
std::string JsonLine(const DeviceReport& report);

// "9 upgraded, 1 current, 2 failed": the counts per status in a fixed order, those with none
// left out.
std::string StatusCounts(const std::vector<DeviceReport>& reports);

// "12 devices: 9 upgraded, 1 current, 2 failed in 41.3 s": the counts per status in a fixed
// order, those with none left out.
std::string RecapLine(const std::vector<DeviceReport>& reports, double seconds);

// 0 when every device is upgraded or current, or (a check) answered: would-upgrade or current;
// no-device is no failure. Else 1.
int ExitStatus(const std::vector<DeviceReport>& reports);

}  // namespace fleet
