// Running again what an earlier run left to do.
#include "app/fleet/retry.h"

#include "app/fleet/report.h"

namespace fleet {
namespace {

// Counts an empty line or one of only spaces, tabs and carriage returns as blank, so a file with
// CRLF endings or a trailing newline passes.
bool Blank(const std::string& line) {
    return line.find_first_not_of(" \t\r") == std::string::npos;
}

// The decimal number at the end of `text` plus one, keeping its width ("09" -> "10").
std::string Increment(std::string digits) {
    // Carries from the last digit: "09" gives "10", and "99" turns every digit to '0' and gets a
    // leading "1", giving "100".
    for (std::size_t i = digits.size(); i-- > 0;) {
        if (digits[i] != '9') {
            ++digits[i];
            return digits;
        }
        digits[i] = '0';
    }
    return "1" + digits;
}

// "out/run09.json" splits into stem "out/run09" and ".json", and its digits "09" become "10"; only
// the last dot counts ("a.tar.gz" gives "a.tar-2.gz"), and digits are looked for only after the
// last slash ("dir2/a" gives "dir2/a-2").
std::string NextName(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    const std::size_t baseAt = slash == std::string::npos ? 0 : slash + 1;
    std::size_t dot = path.rfind('.');
    if (dot == std::string::npos || dot <= baseAt) {
        dot = path.size();  // no extension (a leading dot starts a name, not an extension)
    }
    const std::string stem = path.substr(0, dot);
    const std::string extension = path.substr(dot);
    std::size_t digitsAt = stem.size();
    while (digitsAt > baseAt && stem[digitsAt - 1] >= '0' && stem[digitsAt - 1] <= '9') {
        --digitsAt;
    }
    if (digitsAt == stem.size()) {
        return stem + "-2" + extension;
    }
    return stem.substr(0, digitsAt) + Increment(stem.substr(digitsAt)) + extension;
}

std::string Joined(const std::vector<std::string>& words) {
    std::string line;
    for (const std::string& word : words) {
        line += (line.empty() ? "" : " ") + ShellWord(word);
    }
    return line;
}

}  // namespace

// Probed only for a NotStarted device whose product, serial, mac and version before are all empty;
// one with a serial read is run as a Device.
RetryAs RetryOf(const DeviceReport& earlier) {
    if (!LeftToDo(earlier.status)) {
        return RetryAs::Not;
    }
    const bool nothingRead = earlier.product.empty() && earlier.serial.empty() &&
                             earlier.mac.empty() && earlier.before.empty();
    return earlier.status == Status::NotStarted && nothingRead ? RetryAs::Probed : RetryAs::Device;
}

bool EarlierReports::Read(std::istream& in, const std::string& name, std::string* error) {
    std::string line;
    // Blank lines are counted too, so the number in an error is the line of the file.
    for (int number = 1; std::getline(in, line); ++number) {
        if (Blank(line)) {
            continue;
        }
        const std::string at = name + ":" + std::to_string(number) + ": ";
        DeviceReport report;
        std::string why;
        std::uint32_t address = 0;
        std::vector<Target> check;
        // A report line tells what a device's result said, which came in a line of at most
        // this length: a longer line is none.
        if (line.size() > LineReader::kMostLineBytes) {
            why = "longer than any report line";
        } else if (ReadReportJson(line, &report, &why) &&
                   (!ParseIpv4(report.device, &address) ||
                    !ParseDeviceText(report.device, &check, &why))) {
            why = "its device is no IPv4 address of a device";
        }
        if (!why.empty()) {
            *error = at + "not a line of a report of zebupgrade --json (" + why +
                     "): --retry reads what a run with --json wrote to standard output";
            return false;
        }
        // A later line for the same address replaces its RetryAs, so the last line wins, while
        // order_ keeps the position where the address first appeared.
        if (as_.insert_or_assign(address, RetryOf(report)).second) {
            order_.push_back(address);
        }
    }
    // End of file stops getline without setting badbit, so only a real read error fails here.
    if (in.bad()) {
        *error = "cannot read " + name;
        return false;
    }
    return true;
}

// at() always finds the address, since Read inserts each address in order_ into as_.
std::vector<Target> EarlierReports::Retried() const {
    std::vector<Target> targets;
    for (std::uint32_t address : order_) {
        const RetryAs as = as_.at(address);
        if (as != RetryAs::Not) {
            targets.push_back({address, as == RetryAs::Probed});
        }
    }
    return targets;
}

// `taken` is the caller's test; the recap passes one that asks whether the file exists.
std::string NextFreeName(const std::string& path,
                         const std::function<bool(const std::string&)>& taken) {
    std::string name = NextName(path);
    // Bounded: after that many names taken, the last is given (the user sees it before running).
    for (int tries = 0; tries < 1000 && taken(name); ++tries) {
        name = NextName(name);
    }
    return name;
}

std::string RerunLine(const Options& options, const std::optional<ReportFile>& report,
                      const std::vector<std::string>& left,
                      const std::function<bool(const std::string&)>& taken) {
    if (left.empty()) {
        return "";
    }
    const bool check = options.mode == Mode::Check;
    const std::string what = check ? "to upgrade them" : "to run them again";
    // Only a report written with --json to a file can be read back by --retry; a text report or a
    // terminal cannot.
    const bool fromReport = report.has_value() && options.json;
    // Without such a report, at most kMostListed (10) addresses are spelled out; more get advice
    // in place of a command.
    if (!fromReport && left.size() > kMostListed) {
        return what +
               ", write the report with --json to a file; --retry FILE then runs what it "
               "leaves to do";
    }
    std::vector<std::string> words = {options.program};
    // The check's command drops --check, so it upgrades; --yes is added unless this run had it
    // already.
    if (check && !options.yes) {
        words.push_back("--yes");
    }
    for (const Options::Setting& setting : options.settings) {
        if (check && setting.name == "--check") {
            continue;
        }
        words.push_back(setting.name);
        if (setting.value) {
            // A new trace, so that this run's is kept.
            words.push_back(setting.name == "--trace" ? NextFreeName(*setting.value, taken)
                                                      : *setting.value);
        }
    }
    if (fromReport) {
        words.push_back("--retry");
        words.push_back(report->path);
    } else {
        words.insert(words.end(), left.begin(), left.end());
    }
    std::string line = what + ": " + Joined(words);
    // Appending reuses the file with >>; otherwise > goes to the next free name, e.g. run1.json
    // gives "--retry run1.json > run2.json", so the report being retried is not overwritten.
    if (report) {
        line += report->appends ? " >> " + ShellWord(report->path)
                                : " > " + ShellWord(NextFreeName(report->path, taken));
    }
    return line;
}

// Words of only kPlain characters pass as they are; any other word, and the empty one (as ''), is
// single-quoted, a quote inside becoming '\'' so that "it's" gives 'it'\''s'.
std::string ShellWord(const std::string& word) {
    static const std::string kPlain =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_./:=@%+,-";
    if (!word.empty() && word.find_first_not_of(kPlain) == std::string::npos) {
        return word;
    }
    std::string quoted = "'";
    for (char c : word) {
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return quoted + "'";
}

}  // namespace fleet
