// The report lines of an unattended run, the recap and the exit status.
#include "app/fleet/report.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <utility>

#include "platform/safe_text.h"
#include "state/failures.h"
#include "web/device_contract.h"
#include "web/http_exchange.h"

namespace fleet {
namespace {

// Formats seconds with one decimal, so 41.27 gives "41.3"; the recap and every report line use
// this same form.
std::string Seconds(double seconds) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", seconds);
    return text;
}

// Skips empty words so that a missing field leaves no double space, and puts no space before the
// first word.
void Append(std::string* line, const std::string& word) {
    if (!word.empty()) {
        *line += (line->empty() ? "" : " ") + word;
    }
}

}  // namespace

std::string TextLine(const DeviceReport& r) {
    std::string line;
    Append(&line, r.device);
    Append(&line, StatusName(r.status));
    // Gives the version before alone, or "before -> after" when the after differs; with no before
    // the after stands alone without an arrow, e.g. "" and "3.1" give "3.1".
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
    // The error with its cause, or the cause alone (a device stopped or ended from outside).
    if (!r.error.empty() && !r.cause.empty()) {
        line += ": " + platform::SafeText(r.error) + " (" + platform::SafeText(r.cause) + ")";
    } else if (!r.error.empty() || !r.cause.empty()) {
        // Only one of the two is non-empty here, so joining them yields just that one.
        line += ": " + platform::SafeText(r.error + r.cause);
    }
    return line;
}

std::string JsonLine(const DeviceReport& r) {
    // Texts by the same rule as the text line: a reader that decodes the JSON (jq -r) writes
    // them out as they are, so no control character may be left in them to escape.
    DeviceReport safe = r;
    // Loops over pointers to members so that every string field is cleaned; status, verified and
    // seconds are not texts and are copied unchanged.
    for (std::string DeviceReport::*text :
         {&DeviceReport::device, &DeviceReport::local, &DeviceReport::product,
          &DeviceReport::serial, &DeviceReport::mac, &DeviceReport::hardware, &DeviceReport::before,
          &DeviceReport::after, &DeviceReport::error, &DeviceReport::cause}) {
        safe.*text = platform::SafeText(r.*text);
    }
    // ReportJson still escapes what is left, so the cleaning here only removes what a decoding
    // reader would print raw.
    return ReportJson(safe);
}

bool NotStartedForLocalPorts(const DeviceReport& r) {
    // A port shortage is recognised only by the exact BindHttpSocket failure text; a NotStarted
    // from an interrupt, the canary or --max-failures carries another text and is not counted.
    return r.status == Status::NotStarted && r.error == FailureText(Failure::BindHttpSocket);
}

std::string StatusCounts(const std::vector<DeviceReport>& reports) {
    std::string counts;
    // Walks the statuses by index in enum order, so the counts always follow that order (e.g. "2
    // failed" before "1 cancelled") whatever order the reports came in.
    for (std::size_t i = 0; i < std::size(kStatusNames); ++i) {
        const Status status = static_cast<Status>(i);
        int count = 0;
        for (const DeviceReport& r : reports) {
            count += r.status == status ? 1 : 0;
        }
        if (count > 0) {
            counts +=
                (counts.empty() ? "" : ", ") + std::to_string(count) + " " + StatusName(status);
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
    // The range printed runs from kRequestBasePort to kRequestBasePort + kLocalPortTries - 1, the
    // ports tried.
    const auto portless = std::count_if(reports.begin(), reports.end(), NotStartedForLocalPorts);
    if (portless > 0) {
        line += "; " + std::to_string(portless) + " not started: no local port from " +
                std::to_string(kRequestBasePort) + " to " +
                std::to_string(kRequestBasePort + kLocalPortTries - 1) +
                " was free (wait a minute, or lower --jobs, and run again)";
    }
    const auto unverified = std::count_if(reports.begin(), reports.end(), [](const auto& r) {
        return r.status == Status::Unverified;
    });
    if (unverified > 0) {
        line += "; " + std::to_string(unverified) +
                " unverified: sent the whole image, their version not read (--check reads it)";
    }
    return line;
}

std::string Listed(const std::vector<std::string>& items) {
    std::string list;
    // With 13 items this gives the first 10 and then ", and 3 more"; an empty list gives "".
    for (std::size_t i = 0; i < items.size() && i < kMostListed; ++i) {
        list += (i == 0 ? "" : ", ") + items[i];
    }
    if (items.size() > kMostListed) {
        list += ", and " + std::to_string(items.size() - kMostListed) + " more";
    }
    return list;
}

std::string Tally(const std::vector<std::string>& texts) {
    // Keyed by the cleaned text, so two raw texts that clean to the same text are counted
    // together.
    std::map<std::string, int> counts;
    for (const std::string& text : texts) {
        if (!text.empty()) {
            ++counts[platform::SafeText(text)];
        }
    }
    std::vector<std::pair<std::string, int>> order(counts.begin(), counts.end());
    // Most frequent first; the map's text order among equal counts.
    std::stable_sort(order.begin(), order.end(),
                     [](const auto& a, const auto& b) { return a.second > b.second; });
    std::vector<std::string> items;
    for (const auto& [text, count] : order) {
        items.push_back(std::to_string(count) + " × " + text);
    }
    return Listed(items);
}

std::vector<std::string> InventoryLines(const std::vector<DeviceReport>& reports) {
    std::vector<std::string> versions;
    std::vector<std::string> products;
    for (const DeviceReport& r : reports) {
        // Empty texts are pushed too; Tally leaves them out, and a line whose tally is empty is
        // not written.
        versions.push_back(r.before);
        products.push_back(r.product);
    }
    std::vector<std::string> lines;
    for (const auto& [name, texts] :
         {std::pair{"versions: ", &versions}, {"products: ", &products}}) {
        if (std::string tally = Tally(*texts); !tally.empty()) {
            lines.push_back(name + tally);
        }
    }
    return lines;
}

std::string AttentionLine(const std::vector<DeviceReport>& reports) {
    std::vector<std::string> left;
    for (const DeviceReport& r : reports) {
        if (LeftToDo(r.status)) {
            left.push_back(r.device + " " + StatusName(r.status));
        }
    }
    if (left.empty()) {
        return "";
    }
    return std::to_string(left.size()) + (left.size() == 1 ? " needs" : " need") +
           " attention: " + Listed(left);
}

// Any device that is neither a success nor NoDevice makes the run fail, including a check's
// PasswordRefused; an empty list gives 0.
int ExitStatus(const std::vector<DeviceReport>& reports) {
    for (const DeviceReport& r : reports) {
        if (!Succeeded(r.status) && r.status != Status::NoDevice) {
            return 1;
        }
    }
    return 0;
}

}  // namespace fleet
