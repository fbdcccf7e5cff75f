// Running again what an earlier run left to do: which devices of a report run again and how, a
// report read by its last line per device, a line not from a report refused with its number, and
// the command the recap gives.
#include <gtest/gtest.h>

#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "app/fleet/report.h"
#include "app/fleet/retry.h"

namespace {

using fleet::RetryAs;
using fleet::Status;

// Builds the report line of a device that ended with `status`. With `read` false the product,
// serial, MAC and earlier version stay empty, which is how these tests mark a device whose
// identity was never read.
fleet::DeviceReport Ended(const std::string& device, Status status, bool read = true) {
    fleet::DeviceReport r;
    r.device = device;
    r.local = "10.1.0.1";
    r.status = status;
    if (read) {
        r.product = "ZEB-6600";
        r.serial = "S1";
        r.mac = "02:5A:45:42:00:01";
        r.before = "3.0.18.0411";
    }
    return r;
}

// Pairs each status, with the identity read or not, with how RetryOf runs the device again: Not at
// all, as Device (the same address again), or as Probed (treated like an address of a range, which
// may hold nothing).
TEST(FleetRetry, WhichDevicesRunAgainAndHow) {
    struct Case {
        Status status;
        bool read;  // the device's identity was read
        RetryAs as;
    };
    const Case cases[] = {
        {Status::Upgraded, true, RetryAs::Not},
        {Status::Current, true, RetryAs::Not},
        {Status::NoDevice, false, RetryAs::Not},
        {Status::WouldUpgrade, true, RetryAs::Device},  // a check's: left to upgrade
        {Status::PasswordRefused, false, RetryAs::Device},
        {Status::Failed, false, RetryAs::Device},  // a single address that did not answer
        {Status::Failed, true, RetryAs::Device},
        {Status::Unverified, true, RetryAs::Device},
        {Status::Cancelled, true, RetryAs::Device},
        {Status::NotStarted, true, RetryAs::Device},
        // Never contacted: the address may hold no device, as an address of a range may.
        {Status::NotStarted, false, RetryAs::Probed},
    };
    // Gathers every status the table uses, so the size check after the loop fails when a status
    // named in kStatusNames has no row here.
    std::set<Status> seen;
    for (const Case& c : cases) {
        // The message gives the status and whether anything was read, since two rows share a
        // status and differ only in that.
        EXPECT_EQ(fleet::RetryOf(Ended("10.1.0.5", c.status, c.read)), c.as)
            << fleet::StatusName(c.status) << (c.read ? " read" : " nothing read");
        seen.insert(c.status);
    }
    EXPECT_EQ(seen.size(), std::size(fleet::kStatusNames));
}

// The report is read as the program writes it; a device named again (a report appended to, or a
// later one) counts by its last line and keeps its first place.
TEST(FleetRetry, AReportIsReadByTheLastLineOfEachDevice) {
    // Traced by last line per device, in first-seen order: .9 Failed then Upgraded (Not), .5
    // Upgraded then Unverified (Device), .6 NoDevice (Not), .7 NotStarted unread (Probed), .8
    // Failed then Current from the second report (Not). That leaves .5 as a device and .7 probed.
    std::ostringstream report;
    for (const fleet::DeviceReport& r :
         {Ended("10.1.0.9", Status::Failed), Ended("10.1.0.5", Status::Upgraded),
          Ended("10.1.0.6", Status::NoDevice, false), Ended("10.1.0.7", Status::NotStarted, false),
          Ended("10.1.0.8", Status::Failed)}) {
        report << fleet::JsonLine(r) << "\n";
    }
    // An empty line and a line of spaces ending in CR both sit between report lines without making
    // Read fail.
    report << "\n   \r\n";  // blank lines are passed over
    report << fleet::JsonLine(Ended("10.1.0.9", Status::Upgraded)) << "\n";
    // A CRLF ending is read like a bare LF.
    report << fleet::JsonLine(Ended("10.1.0.5", Status::Unverified)) << "\r\n";
    fleet::EarlierReports earlier;
    std::istringstream in(report.str());
    std::string error;
    // The file name is what Read puts in front of the line number of an error.
    ASSERT_TRUE(earlier.Read(in, "run1.json", &error)) << error;
    // Named is true once a device line has been read; the empty report below leaves it false.
    EXPECT_TRUE(earlier.Named());
    // Later lines of the same devices, from a second report.
    std::istringstream second(fleet::JsonLine(Ended("10.1.0.8", Status::Current)));
    ASSERT_TRUE(earlier.Read(second, "run2.json", &error)) << error;
    std::vector<std::pair<std::uint32_t, bool>> retried;
    for (const fleet::Target& t : earlier.Retried()) {
        retried.push_back({t.address, t.probed});
    }
    EXPECT_EQ(retried, (std::vector<std::pair<std::uint32_t, bool>>{{0x0a010005, false},
                                                                    {0x0a010007, true}}));
    // An empty report is no error, but it names no device.
    fleet::EarlierReports none;
    std::istringstream empty("");
    EXPECT_TRUE(none.Read(empty, "run3.json", &error));
    EXPECT_FALSE(none.Named());
}

// Each bad line is put second, between two good ones. Read must fail and the error must begin with
// "file:2:", the reason for the case, and the hint about --retry.
TEST(FleetRetry, ALineNotFromAReportIsRefusedWithItsNumber) {
    std::string good = fleet::JsonLine(Ended("10.1.0.5", Status::Failed));
    // Replaces the first occurrence of `from` in the good line. Each `from` below occurs in it;
    // one that did not would make std::string::replace throw std::out_of_range.
    auto with = [&good](const std::string& from, const std::string& to) {
        std::string line = good;
        line.replace(line.find(from), from.size(), to);
        return line;
    };
    struct Case {
        std::string line;
        const char* why;
    };
    // The reasons cover text that is no JSON object, a missing key, an unknown key, an unknown
    // status, values of the wrong kind, and device texts that are no single device address. A
    // status holding an escape character comes back in the error as a printable symbol, not as a
    // raw control byte. A 70000-character cause makes the line too long.
    const Case cases[] = {
        {"10.1.0.5 failed 3.0.18.0411 ZEB-6600 serial S1 2.0 s", "(not a JSON object)"},
        {"[1, 2]", "(not a JSON object)"},
        {"{\"device\":\"10.1.0.5\"", "(not a JSON object)"},
        {with("\"status\":\"failed\",", ""), "(no \"status\" key)"},
        {with("\"seconds\"", "\"extra\":1,\"seconds\""), "(no report has the key \"extra\")"},
        {with("\"status\":\"failed\"", "\"status\":\"fine\""), "(no status is called \"fine\")"},
        {with("\"status\":\"failed\"", "\"status\":3"),
         "(\"status\" has a value of the wrong kind)"},
        {with("\"verified\":false", "\"verified\":\"no\""),
         "(\"verified\" has a value of the wrong kind)"},
        {with("\"status\":\"failed\"", "\"status\":\"\\u001b[2J\""),
         "(no status is called \"\u241b[2J\")"},
        {with("10.1.0.5", "10.1.0.0/24"), "(its device is no IPv4 address of a device)"},
        {with("10.1.0.5", "0.1.0.5"), "(its device is no IPv4 address of a device)"},
        {with("\"cause\":\"\"", "\"cause\":\"" + std::string(70000, 'x') + "\""),
         "(longer than any report line)"},
    };
    for (const Case& c : cases) {
        std::istringstream in(good + "\n" + c.line + "\n" + good + "\n");
        fleet::EarlierReports earlier;
        std::string error;
        EXPECT_FALSE(earlier.Read(in, "run1.json", &error)) << c.line;
        // rfind with position 0 finds the prefix only at the start, so a result of 0 means the
        // error begins with it.
        EXPECT_EQ(error.rfind(std::string("run1.json:2: not a line of a report of zebupgrade "
                                          "--json ") +
                                  c.why + ": --retry reads what a run with --json wrote",
                              0),
                  0u)
            << error;
    }
}

// Trace: run1.json skips the taken run2.json and run3.json and gives run4.json. run99 becomes
// run100. A name with no trailing number gets -2 before its extension, or -3 when that is taken.
// The dot in /var/log.d is not taken as an extension, and neither is the leading dot of
// .zebreport.
TEST(FleetRetry, TheNextFreeNameOfASeries) {
    const std::set<std::string> taken = {"run2.json", "run3.json", "report-2"};
    auto isTaken = [&taken](const std::string& name) { return taken.count(name) > 0; };
    const std::pair<const char*, const char*> cases[] = {
        {"run1.json", "run4.json"},  // run2 and run3 are there already
        {"run09.json", "run10.json"},     {"/tmp/run99.json", "/tmp/run100.json"},
        {"report.json", "report-2.json"}, {"report-2.json", "report-3.json"},
        {"report", "report-3"},           {"/var/log.d/report", "/var/log.d/report-2"},
        {".zebreport", ".zebreport-2"},   {"7.json", "8.json"},
    };
    for (const auto& [path, next] : cases) {
        EXPECT_EQ(fleet::NextFreeName(path, isTaken), next) << path;
    }
}

// Derives yes and json from the settings, so the flags agree with the arguments RerunLine repeats.
// The settings are moved in only after the loop that reads them.
fleet::Options Settings(fleet::Mode mode, std::vector<fleet::Options::Setting> settings) {
    fleet::Options o;
    o.mode = mode;
    o.program = "zebupgrade";
    for (const fleet::Options::Setting& s : settings) {
        o.yes = o.yes || s.name == "--yes";
        o.json = o.json || s.name == "--json";
    }
    o.settings = std::move(settings);
    return o;
}

// Traces: the --trace file moves one step along its series (t1 to t2). A report written to a file
// gives a --retry of it and a redirect to the next free name, or >> back to the same file when it
// was appended to. A check becomes an upgrade line with --check left out. With no report file, or
// text output, the devices are named on the line, unless there are too many (eleven here). Nothing
// left gives an empty line.
TEST(FleetRetry, TheRecapSaysHowToRunTheDevicesLeftToDoAgain) {
    using fleet::Mode;
    // No name counts as taken, so each next name is simply the next in its series.
    auto none = [](const std::string&) { return false; };
    const std::vector<std::string> two = {"10.1.0.5", "10.1.0.9"};
    // Only the count matters here: eleven copies of one address.
    const std::vector<std::string> eleven(11, "10.1.0.5");
    const fleet::Options upgrade = Settings(Mode::Upgrade, {{"--yes", std::nullopt},
                                                            {"--json", std::nullopt},
                                                            {"--jobs", "4"},
                                                            {"--trace", "/tmp/t1.log"}});
    const fleet::Options text = Settings(Mode::Upgrade, {{"--yes", std::nullopt}});
    const fleet::Options check = Settings(
        Mode::Check,
        {{"--check", std::nullopt}, {"--json", std::nullopt}, {"--password-file", "my pw"}});
    // The second field true marks a report appended to; it turns > into >> aimed at the same file.
    const fleet::ReportFile run1{"run1.json", false};
    struct Case {
        const char* name;
        // Held by reference; the Options above outlive the table.
        const fleet::Options& options;
        std::optional<fleet::ReportFile> report;
        std::vector<std::string> left;
        std::string line;
    };
    const Case cases[] = {
        {"JsonToAFile", upgrade, run1, eleven,
         "to run them again: zebupgrade --yes --json --jobs 4 --trace /tmp/t2.log --retry "
         "run1.json > run2.json"},
        {"AppendedToAFile", upgrade, fleet::ReportFile{"/srv/all runs.json", true}, two,
         "to run them again: zebupgrade --yes --json --jobs 4 --trace /tmp/t2.log --retry "
         "'/srv/all runs.json' >> '/srv/all runs.json'"},
        {"ACheckUpgradesThem", check, fleet::ReportFile{"inv.json", false}, two,
         "to upgrade them: zebupgrade --yes --json --password-file 'my pw' --retry inv.json > "
         "inv-2.json"},
        {"JsonToAPipeNamesFew", upgrade, std::nullopt, two,
         "to run them again: zebupgrade --yes --json --jobs 4 --trace /tmp/t2.log 10.1.0.5 "
         "10.1.0.9"},
        {"TextToAFileNamesFew", text, fleet::ReportFile{"out.txt", false}, two,
         "to run them again: zebupgrade --yes 10.1.0.5 10.1.0.9 > out-2.txt"},
        {"TooManyToName", text, fleet::ReportFile{"out.txt", false}, eleven,
         "to run them again, write the report with --json to a file; --retry FILE then runs "
         "what it leaves to do"},
        {"NoneLeft", upgrade, run1, {}, ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(fleet::RerunLine(c.options, c.report, c.left, none), c.line) << c.name;
    }
    // A word is single-quoted, and each quote inside it closes the quoting, is escaped, and
    // reopens it. Words of plain characters such as /tmp/t2.log stay bare, as the recap lines
    // above show.
    EXPECT_EQ(fleet::ShellWord("it's"), "'it'\\''s'");
    EXPECT_EQ(fleet::ShellWord(""), "''");
}

}  // namespace
