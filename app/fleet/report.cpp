// The report lines of an unattended run, the recap and the exit status.
#include "app/fleet/report.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <nlohmann/json.hpp>

#include "platform/safe_text.h"
#include "state/failures.h"
#include "web/device_contract.h"
#include "web/http_exchange.h"

namespace fleet {
namespace {

std::string Seconds(double seconds) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", seconds);
    return text;
}

// Tenths of a second, as a JSON number.
double Rounded(double seconds) {
    return std::round(seconds * 10) / 10;
}

void Append(std::string* line, const std::string& word) {
    if (!word.empty()) {
        *line += (line->empty() ? "" : " ") + word;
    }
}

}  // namespace

std::string TextLine(const DeviceReport& r) {
    std::string line;
    Append(&line, r.device);
    Append(&line, r.status);
    std::string versions = platform::SafeText(r.before);
    if (!r.after.empty() && r.after != r.before) {
        versions += (versions.empty() ? "" : " -> ") + platform::SafeText(r.after);
    }
    Append(&line, versions);
    Append(&line, platform::SafeText(r.product));
    if (!r.serial.empty()) {
        Append(&line, "serial " + platform::SafeText(r.serial));
    }
    Append(&line, Seconds(r.seconds) + " s");
    if (!r.error.empty()) {
        std::string why = platform::SafeText(r.error);
        if (!r.cause.empty()) {
            why += " (" + platform::SafeText(r.cause) + ")";
        }
        line += ": " + why;
    }
    return line;
}

std::string JsonLine(const DeviceReport& r) {
    // Texts by the same rule as the text line: a reader that decodes the JSON (jq -r) writes
    // them out as they are, so no control character may be left in them to escape.
    using platform::SafeText;
    nlohmann::ordered_json line;
    line["device"] = SafeText(r.device);
    line["local"] = SafeText(r.local);
    line["status"] = r.status;
    line["product"] = SafeText(r.product);
    line["serial"] = SafeText(r.serial);
    line["mac"] = SafeText(r.mac);
    line["hardware"] = SafeText(r.hardware);
    line["before"] = SafeText(r.before);
    line["after"] = SafeText(r.after);
    line["verified"] = r.verified;
    line["error"] = SafeText(r.error);
    line["cause"] = SafeText(r.cause);
    line["seconds"] = Rounded(r.seconds);
    return line.dump();
}

bool NotStartedForLocalPorts(const DeviceReport& r) {
    return r.status == kStatusNotStarted && r.error == FailureText(Failure::BindHttpSocket);
}

std::string StatusCounts(const std::vector<DeviceReport>& reports) {
    static const char* const kOrder[] = {
        kStatusUpgraded,        kStatusCurrent,    kStatusWouldUpgrade,
        kStatusPasswordRefused, kStatusFailed,     kStatusUnverified,
        kStatusCancelled,       kStatusNotStarted, kStatusNoDevice};
    std::string counts;
    for (const char* status : kOrder) {
        int count = 0;
        for (const DeviceReport& r : reports) {
            count += r.status == status ? 1 : 0;
        }
        if (count > 0) {
            counts += (counts.empty() ? "" : ", ") + std::to_string(count) + " " + status;
        }
    }
    return counts;
}

std::string RecapLine(const std::vector<DeviceReport>& reports, double seconds) {
    std::string line =
        std::to_string(reports.size()) + (reports.size() == 1 ? " device" : " devices");
    if (std::string counts = StatusCounts(reports); !counts.empty()) {
        line += ": " + counts;
    }
    line += " in " + Seconds(seconds) + " s";
    const auto portless = std::count_if(reports.begin(), reports.end(), NotStartedForLocalPorts);
    if (portless > 0) {
        line += "; " + std::to_string(portless) + " not started: no local port from " +
                std::to_string(kRequestBasePort) + " to " +
                std::to_string(kRequestBasePort + kLocalPortTries - 1) +
                " was free (wait a minute, or lower --jobs, and run again)";
    }
    const auto unverified = std::count_if(reports.begin(), reports.end(), [](const auto& r) {
        return r.status == kStatusUnverified;
    });
    if (unverified > 0) {
        line += "; " + std::to_string(unverified) +
                " unverified: sent the whole image, their version not read (--check reads it)";
    }
    return line;
}

int ExitStatus(const std::vector<DeviceReport>& reports) {
    for (const DeviceReport& r : reports) {
        if (r.status != kStatusUpgraded && r.status != kStatusCurrent &&
            r.status != kStatusWouldUpgrade && r.status != kStatusNoDevice) {
            return 1;
        }
    }
    return 0;
}

}  // namespace fleet
