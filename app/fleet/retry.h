// Running again what an earlier run left to do: the devices of its --json report that did not end
// upgraded, current or no-device (LeftToDo), and the command the recap gives for it.
#pragma once

#include <cstdint>
#include <functional>
#include <istream>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "app/fleet/options.h"
#include "app/fleet/protocol.h"
#include "app/fleet/targets.h"

namespace fleet {

// How a device of an earlier report is run again.
enum class RetryAs {
    Not,     // it is done: upgraded, current or no-device
    Device,  // a device that must answer
    // Probed first, as an address of a range is: it was not started and nothing was read from
    // it, so the address may hold no device.
    Probed,
};
RetryAs RetryOf(const DeviceReport& earlier);

// The devices of the reports read so far, each once in the order first named, as its last line
// says (a report appended to, or a later report, tells what became of a device).
class EarlierReports {
  public:
    // Reads the lines of a report; blank lines are passed over. False, with the reason as
    // "NAME:LINE: ...", for a line that is not a report line of this program.
    bool Read(std::istream& in, const std::string& name, std::string* error);
    // Whether any line named a device.
    bool Named() const { return !order_.empty(); }
    // The devices to run again, in order.
    std::vector<Target> Retried() const;

  private:
    std::vector<std::uint32_t> order_;
    std::unordered_map<std::uint32_t, RetryAs> as_;
};

// Where this run's report goes: the file standard output was sent to, as the user would name it
// (relative to the working directory when inside it), and whether it is appended to.
struct ReportFile {
    std::string path;
    bool appends = false;
};

// The next name in a series: "run1.json" -> "run2.json", "run09.json" -> "run10.json",
// "report.json" -> "report-2.json"; the first of them that `taken` does not say is taken.
std::string NextFreeName(const std::string& path,
                         const std::function<bool(const std::string&)>& taken);

// What the recap says to run the devices left to do (`left`, dotted, in order) again, or ""
// when none is: the command with this run's program and options (a --check run's command
// upgrades them: --yes in place of --check; a --trace file goes to the next free name), made
// of --retry and this run's report when it is JSON in a file, else of their addresses when they
// are at most kMostListed; standard output sent as this run's (to the next free name, or
// appended to the same file). With neither, how to make such a report next time.
std::string RerunLine(const Options& options, const std::optional<ReportFile>& report,
                      const std::vector<std::string>& left,
                      const std::function<bool(const std::string&)>& taken);

// A word as a POSIX shell reads it back: as it is when it needs no quoting, else single-quoted.
std::string ShellWord(const std::string& word);

}  // namespace fleet
