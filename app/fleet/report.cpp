// The report lines of an unattended run, the recap and the exit status.
#include "app/fleet/report.h"

#include <cmath>
#include <cstdio>
#include <nlohmann/json.hpp>

#include "platform/safe_text.h"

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
    nlohmann::ordered_json line;
    line["device"] = r.device;
    line["local"] = r.local;
    line["status"] = r.status;
    line["product"] = r.product;
    line["serial"] = r.serial;
    line["mac"] = r.mac;
    line["hardware"] = r.hardware;
    line["before"] = r.before;
    line["after"] = r.after;
    line["verified"] = r.verified;
    line["error"] = r.error;
    line["cause"] = r.cause;
    line["seconds"] = Rounded(r.seconds);
    // Device texts are bytes: invalid UTF-8 is replaced rather than refused.
    return line.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string StatusCounts(const std::vector<DeviceReport>& reports) {
    static const char* const kOrder[] = {
        kStatusUpgraded, kStatusCurrent,   kStatusWouldUpgrade, kStatusPasswordRefused,
        kStatusFailed,   kStatusCancelled, kStatusNotStarted,   kStatusNoDevice};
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
    return line + " in " + Seconds(seconds) + " s";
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
