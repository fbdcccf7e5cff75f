// Many devices from one command, against simulated devices on loopback: the run's entry in a
// child process with the test clock (the device runs it forks inherit it), and the shipped
// program for what only it can show (the consent, a terminal, the process list).
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <ostream>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tests/e2e/fleet_run.h"
#include "tests/support/silent_listener.h"
#include "tests/support/simulated_device.h"
#include "tests/support/terminal_session.h"

using ::testing::HasSubstr;
using ::testing::Not;
using testsupport::ProgramResult;

namespace {

constexpr const char* kPassword = "letmein-7Qx";
constexpr const char* kOldVersion = "3.0.18.0411";

std::string Describe(const ProgramResult& r) {
    return "status " + std::to_string(r.status) + (r.timedOut ? " (timed out)" : "") + " after " +
           std::to_string(r.elapsedMs) + " ms\nstdout:\n" + r.out + "\nstderr:\n" + r.err;
}

// A private file for a test, removed with it.
struct TempFile {
    explicit TempFile(const std::string& text) {
        char name[] = "/tmp/zebfleet-XXXXXX";
        int fd = ::mkstemp(name);
        path = name;
        if (fd >= 0) {
            [[maybe_unused]] ssize_t n = ::write(fd, text.data(), text.size());
            ::close(fd);
        }
    }
    ~TempFile() { std::remove(path.c_str()); }
    std::string path;
};

// Simulated devices by address, each started with its flags (the flashing time kept short).
class Devices {
  public:
    bool Start(const std::string& address, std::vector<std::string> flags = {}) {
        std::vector<std::string> args = {"--address", address, "--flash-seconds", "1"};
        args.insert(args.end(), flags.begin(), flags.end());
        auto device = std::make_unique<SimulatedDevice>();
        bool started = device->Start(args);
        devices_[address] = std::move(device);
        return started;
    }
    SimulatedDevice& operator[](const std::string& address) { return *devices_.at(address); }

  private:
    std::map<std::string, std::unique_ptr<SimulatedDevice>> devices_;
};

// The JSON report lines by device; each must parse and have exactly the documented keys.
std::map<std::string, nlohmann::json> JsonReports(const std::string& out) {
    static const std::vector<std::string> kKeys = {
        "after", "before",  "cause",   "device", "error",  "hardware", "local",
        "mac",   "product", "seconds", "serial", "status", "verified"};
    std::map<std::string, nlohmann::json> reports;
    for (const std::string& line : LinesStartingWith(out, "")) {
        nlohmann::json report = nlohmann::json::parse(line, nullptr, false);
        EXPECT_FALSE(report.is_discarded()) << line;
        if (report.is_discarded()) {
            continue;
        }
        std::vector<std::string> keys;
        for (auto& [key, value] : report.items()) {
            keys.push_back(key);
        }
        std::sort(keys.begin(), keys.end());
        EXPECT_EQ(keys, kKeys) << line;
        EXPECT_EQ(reports.count(report["device"]), 0u) << "a second line for " << line;
        reports[report["device"]] = report;
    }
    return reports;
}

// The request targets a simulator received.
std::vector<std::string> Requests(const SimulatedDevice& device) {
    std::vector<std::string> targets;
    for (const std::string& line : LinesStartingWith(device.Log(), "")) {
        std::size_t at = line.find("request GET ");
        if (at != std::string::npos) {
            targets.push_back(line.substr(at + 12, line.find(' ', at + 12) - at - 12));
        }
    }
    return targets;
}

bool OnlyStatusRequests(const SimulatedDevice& device) {
    for (const std::string& target : Requests(device)) {
        if (target != "/admin/advanced") {
            return false;
        }
    }
    return device.Log().find("fetch") == std::string::npos;
}

// --- One command over the table of devices

struct TableRow {
    const char* address;
    std::vector<std::string> flags;  // nullopt-like: {"absent"} for no simulator
    const char* status;
    const char* error;  // a part of the error (or of the cause), "" for none
    bool imageExact;    // the simulator received the exact image
    bool onlyStatus;    // nothing but status requests reached it
};

TEST(FleetEndToEnd, OneCommandRunsTheTableOfDevices) {
    const std::string target = ZEB_DEFAULT_IMAGE_VERSION;
    const std::string refused = "127.0.1.4";  // its password is not the one given
    const std::vector<TableRow> table = {
        {"127.0.1.2", {}, "upgraded", "", true, false},
        {"127.0.1.3", {"--password", kPassword}, "upgraded", "", true, false},
        {"127.0.1.4", {"--password", "another-one"}, "failed", "Password refused", false, true},
        {"127.0.1.5", {"absent"}, "failed", "No Response From ZEB", false, true},
        {"127.0.1.6", {"--version", target}, "current", "", false, true},
        {"127.0.1.7", {"--no-fetch"}, "failed", "did not ask for the firmware", false, false},
        {"127.0.1.8", {"--tftp-stop-after", "20"}, "failed", "", false, false},
        {"127.0.1.9",
         {"--after-flash-version", "3.0.0.9"},
         "failed",
         "Version not matching",
         true,
         false},
        {"127.0.1.10", {"--come-back-after", "3"}, "upgraded", "", true, false},
        // A 404 status page: no identity, no version, so no upgrade command.
        {"127.0.1.11",
         {"--fault", "404"},
         "failed",
         "the status page carried no software version",
         false,
         true},
    };
    const std::string noVersion = "127.0.1.11";
    Devices devices;
    std::vector<std::string> args = {"--yes", "--json", "--jobs", "12", "--fetch-timeout", "48"};
    for (const TableRow& row : table) {
        if (row.flags != std::vector<std::string>{"absent"}) {
            ASSERT_TRUE(devices.Start(row.address, row.flags)) << row.address;
        }
        args.push_back(row.address);
    }
    args.push_back("127.0.1.20-21");  // no device at either address of the range
    TempFile password(std::string(kPassword) + "\nsecond line\n");
    TempFile trace("");
    args.insert(args.end(), {"--password-file", password.path, "--trace", trace.path});

    testsupport::ProgramOptions options;
    options.timeoutMs = 50000;
    ProgramResult r = RunFleetCommand(args, options);
    ASSERT_FALSE(r.timedOut) << Describe(r);
    EXPECT_EQ(r.status, 1) << Describe(r);

    auto reports = JsonReports(r.out);
    EXPECT_EQ(reports.size(), table.size() + 2) << Describe(r);
    const std::string image = Sha256OfFile(ZEB_TEST_TARGET_IMAGE);
    for (const TableRow& row : table) {
        SCOPED_TRACE(row.address);
        const nlohmann::json& report = reports[row.address];
        EXPECT_EQ(report["status"], row.status) << report.dump();
        EXPECT_EQ(report["local"], "127.0.0.1") << report.dump();
        const std::string why =
            report["error"].get<std::string>() + " " + report["cause"].get<std::string>();
        EXPECT_THAT(why, HasSubstr(row.error)) << report.dump();
        if (std::string(row.status) == "failed") {
            EXPECT_NE(report["error"], "") << report.dump();  // every failure says what it is
        } else {
            EXPECT_EQ(report["error"], "") << report.dump();
        }
        if (row.flags == std::vector<std::string>{"absent"} || row.address == refused ||
            row.address == noVersion) {
            continue;  // nothing was read from it
        }
        EXPECT_EQ(report["product"], "ZEB-6600");
        EXPECT_EQ(report["serial"], "ZEB0012345");
        EXPECT_EQ(report["before"], row.status == std::string("current") ? target
                                    : report["before"] == ""             ? ""
                                                                         : kOldVersion);
        if (row.status == std::string("upgraded")) {
            EXPECT_EQ(report["after"], target);
        }
        // Verified: the version read from the device is the one carried.
        EXPECT_EQ(report["verified"],
                  row.status == std::string("upgraded") || row.status == std::string("current"))
            << report.dump();
        EXPECT_EQ(devices[row.address].LogValue("fetch complete", "sha256") == image,
                  row.imageExact)
            << devices[row.address].Log();
        if (row.onlyStatus) {
            EXPECT_TRUE(OnlyStatusRequests(devices[row.address])) << devices[row.address].Log();
        }
    }
    for (const char* address : {"127.0.1.20", "127.0.1.21"}) {
        EXPECT_EQ(reports[address]["status"], "no-device") << reports[address].dump();
    }
    EXPECT_EQ(reports[refused]["before"], "");  // the password was refused: nothing read
    EXPECT_EQ(reports[refused]["product"], "");
    // What happened, not a cancel nobody made.
    EXPECT_EQ(reports[refused]["error"], "Password refused");
    EXPECT_EQ(reports["127.0.1.7"]["error"], "Firmware not fetched");
    EXPECT_EQ(reports[noVersion]["error"], "No software version");
    EXPECT_EQ(reports[noVersion]["product"], "");
    EXPECT_THAT(r.err, HasSubstr("zebupgrade: 12 devices: 3 upgraded, 1 current, 6 failed, "
                                 "2 no-device in "));

    // Not a terminal: one line per step change, in order, for a device upgraded.
    EXPECT_EQ(
        LinesStartingWith(r.err, "127.0.1.2: "),
        (std::vector<std::string>{
            "127.0.1.2: status", "127.0.1.2: waiting for the fetch (at most 48 s)",
            "127.0.1.2: transfer", "127.0.1.2: flashing", "127.0.1.2: checking the version"}));

    // The password: never in the report, the progress or the trace (which names each device).
    const std::string traced = ReadWholeFile(trace.path);
    EXPECT_THAT(traced, HasSubstr("127.0.1.3"));
    for (const std::string* text : {&std::as_const(r.out), &std::as_const(r.err), &traced}) {
        EXPECT_THAT(*text, Not(HasSubstr(kPassword)));
    }
}

// --- After flashing: only the device's own page, and only safe text

// 127.0.6.3 is a neighbour already at the version carried, with another serial and MAC; the
// firmware requests of 127.0.6.2 and 127.0.6.4 come from its address, so the first status
// request after flashing reaches it. Neither of them flashes (the first reports its old version,
// the second never answers again): neither is upgraded. A device whose texts hold controls gets
// them into no JSON line; one that sends interim answers before its page is upgraded.
TEST(FleetEndToEnd, AfterFlashingOnlyTheDevicesOwnPageCountsAndEveryTextIsSafe) {
    const std::string target = ZEB_DEFAULT_IMAGE_VERSION;
    const std::string hostileVersion = "3.1\x7f\x1b]2;PWNED\x07\xe2\x80\xae\xc2\x9b";
    Devices devices;
    ASSERT_TRUE(devices.Start(
        "127.0.6.3", {"--serial", "OTHERSN", "--mac", "02:5A:45:42:00:99", "--version", target}));
    ASSERT_TRUE(devices.Start("127.0.6.2",
                              {"--fetch-from", "127.0.6.3", "--after-flash-version", kOldVersion}));
    ASSERT_TRUE(devices.Start("127.0.6.4", {"--fetch-from", "127.0.6.3", "--after-flash-silent"}));
    ASSERT_TRUE(devices.Start("127.0.6.5",
                              {"--hostile-identity", "--after-flash-version", hostileVersion}));
    ASSERT_TRUE(devices.Start("127.0.6.6", {"--after-flash-answer", "interim"}));
    ProgramResult r =
        RunFleetCommand({"--yes", "--json", "127.0.6.2", "127.0.6.4", "127.0.6.5", "127.0.6.6"},
                        WithTimeout(60000));
    ASSERT_FALSE(r.timedOut) << Describe(r);
    EXPECT_EQ(r.status, 1) << Describe(r);
    auto reports = JsonReports(r.out);
    const std::string image = Sha256OfFile(ZEB_TEST_TARGET_IMAGE);
    const std::string neighbour =
        "is another device's (serial OTHERSN, MAC 02:5A:45:42:00:99), "
        "not ZEB@";

    const nlohmann::json& stayed = reports["127.0.6.2"];
    EXPECT_EQ(stayed["status"], "failed") << stayed.dump();
    EXPECT_EQ(stayed["error"], "Upgrade Failed: Version not matching");
    EXPECT_EQ(stayed["after"], kOldVersion);  // what it reported, not what was hoped for
    EXPECT_EQ(stayed["verified"], false);
    EXPECT_THAT(stayed["cause"].get<std::string>(), HasSubstr(neighbour)) << stayed.dump();

    const nlohmann::json& silent = reports["127.0.6.4"];
    EXPECT_EQ(silent["status"], "unverified") << silent.dump();
    EXPECT_EQ(silent["after"], "");
    EXPECT_EQ(silent["verified"], false);
    EXPECT_THAT(silent["cause"].get<std::string>(),
                HasSubstr("ZEB@127.0.6.4 was sent the whole image, and no status page of its own "
                          "could be read after flashing: the status page read at 127.0.6.3 "
                          "(where the firmware request came from) after flashing " +
                          neighbour +
                          "127.0.6.4's (serial ZEB0012345, MAC 02:5A:45:42:00:01); "
                          "9 went unanswered"))
        << silent.dump();
    for (const char* address : {"127.0.6.2", "127.0.6.4"}) {
        EXPECT_EQ(devices[address].LogValue("fetch complete", "sha256"), image) << address;
    }

    // Not one control byte, DEL, C1, U+202E or \u00xx escape in the hostile device's line.
    const std::vector<std::string> hostileLines =
        LinesStartingWith(r.out, "{\"device\":\"127.0.6.5\"");
    ASSERT_EQ(hostileLines.size(), 1u) << r.out;
    const std::string& line = hostileLines[0];
    for (unsigned char c : line) {
        EXPECT_TRUE(c >= 0x20 && c != 0x7f) << line;
    }
    EXPECT_EQ(line.find("\\u00"), std::string::npos) << line;
    EXPECT_EQ(line.find("\xe2\x80\xae"), std::string::npos) << line;
    EXPECT_EQ(line.find("\xc2\x9b"), std::string::npos) << line;
    const nlohmann::json& hostile = reports["127.0.6.5"];
    EXPECT_EQ(hostile["status"], "failed") << line;
    EXPECT_EQ(hostile["after"], "3.1\u2421\u241b]2;PWNED\u2407\ufffd\ufffd") << line;
    EXPECT_EQ(hostile["product"], "ZEB-6600 \u241b[2J\u241b[31mRED\u241b[0m\u2407") << line;

    EXPECT_EQ(reports["127.0.6.6"]["status"], "upgraded") << reports["127.0.6.6"].dump();
    EXPECT_EQ(reports["127.0.6.6"]["after"], target);
    EXPECT_THAT(devices["127.0.6.6"].Log(), HasSubstr("after flashing: interim answers"));
    EXPECT_THAT(r.err, HasSubstr("4 devices: 1 upgraded, 2 failed, 1 unverified in "));
}

// --- An inventory of a block

TEST(FleetEndToEnd, CheckOfABlockAsksForStatusPagesOnly) {
    Devices devices;
    ASSERT_TRUE(devices.Start("127.0.2.2"));
    ASSERT_TRUE(devices.Start("127.0.2.3", {"--password", kPassword}));
    ASSERT_TRUE(devices.Start("127.0.2.4", {"--version", ZEB_DEFAULT_IMAGE_VERSION}));
    testsupport::ProgramOptions options;
    options.environment = {std::string("ZEB_PASSWORD=") + kPassword};
    options.timeoutMs = 30000;
    // 127.0.2.0/29: .1 to .6; the network and broadcast addresses are left out.
    ProgramResult r = RunFleetCommand({"--check", "--json", "127.0.2.0/29"}, options);
    ASSERT_FALSE(r.timedOut) << Describe(r);
    EXPECT_EQ(r.status, 0) << Describe(r);
    auto reports = JsonReports(r.out);
    std::map<std::string, std::string> statuses;
    for (auto& [device, report] : reports) {
        statuses[device] = report["status"];
    }
    EXPECT_EQ(statuses, (std::map<std::string, std::string>{{"127.0.2.1", "no-device"},
                                                            {"127.0.2.2", "would-upgrade"},
                                                            {"127.0.2.3", "would-upgrade"},
                                                            {"127.0.2.4", "current"},
                                                            {"127.0.2.5", "no-device"},
                                                            {"127.0.2.6", "no-device"}}))
        << Describe(r);
    EXPECT_EQ(reports["127.0.2.3"]["before"], kOldVersion);
    for (const char* address : {"127.0.2.2", "127.0.2.3", "127.0.2.4"}) {
        EXPECT_TRUE(OnlyStatusRequests(devices[address])) << devices[address].Log();
        EXPECT_FALSE(Requests(devices[address]).empty()) << devices[address].Log();
    }
    EXPECT_THAT(r.err, HasSubstr("6 devices: 1 current, 2 would-upgrade, 3 no-device in "));
}

// The recap of a check: the versions and the products found, the most frequent first, device text
// made safe; the devices left to upgrade, and the command that upgrades them.
TEST(FleetEndToEnd, CheckRecapTalliesTheVersionsAndProductsFound) {
    Devices devices;
    ASSERT_TRUE(devices.Start("127.0.2.10"));
    ASSERT_TRUE(devices.Start("127.0.2.11", {"--version", ZEB_DEFAULT_IMAGE_VERSION}));
    ASSERT_TRUE(devices.Start("127.0.2.12"));
    ASSERT_TRUE(devices.Start("127.0.2.13", {"--hostile-identity", "--version", "3.0.9.0101"}));
    ProgramResult r = RunFleetCommand({"--check", "127.0.2.10-14"}, WithTimeout(20000));
    ASSERT_FALSE(r.timedOut) << Describe(r);
    EXPECT_EQ(r.status, 0) << Describe(r);
    EXPECT_THAT(r.err,
                HasSubstr("zebupgrade: 5 devices: 1 current, 3 would-upgrade, 1 no-device in "));
    EXPECT_THAT(r.err, HasSubstr("\nzebupgrade: versions: 2 × 3.0.18.0411, 1 × 3.0.9.0101, "
                                 "1 × " ZEB_DEFAULT_IMAGE_VERSION "\n"
                                 "zebupgrade: products: 3 × ZEB-6600, 1 × ZEB-6600 "
                                 "␛[2J␛[31mRED␛[0m␇\n"
                                 "zebupgrade: 3 need attention: 127.0.2.10 would-upgrade, "
                                 "127.0.2.12 would-upgrade, 127.0.2.13 would-upgrade\n"
                                 "zebupgrade: to upgrade them: zebupgrade --yes 127.0.2.10 "
                                 "127.0.2.12 127.0.2.13\n"))
        << Describe(r);
}

// --- A password longer than a device can be sent: refused before any device is contacted,
// never cut; the longest that can be sent is sent whole.

TEST(FleetEndToEnd, APasswordLongerThanADeviceCanBeSentIsRefusedBeforeAnyDevice) {
    const std::string longest(126, 'p');
    Devices devices;
    ASSERT_TRUE(devices.Start("127.0.2.20", {"--password", longest}));
    TempFile tooLong(longest + "q\n");
    for (const testsupport::ProgramOptions& options :
         {WithTimeout(10000), [&] {
              testsupport::ProgramOptions o = WithTimeout(10000);
              o.environment = {"ZEB_PASSWORD=" + longest + "q"};
              return o;
          }()}) {
        std::vector<std::string> args = {"--yes", "--json", "127.0.2.20"};
        if (options.environment.empty()) {
            args.insert(args.end(), {"--password-file", tooLong.path});
        }
        ProgramResult r = RunFleetCommand(args, options);
        EXPECT_EQ(r.status, 2) << Describe(r);
        EXPECT_THAT(r.err, HasSubstr(" is 127 characters long; a device can be sent 126 at most"))
            << Describe(r);
        EXPECT_THAT(r.err, Not(HasSubstr(longest)));
        EXPECT_EQ(r.out, "");
    }
    EXPECT_TRUE(Requests(devices["127.0.2.20"]).empty()) << devices["127.0.2.20"].Log();

    TempFile fits(longest + "\n");
    ProgramResult r = RunFleetCommand(
        {"--check", "--json", "--password-file", fits.path, "127.0.2.20"}, WithTimeout(10000));
    EXPECT_EQ(r.status, 0) << Describe(r);
    auto reports = JsonReports(r.out);
    EXPECT_EQ(reports["127.0.2.20"]["status"], "would-upgrade") << Describe(r);
    EXPECT_EQ(reports["127.0.2.20"]["before"], kOldVersion) << Describe(r);
    EXPECT_THAT(devices["127.0.2.20"].Log(), HasSubstr("auth=ok")) << devices["127.0.2.20"].Log();
}

// --- The password file, and no terminal to ask on

// A password file that is empty, whose first line is empty or that is a directory is refused
// before any device is contacted: no device is sent an empty password by mistake.
TEST(FleetEndToEnd, APasswordFileThatHoldsNoPasswordIsRefusedBeforeAnyDevice) {
    Devices devices;
    ASSERT_TRUE(devices.Start("127.0.2.30", {"--password", kPassword}));
    TempFile empty("");
    TempFile emptyFirstLine(std::string("\n") + kPassword + "\n");
    const std::string directory = ::testing::TempDir();
    for (const auto& [path, why] :
         {std::pair{empty.path, " is empty"},
          std::pair{emptyFirstLine.path, " has an empty first line (the password)"},
          std::pair{directory, " is a directory"}}) {
        ProgramResult r =
            RunFleetCommand({"--check", "--password-file", path, "127.0.2.30"}, WithTimeout(10000));
        EXPECT_EQ(r.status, 2) << Describe(r);
        EXPECT_THAT(r.err, HasSubstr("zebupgrade: the password file " + path + why + "\n"))
            << Describe(r);
        EXPECT_EQ(r.out, "");
    }
    EXPECT_EQ(devices["127.0.2.30"].Log().find("request"), std::string::npos)
        << devices["127.0.2.30"].Log();

    // No password given and no terminal to ask on: the device fails, and the run says how to
    // give one.
    ProgramResult r = RunFleetCommand({"--check", "--json", "127.0.2.30"}, WithTimeout(10000));
    EXPECT_EQ(r.status, 1) << Describe(r);
    EXPECT_EQ(JsonReports(r.out)["127.0.2.30"]["error"], "No password given") << Describe(r);
    EXPECT_THAT(r.err, HasSubstr("zebupgrade: a device asks for a password, and there is no "
                                 "terminal to ask for it on: give it with --password-file FILE "
                                 "or ZEB_PASSWORD\n"));
}

// --- Running again what a report left to do

// One JSON report line with the documented keys, as an earlier run writes it.
std::string ReportLine(const std::string& device, const std::string& status, bool read = true) {
    nlohmann::ordered_json line = {{"device", device},  {"local", "127.0.0.1"}, {"status", status},
                                   {"product", ""},     {"serial", ""},         {"mac", ""},
                                   {"hardware", ""},    {"before", ""},         {"after", ""},
                                   {"verified", false}, {"error", ""},          {"cause", ""},
                                   {"seconds", 1.5}};
    if (read) {
        line["product"] = "ZEB-6600";
        line["serial"] = "ZEB0012345";
        line["before"] = kOldVersion;
    }
    return line.dump() + "\n";
}

// A report with every status: the devices upgraded, current or no-device are left alone, every
// other one is run again (a device by its last line), and a device never contacted may turn out
// to be no device; devices given beside the report run too. A report with a line that is not one
// runs nothing.
TEST(FleetEndToEnd, RetryRunsAgainExactlyWhatAReportLeftToDo) {
    const std::vector<std::pair<std::string, std::string>> earlier = {
        {"127.0.7.2", "failed"},  // its later line says upgraded
        {"127.0.7.3", "current"},       {"127.0.7.4", "no-device"},
        {"127.0.7.5", "would-upgrade"}, {"127.0.7.6", "password-refused"},
        {"127.0.7.7", "failed"},        {"127.0.7.8", "unverified"},
        {"127.0.7.9", "cancelled"},     {"127.0.7.10", "not-started"},
        {"127.0.7.2", "upgraded"},
    };
    Devices devices;
    std::string report;
    for (const auto& [address, status] : earlier) {
        if (address != "127.0.7.2" || status == "upgraded") {
            ASSERT_TRUE(devices.Start(
                address, address == "127.0.7.6" ? std::vector<std::string>{"--password", kPassword}
                                                : std::vector<std::string>{}));
        }
        report += ReportLine(address, status);
    }
    // Never contacted (nothing read), and nothing there now: no device. Failed with nothing read
    // (a single address that did not answer): it must answer still.
    report += "\n" + ReportLine("127.0.7.11", "not-started", false) +
              ReportLine("127.0.7.12", "failed", false);
    ASSERT_TRUE(devices.Start("127.0.7.13"));
    TempFile run1(report);
    testsupport::ProgramOptions options = WithTimeout(40000);
    options.environment = {std::string("ZEB_PASSWORD=") + kPassword};
    ProgramResult r = RunFleetCommand(
        {"--yes", "--json", "--jobs", "12", "--retry", run1.path, "127.0.7.13"}, options);
    ASSERT_FALSE(r.timedOut) << Describe(r);
    EXPECT_EQ(r.status, 1) << Describe(r);
    std::map<std::string, std::string> statuses;
    for (auto& [device, line] : JsonReports(r.out)) {
        statuses[device] = line["status"];
    }
    EXPECT_EQ(statuses, (std::map<std::string, std::string>{{"127.0.7.5", "upgraded"},
                                                            {"127.0.7.6", "upgraded"},
                                                            {"127.0.7.7", "upgraded"},
                                                            {"127.0.7.8", "upgraded"},
                                                            {"127.0.7.9", "upgraded"},
                                                            {"127.0.7.10", "upgraded"},
                                                            {"127.0.7.11", "no-device"},
                                                            {"127.0.7.12", "failed"},
                                                            {"127.0.7.13", "upgraded"}}))
        << Describe(r);
    for (const char* done : {"127.0.7.2", "127.0.7.3", "127.0.7.4"}) {
        EXPECT_EQ(devices[done].Log().find("request"), std::string::npos) << devices[done].Log();
    }
    const std::string image = Sha256OfFile(ZEB_TEST_TARGET_IMAGE);
    for (const char* again : {"127.0.7.5", "127.0.7.6", "127.0.7.10", "127.0.7.13"}) {
        EXPECT_EQ(devices[again].LogValue("fetch complete", "sha256"), image) << again;
    }
    EXPECT_THAT(r.err, HasSubstr("zebupgrade: 9 devices: 7 upgraded, 1 failed, 1 no-device in "));
    // Standard output is no file here: the command names the device left.
    EXPECT_THAT(r.err, HasSubstr("zebupgrade: 1 needs attention: 127.0.7.12 failed\n"
                                 "zebupgrade: to run them again: zebupgrade --yes --json --jobs "
                                 "12 127.0.7.12\n"));

    // A line not from a report: nothing runs, and the line is named.
    Devices more;
    ASSERT_TRUE(more.Start("127.0.7.14"));
    TempFile wrong(ReportLine("127.0.7.14", "failed") + "127.0.7.14 failed 1.5 s\n");
    r = RunFleetCommand({"--yes", "--json", "--retry", wrong.path, "127.0.7.13"},
                        WithTimeout(10000));
    EXPECT_EQ(r.status, 2) << Describe(r);
    EXPECT_THAT(r.err, HasSubstr("zebupgrade: " + wrong.path +
                                 ":2: not a line of a report of zebupgrade --json (not a JSON "
                                 "object)"));
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(more["127.0.7.14"].Log().find("request"), std::string::npos);
}

// --- Which devices start: the canary and --max-failures

struct StartCase {
    const char* name;
    std::vector<std::string> options;
    std::vector<std::pair<const char*, std::vector<std::string>>> devices;  // in order
    std::vector<const char*> statuses;                                      // by device
    int exitStatus;
};

// Listed by name rather than by its bytes.
void PrintTo(const StartCase& c, std::ostream* out) {
    *out << c.name;
}

class FleetStartTest : public ::testing::TestWithParam<StartCase> {};

TEST_P(FleetStartTest, OnlyTheDevicesAllowedStart) {
    const StartCase& c = GetParam();
    Devices devices;
    std::vector<std::string> args = {"--yes", "--json", "--fetch-timeout", "48"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    for (const auto& [address, flags] : c.devices) {
        ASSERT_TRUE(devices.Start(address, flags));
        args.push_back(address);
    }
    testsupport::ProgramOptions options;
    options.timeoutMs = 40000;
    ProgramResult r = RunFleetCommand(args, options);
    ASSERT_FALSE(r.timedOut) << Describe(r);
    EXPECT_EQ(r.status, c.exitStatus) << Describe(r);
    auto reports = JsonReports(r.out);
    for (std::size_t i = 0; i < c.devices.size(); ++i) {
        const char* address = c.devices[i].first;
        EXPECT_EQ(reports[address]["status"], c.statuses[i]) << address << "\n" << Describe(r);
        if (std::string(c.statuses[i]) == "not-started") {
            EXPECT_TRUE(Requests(devices[address]).empty()) << devices[address].Log();
        }
    }
}

const StartCase kStartCases[] = {
    {"CanaryFailedTheRestNeverStart",
     {"--canary", "1"},
     {{"127.0.1.30", {"--no-fetch"}}, {"127.0.1.31", {}}, {"127.0.1.32", {}}},
     {"failed", "not-started", "not-started"},
     1},
    {"CanaryUpgradedTheRestFollow",
     {"--canary", "1"},
     {{"127.0.1.33", {}}, {"127.0.1.34", {}}},
     {"upgraded", "upgraded"},
     0},
    // The range's first address holds no device: the canary is the next one, the listed device.
    {"TheCanaryIsOfDevicesNotEmptyAddresses",
     {"--canary", "1", "127.0.1.37-38"},
     {{"127.0.1.38", {"--no-fetch"}}, {"127.0.1.39", {}}},
     {"failed", "not-started"},
     1},
    {"NoDeviceStartsAfterTheFailures",
     {"--jobs", "1", "--max-failures", "1"},
     {{"127.0.1.35", {"--no-fetch"}}, {"127.0.1.36", {}}},
     {"failed", "not-started"},
     1},
};

INSTANTIATE_TEST_SUITE_P(Cases, FleetStartTest, ::testing::ValuesIn(kStartCases),
                         [](const auto& info) { return std::string(info.param.name); });

// --- Ctrl-C

// The first Ctrl-C: no device starts any more; one still reading its status page is left as it
// is; one told to fetch that has not asked for the image is stopped (nothing serves it any more);
// one that has asked runs to its end.
TEST(FleetEndToEnd, CtrlCOnceStopsWhatHasNotBegunAndLetsTheRestFinish) {
    Devices devices;
    ASSERT_TRUE(devices.Start("127.0.1.40", {"--no-fetch"}));
    // Slow to answer its status page: still before the upgrade command at the Ctrl-C.
    ASSERT_TRUE(devices.Start("127.0.1.46", {"--fault", "stall", "--stall-ms", "3000"}));
    ASSERT_TRUE(devices.Start("127.0.1.47"));
    ASSERT_TRUE(devices.Start("127.0.1.41"));
    ProgramResult r = RunFleetCommand({"--yes", "--json", "--jobs", "3", "--fetch-timeout", "96",
                                       "127.0.1.40", "127.0.1.46", "127.0.1.47", "127.0.1.41"},
                                      WithTimeout(30000), {{"127.0.1.47: flashing", SIGINT}});
    ASSERT_FALSE(r.timedOut) << Describe(r);
    EXPECT_EQ(r.status, 128 + SIGINT) << Describe(r);
    auto reports = JsonReports(r.out);
    // Waiting for the fetch at the Ctrl-C (its limit shown), stopped long before it.
    EXPECT_THAT(r.err, HasSubstr("127.0.1.40: waiting for the fetch (at most 96 s)\n"));
    EXPECT_EQ(reports["127.0.1.40"]["status"], "cancelled") << Describe(r);
    EXPECT_EQ(reports["127.0.1.40"]["error"], "Upgrade Failed: User Abort") << Describe(r);
    EXPECT_EQ(reports["127.0.1.40"]["cause"],
              "stopped after the device had been told to fetch the Target firmware and before it "
              "asked for it: nothing serves it any more, so it keeps its firmware")
        << Describe(r);
    EXPECT_LT(reports["127.0.1.40"]["seconds"].get<double>(), 96.0 / 16) << Describe(r);
    EXPECT_THAT(devices["127.0.1.40"].Log(), HasSubstr("upgrade tftp://127.0.0.1:"));
    EXPECT_EQ(reports["127.0.1.47"]["status"], "upgraded") << Describe(r);
    // The one still reading the status page is left as it is, the last one never started.
    EXPECT_EQ(reports["127.0.1.46"]["status"], "not-started") << Describe(r);
    EXPECT_TRUE(OnlyStatusRequests(devices["127.0.1.46"])) << devices["127.0.1.46"].Log();
    EXPECT_EQ(reports["127.0.1.41"]["status"], "not-started") << Describe(r);
    EXPECT_TRUE(Requests(devices["127.0.1.41"]).empty()) << devices["127.0.1.41"].Log();
}

// The second Ctrl-C during the flashing wait after the whole image: the device may have flashed,
// its version is unknown: unverified, and the recap says --check reads it.
TEST(FleetEndToEnd, CtrlCTwiceDuringTheFlashingWaitLeavesTheDeviceUnverified) {
    Devices devices;
    ASSERT_TRUE(devices.Start("127.0.1.42"));
    ASSERT_TRUE(devices.Start("127.0.1.43"));
    ProgramResult r = RunFleetCommand(
        {"--yes", "--json", "--jobs", "1", "127.0.1.42", "127.0.1.43"}, WithTimeout(30000),
        {{"127.0.1.42: flashing", SIGINT}, {"zebupgrade: interrupted: ", SIGINT}});
    ASSERT_FALSE(r.timedOut) << Describe(r);
    EXPECT_EQ(r.status, 128 + SIGINT) << Describe(r);
    auto reports = JsonReports(r.out);
    EXPECT_EQ(reports["127.0.1.42"]["status"], "unverified") << Describe(r);
    EXPECT_EQ(reports["127.0.1.42"]["error"], "Upgrade Failed: User Abort") << Describe(r);
    EXPECT_EQ(reports["127.0.1.42"]["cause"],
              "cancelled during the flashing wait after the whole Target firmware: the device may "
              "be writing it; its version is unknown")
        << Describe(r);
    EXPECT_EQ(reports["127.0.1.42"]["verified"], false);
    EXPECT_EQ(devices["127.0.1.42"].LogValue("fetch complete", "sha256"),
              Sha256OfFile(ZEB_TEST_TARGET_IMAGE));
    EXPECT_EQ(reports["127.0.1.43"]["status"], "not-started") << Describe(r);
    EXPECT_TRUE(Requests(devices["127.0.1.43"]).empty());
    EXPECT_THAT(r.err, HasSubstr("2 devices: 1 unverified, 1 not-started in "));
    EXPECT_THAT(r.err, HasSubstr("1 unverified: sent the whole image, their version not read "
                                 "(--check reads it)"));
}

// The device processes never outlive the run, however it ends: here killed outright while one
// device flashes and another waits for a fetch that would take it half a minute more. Each
// process ends at once and leaves its last word, what the device is left with, on the run's
// standard error and in the trace.
TEST(FleetEndToEnd, DeviceProcessesEndWithTheRun) {
    Devices devices;
    ASSERT_TRUE(devices.Start("127.0.1.44", {"--no-fetch"}));
    ASSERT_TRUE(devices.Start("127.0.1.45"));
    TempFile trace("");
    std::vector<pid_t> children;
    std::chrono::steady_clock::time_point killed;
    auto listChildren = [&children, &killed](pid_t run) {
        std::istringstream list(ReadWholeFile("/proc/" + std::to_string(run) + "/task/" +
                                              std::to_string(run) + "/children"));
        for (pid_t pid; list >> pid;) {
            children.push_back(pid);
        }
        killed = std::chrono::steady_clock::now();
    };
    ProgramResult r =
        RunFleetCommand({"--yes", "--trace", trace.path, "127.0.1.44", "127.0.1.45"},
                        WithTimeout(30000), {{"127.0.1.45: flashing", SIGKILL, listChildren}});
    // The run's standard error closes when the last of them has ended.
    const auto ended = std::chrono::steady_clock::now() - killed;
    EXPECT_EQ(r.status, 128 + SIGKILL) << Describe(r);
    ASSERT_EQ(children.size(), 2u) << Describe(r);
    EXPECT_LT(ended, std::chrono::seconds(2)) << Describe(r);
    // Gone (or a zombie waiting for its new parent to reap it).
    auto running = [](pid_t pid) {
        const std::string stat = ReadWholeFile("/proc/" + std::to_string(pid) + "/stat");
        const std::size_t close = stat.rfind(')');
        return close != std::string::npos && stat.size() > close + 2 && stat[close + 2] != 'Z';
    };
    for (int wait = 0; wait < 40 && (running(children[0]) || running(children[1])); ++wait) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_FALSE(running(children[0]));
    EXPECT_FALSE(running(children[1]));
    const std::string traced = ReadWholeFile(trace.path);
    struct LastWord {
        const char* device;
        const char* status;
        const char* leftWith;
    };
    for (const auto& [device, status, leftWith] :
         {LastWord{"127.0.1.44", "cancelled",
                   "after the device had been told to fetch the Target firmware and "
                   "before it asked for it"},
          LastWord{"127.0.1.45", "unverified",
                   "during the flashing wait after the whole Target firmware: the "
                   "device may be writing it; its version is unknown"}}) {
        const std::vector<std::string> words =
            LinesStartingWith(r.err, std::string("zebupgrade: ") + device + " " + status + " ");
        ASSERT_EQ(words.size(), 1u) << Describe(r);
        EXPECT_THAT(words[0], HasSubstr("stopped as the run ended (its parent process is gone) " +
                                        std::string(leftWith)));
        EXPECT_THAT(traced, HasSubstr(words[0]));
    }
}

// --- Many devices at once

// --- Silent addresses

// 50 addresses of a devices file where nothing accepts a connection and nothing refuses one (a
// listener whose queue is full drops the requests): each fails at its own connect limit, not at
// --timeout (600 s here), so that 8 jobs see the run through within a minute.
TEST(FleetEndToEnd, SilentAddressesFailAtTheirConnectLimit) {
    std::vector<std::unique_ptr<testsupport::SilentListener>> silent;
    std::string list;
    for (int i = 1; i <= 50; ++i) {
        silent.push_back(std::make_unique<testsupport::SilentListener>(0x7f000e00u + i, 80));
        ASSERT_TRUE(silent.back()->ok) << i;
        list += "127.0.14." + std::to_string(i) + "\n";
    }
    ASSERT_TRUE(silent.back()->Silent(200));
    TempFile devices(list);
    ProgramResult r = RunFleetCommand(
        {"--yes", "--json", "--timeout", "600", "--devices", devices.path}, WithTimeout(60000));
    ASSERT_FALSE(r.timedOut) << Describe(r);
    EXPECT_EQ(r.status, 1) << Describe(r);
    auto reports = JsonReports(r.out);
    EXPECT_EQ(reports.size(), 50u) << Describe(r);
    for (const auto& [device, report] : reports) {
        EXPECT_EQ(report["status"], "failed") << report.dump();
        EXPECT_EQ(report["error"], "Upgrade Failed: No Response From ZEB") << report.dump();
        EXPECT_EQ(report["cause"], "the device did not accept the connection within 5 s")
            << report.dump();
        // Real seconds: the limit is 5/16 s on the test clock, --timeout 37.5 s.
        EXPECT_LT(report["seconds"].get<double>(), 5.0) << report.dump();
    }
    EXPECT_THAT(r.err, HasSubstr("zebupgrade: 50 devices: 50 failed in "));
}

// --- The shipped program

// The program's own path, or the one ZEB_E2E_PROGRAM names (the installed package's in CI).
std::string Program() {
    const char* named = std::getenv("ZEB_E2E_PROGRAM");
    return named != nullptr && *named != '\0' ? named : ZEBUPGRADE_PATH;
}

TEST(FleetProgram, WithoutConsentItShowsTheWarningAndContactsNoDevice) {
    SimulatedDevice device;
    ASSERT_TRUE(device.Start({"--address", "127.0.1.50"}));
    ProgramResult r = testsupport::RunProgram({Program(), "127.0.1.50", "127.0.1.60-70"});
    EXPECT_EQ(r.status, 2) << Describe(r);
    EXPECT_THAT(r.err, HasSubstr("WARNING: Forcing a firmware upgrade on your ZEB\nwithout prior "
                                 "approval"));
    EXPECT_THAT(r.err, HasSubstr("add --yes"));
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(device.Log().find("request"), std::string::npos) << device.Log();

    // A wrong DEVICE or option value: a usage error, before anything else.
    for (const std::vector<std::string>& args : {std::vector<std::string>{"--yes", "127.0.1.300"},
                                                 {"--yes", "127.0.1.0/16"},
                                                 {"--check", "--jobs", "1001", "127.0.1.50"}}) {
        std::vector<std::string> argv = {Program()};
        argv.insert(argv.end(), args.begin(), args.end());
        ProgramResult wrong = testsupport::RunProgram(argv);
        EXPECT_EQ(wrong.status, 2) << Describe(wrong);
        EXPECT_THAT(wrong.err, HasSubstr("usage: zebupgrade [--check] [options] DEVICE..."));
    }
    EXPECT_EQ(device.Log().find("request"), std::string::npos) << device.Log();
}

// Two pipe ends per device at once: a soft limit on open files too low for --jobs is raised, and
// a hard limit too low for it runs fewer devices at once, saying so. Either way every device
// runs (here 40 addresses where nothing listens: each fails, refused).
TEST(FleetProgram, OpenFilesMakeRoomForTheJobsOrFewerRunAtOnce) {
    std::vector<std::string> addresses;
    for (int i = 1; i <= 40; ++i) {
        addresses.push_back("127.0.13." + std::to_string(i));
    }
    struct Case {
        const char* limit;  // the shell's ulimit
        const char* said;   // "" when nothing is said
    };
    for (const Case& c :
         {Case{"-Sn 40", ""},
          Case{"-n 40",
               "zebupgrade: --jobs 40 needs 112 open files, and this process may have at "
               "most 40 (ulimit -Hn): at most 4 devices run at once\n"}}) {
        SCOPED_TRACE(c.limit);
        std::vector<std::string> argv = {
            "sh",     "-c",      std::string("ulimit ") + c.limit + " && exec \"$@\"",
            "sh",     Program(), "--check",
            "--jobs", "40"};
        argv.insert(argv.end(), addresses.begin(), addresses.end());
        ProgramResult r = testsupport::RunProgram(argv, WithTimeout(60000));
        EXPECT_EQ(r.status, 1) << Describe(r);
        EXPECT_EQ(LinesStartingWith(r.out, "127.0.13.").size(), 40u) << Describe(r);
        EXPECT_EQ(LinesStartingWith(r.out, "").size(), 40u) << Describe(r);
        for (const std::string& line : LinesStartingWith(r.out, "")) {
            EXPECT_THAT(line, HasSubstr(" failed ")) << line;
            EXPECT_THAT(line, HasSubstr("the device refused the connection")) << line;
        }
        if (*c.said != '\0') {
            EXPECT_THAT(r.err, HasSubstr(c.said));
        } else {
            EXPECT_EQ(r.err.find("open files"), std::string::npos) << Describe(r);
        }
        EXPECT_THAT(r.err, HasSubstr("40 devices: 40 failed in "));
    }
}

// Two hundred devices with --jobs 200, and a hundred TFTP ports (69 to 168): at most a hundred
// devices hold one at once, each from its upgrade command to the end of its transfer, the others
// waiting their turn; every device is upgraded with the exact image. On the real clock (about 35
// s): on the test clock a hundred transfers at once would each have a sixteenth of their
// time-outs, which a busy machine does not always meet.
TEST(FleetProgram, TwoHundredDevicesAtOnceShareTheHundredTftpPorts) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "two hundred devices' processes under a sanitizer: too heavy for this build";
#endif
    constexpr int kDevices = 200;
    Devices devices;
    std::string list;
    for (int i = 1; i <= kDevices; ++i) {
        const std::string address = "127.0.12." + std::to_string(i);
        ASSERT_TRUE(devices.Start(address)) << address;
        list += address + "\n";
    }
    TempFile file(list);
    ProgramResult r = testsupport::RunProgram(
        {Program(), "--yes", "--json", "--jobs", "200", "--devices", file.path},
        WithTimeout(120000));
    ASSERT_FALSE(r.timedOut) << Describe(r);
    EXPECT_EQ(r.status, 0) << Describe(r);
    const auto reports = JsonReports(r.out);
    EXPECT_EQ(reports.size(), static_cast<std::size_t>(kDevices));
    const std::string image = Sha256OfFile(ZEB_TEST_TARGET_IMAGE);
    for (int i = 1; i <= kDevices; ++i) {
        const std::string address = "127.0.12." + std::to_string(i);
        const auto report = reports.find(address);
        ASSERT_NE(report, reports.end()) << address;
        EXPECT_EQ(report->second["status"], "upgraded") << report->second.dump();
        EXPECT_EQ(devices[address].LogValue("fetch complete", "sha256"), image) << address;
    }
    EXPECT_THAT(r.err, HasSubstr("zebupgrade: 200 devices: 200 upgraded in "));
}

// At the prompt, a password longer than a device can be sent is refused as well: never cut,
// sent to no device, and no device starts any more.
TEST(FleetProgram, APasswordTypedLongerThanADeviceCanBeSentIsRefused) {
    if (!testsupport::TmuxAvailable()) {
        GTEST_SKIP() << "tmux is not installed";
    }
    Devices devices;
    ASSERT_TRUE(devices.Start("127.0.1.54", {"--password", kPassword}));
    ASSERT_TRUE(devices.Start("127.0.1.55"));
    testsupport::TerminalSession session;
    ASSERT_TRUE(testsupport::StartTerminalSession(
        &session,
        {"sh", "-c", "\"$@\"; code=$?; sleep 2; exit $code", "sh", Program(), "--yes", "--jobs",
         "1", "127.0.1.54", "127.0.1.55"},
        100, 30));
    std::string screen;
    ASSERT_TRUE(testsupport::WaitForScreen(session, "Password for admin", 15000, &screen))
        << screen;
    testsupport::SendText(session, std::string(127, 'x'));
    testsupport::SendKeys(session, {"Enter"});
    ASSERT_TRUE(testsupport::WaitForScreen(
        session,
        "zebupgrade: the password typed is 127 characters long; a device can be sent 126 at most",
        10000, &screen))
        << screen;
    ASSERT_TRUE(testsupport::WaitForScreen(session, "2 devices: 2 not-started", 10000, &screen))
        << screen;
    EXPECT_EQ(testsupport::WaitForExitCode(session, 20000), 2) << screen;
    EXPECT_THAT(devices["127.0.1.54"].Log(), Not(HasSubstr("auth=bad")));
    EXPECT_TRUE(OnlyStatusRequests(devices["127.0.1.54"])) << devices["127.0.1.54"].Log();
    EXPECT_TRUE(Requests(devices["127.0.1.55"]).empty()) << devices["127.0.1.55"].Log();
    testsupport::EndTerminalSession(&session);
}

// A device waiting for the fetch shows how long it has waited and how long it may: its row counts
// the seconds up to --fetch-timeout, where it fails.
TEST(FleetProgram, AWaitingRowShowsItsSecondsAndLimit) {
    if (!testsupport::TmuxAvailable()) {
        GTEST_SKIP() << "tmux is not installed";
    }
    Devices devices;
    ASSERT_TRUE(devices.Start("127.0.1.56", {"--no-fetch"}));
    testsupport::TerminalSession session;
    ASSERT_TRUE(testsupport::StartTerminalSession(
        &session,
        {"sh", "-c", "\"$@\"; code=$?; sleep 2; exit $code", "sh", Program(), "--yes",
         "--fetch-timeout", "4", "127.0.1.56"},
        100, 30));
    std::string screen;
    for (const char* row : {"127.0.1.56      waiting for the fetch 1/4 s",
                            "127.0.1.56      waiting for the fetch 3/4 s"}) {
        EXPECT_TRUE(testsupport::WaitForScreen(session, row, 10000, &screen)) << screen;
    }
    EXPECT_TRUE(
        testsupport::WaitForScreen(session, "127.0.1.56 failed 3.0.18.0411", 10000, &screen))
        << screen;
    EXPECT_EQ(testsupport::WaitForExitCode(session, 20000), 1) << screen;
    testsupport::EndTerminalSession(&session);
}

// The live display in a terminal: a row per running device and the totals, the password asked
// without echo, and the terminal as it was at the end; the password in no process's arguments.
TEST(FleetProgram, TerminalShowsARowPerDeviceAndTotalsAndIsRestored) {
    if (!testsupport::TmuxAvailable()) {
        GTEST_SKIP() << "tmux is not installed";
    }
    Devices devices;
    ASSERT_TRUE(devices.Start("127.0.1.51", {"--password", kPassword}));
    ASSERT_TRUE(devices.Start("127.0.1.52"));
    ASSERT_TRUE(devices.Start("127.0.1.53", {"--version", ZEB_DEFAULT_IMAGE_VERSION}));
    TempFile report("");
    testsupport::TerminalSession session;
    // The report goes to a file; the progress to the terminal.
    ASSERT_TRUE(testsupport::StartTerminalSession(
        &session,
        {"sh", "-c", "\"$@\" >\"$0\"; code=$?; sleep 2; exit $code", report.path, Program(),
         "--yes", "127.0.1.51", "127.0.1.52", "127.0.1.53"},
        100, 30));
    std::string screen;
    ASSERT_TRUE(testsupport::WaitForScreen(session, "Password for admin", 15000, &screen))
        << screen;
    testsupport::SendText(session, kPassword);
    testsupport::SendKeys(session, {"Enter"});
    ASSERT_TRUE(testsupport::WaitForScreen(session, "127.0.1.51      flashing", 20000, &screen))
        << screen;
    ASSERT_TRUE(testsupport::WaitForScreen(session, "127.0.1.52      flashing", 5000, &screen))
        << screen;
    // The current device has ended meanwhile (its status page was all it needed).
    EXPECT_TRUE(testsupport::WaitForScreen(session, "2 running, 0 waiting, 1 ended (1 current), ",
                                           10000, &screen))
        << screen;
    EXPECT_THAT(screen, Not(HasSubstr(kPassword)));
    testsupport::CursorState cursor{};
    ASSERT_TRUE(testsupport::ReadCursor(session, &cursor));
    EXPECT_FALSE(cursor.visible);
    // No process of the program (the run and its device processes, all still there while the
    // devices flash) shows the password among its arguments.
    int programProcesses = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string name = entry.path().filename();
        const std::string arguments = ReadWholeFile(entry.path() / "cmdline");
        if (name.find_first_not_of("0123456789") == std::string::npos &&
            arguments.rfind(Program() + '\0', 0) == 0) {
            ++programProcesses;
            EXPECT_THAT(arguments, Not(HasSubstr(kPassword))) << name;
        }
    }
    EXPECT_GE(programProcesses, 3);
    // The end: the rows gone, the recap written, the cursor shown again.
    ASSERT_TRUE(testsupport::WaitForScreen(
        session, "zebupgrade: 3 devices: 2 upgraded, 1 current in ", 60000, &screen))
        << screen;
    EXPECT_THAT(screen, Not(HasSubstr("running")));
    EXPECT_THAT(screen, Not(HasSubstr(kPassword)));
    ASSERT_TRUE(testsupport::ReadCursor(session, &cursor));
    EXPECT_TRUE(cursor.visible);
    ASSERT_EQ(testsupport::WaitForExitCode(session, 20000), 0);
    EXPECT_TRUE(testsupport::TerminalModesRestored(session));
    const std::string out = ReadWholeFile(report.path);
    EXPECT_THAT(out, HasSubstr("127.0.1.51 upgraded 3.0.18.0411 -> " ZEB_DEFAULT_IMAGE_VERSION
                               " ZEB-6600 serial ZEB0012345 "));
    EXPECT_THAT(out, HasSubstr("127.0.1.52 upgraded "));
    EXPECT_THAT(out, HasSubstr("127.0.1.53 current " ZEB_DEFAULT_IMAGE_VERSION " ZEB-6600"));
    EXPECT_THAT(out, Not(HasSubstr(kPassword)));
    testsupport::EndTerminalSession(&session);
}

// An administrator's round: a report written to a file, and the command the recap gives to run
// what it left to do, run as given: it runs exactly those devices, and its own report can be
// run again the same way.
TEST(FleetProgram, TheRecapsCommandRunsWhatTheReportLeftToDoAsGiven) {
    Devices devices;
    ASSERT_TRUE(devices.Start("127.0.1.60", {"--no-fetch"}));
    ASSERT_TRUE(devices.Start("127.0.1.61", {"--version", ZEB_DEFAULT_IMAGE_VERSION}));
    char pattern[] = "/tmp/zebretry-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    const std::string directory = pattern;
    // 127.0.1.62 is a single address with nothing there: it fails, and must answer next time.
    ProgramResult first = testsupport::RunProgram(
        {"sh", "-c", "cd \"$0\" && exec \"$@\" > run1.json", directory, Program(), "--yes",
         "--json", "--fetch-timeout", "1", "127.0.1.60-61", "127.0.1.62"},
        WithTimeout(20000));
    EXPECT_EQ(first.status, 1) << Describe(first);
    const std::string again = "zebupgrade: to run them again: ";
    const std::vector<std::string> commands = LinesStartingWith(first.err, again);
    ASSERT_EQ(commands.size(), 1u) << Describe(first);
    EXPECT_EQ(commands[0],
              again + Program() + " --yes --json --fetch-timeout 1 --retry run1.json > run2.json");
    EXPECT_THAT(first.err,
                HasSubstr("zebupgrade: 2 need attention: 127.0.1.60 failed, 127.0.1.62 failed\n"));

    ProgramResult second = testsupport::RunProgram(
        {"sh", "-c", "cd \"$0\" && " + commands[0].substr(again.size()), directory},
        WithTimeout(20000));
    EXPECT_EQ(second.status, 1) << Describe(second);
    std::map<std::string, std::string> statuses;
    for (auto& [device, line] : JsonReports(ReadWholeFile(directory + "/run2.json"))) {
        statuses[device] = line["status"];
    }
    EXPECT_EQ(statuses, (std::map<std::string, std::string>{{"127.0.1.60", "failed"},
                                                            {"127.0.1.62", "failed"}}))
        << Describe(second);
    // The current device was read once, by the first run.
    EXPECT_EQ(Requests(devices["127.0.1.61"]).size(), 1u) << devices["127.0.1.61"].Log();
    EXPECT_THAT(second.err, HasSubstr(" --retry run2.json > run3.json\n")) << Describe(second);
    std::filesystem::remove_all(directory);
}

// Once the rows fill the terminal, each frame is drawn over the last without erasing the screen
// from its top, which tmux (scroll-on-clear, its default) would copy into its scrollback: the
// scrollback keeps each report line once, and no row.
TEST(FleetProgram, ReportLinesStayInTheScrollbackWhileTheRowsFillTheScreen) {
    if (!testsupport::TmuxAvailable()) {
        GTEST_SKIP() << "tmux is not installed";
    }
    Devices devices;
    std::vector<std::string> args = {Program(), "--yes", "--jobs", "20", "--fetch-timeout", "3"};
    std::vector<std::string> waiting, current;
    for (int i = 2; i < 18; ++i) {
        const std::string address = "127.0.3." + std::to_string(i);
        (i < 8 ? waiting : current).push_back(address);
        ASSERT_TRUE(devices.Start(
            address, i < 8 ? std::vector<std::string>{"--no-fetch"}
                           : std::vector<std::string>{"--version", ZEB_DEFAULT_IMAGE_VERSION}));
        args.push_back(address);
    }
    testsupport::TerminalSession session;
    args.insert(args.begin(), {"sh", "-c", "\"$@\"; code=$?; sleep 2; exit $code", "sh"});
    ASSERT_TRUE(testsupport::StartTerminalSession(&session, args, 100, 8));
    std::string screen;
    // The six devices waiting for the fetch fill the screen's rows for 3 s: 30 frames.
    ASSERT_TRUE(
        testsupport::WaitForScreen(session, "6 running, 0 waiting, 10 ended", 15000, &screen))
        << screen;
    ASSERT_TRUE(testsupport::WaitForScreen(session, "zebupgrade: 16 devices: ", 20000, &screen))
        << screen;
    const std::string scrollback = testsupport::CaptureScrollback(session);
    EXPECT_EQ(testsupport::WaitForExitCode(session, 10000), 1) << screen;
    for (const std::vector<std::string>* devicesOf : {&waiting, &current}) {
        for (const std::string& address : *devicesOf) {
            EXPECT_EQ(LinesStartingWith(scrollback, address + " ").size(), 1u) << address << "\n"
                                                                               << scrollback;
        }
    }
    EXPECT_EQ(scrollback.find("running, "), std::string::npos) << scrollback;
    testsupport::EndTerminalSession(&session);
}

// A terminal that cannot move the cursor (TERM=dumb), or --no-progress: a line per step, no row,
// no bold, the cursor never hidden.
TEST(FleetProgram, WithoutCursorAddressingOrWithNoProgressEachStepIsALine) {
    if (!testsupport::TmuxAvailable()) {
        GTEST_SKIP() << "tmux is not installed";
    }
    Devices devices;
    ASSERT_TRUE(devices.Start("127.0.3.30", {"--no-fetch"}));
    ASSERT_TRUE(devices.Start("127.0.3.31", {"--version", ZEB_DEFAULT_IMAGE_VERSION}));
    for (const std::vector<std::string>& how :
         {std::vector<std::string>{"env", "TERM=dumb", Program()},
          std::vector<std::string>{Program(), "--no-progress"}}) {
        SCOPED_TRACE(how[1]);
        std::vector<std::string> args = {"sh", "-c", "\"$@\"; code=$?; sleep 2; exit $code", "sh"};
        args.insert(args.end(), how.begin(), how.end());
        args.insert(args.end(), {"--yes", "--fetch-timeout", "2", "127.0.3.30", "127.0.3.31"});
        testsupport::TerminalSession session;
        ASSERT_TRUE(testsupport::StartTerminalSession(&session, args, 100, 20));
        std::string screen;
        // While the first device waits for its fetch, a live display would show its row.
        ASSERT_TRUE(testsupport::WaitForScreen(session, "127.0.3.30: waiting for the fetch", 10000,
                                               &screen))
            << screen;
        EXPECT_THAT(screen, HasSubstr("127.0.3.30: status\n"));
        EXPECT_THAT(screen, Not(HasSubstr("running, ")));
        EXPECT_THAT(testsupport::CaptureScreen(session, true), Not(HasSubstr("\x1b[1m")));
        testsupport::CursorState cursor{};
        ASSERT_TRUE(testsupport::ReadCursor(session, &cursor));
        EXPECT_TRUE(cursor.visible);
        ASSERT_TRUE(testsupport::WaitForScreen(
            session, "zebupgrade: 2 devices: 1 current, 1 failed", 10000, &screen))
            << screen;
        // The other device's line, whenever it ended.
        EXPECT_THAT(screen, HasSubstr("127.0.3.31 current "));
        EXPECT_EQ(testsupport::WaitForExitCode(session, 10000), 1) << screen;
        testsupport::EndTerminalSession(&session);
    }
}

// The password is asked on the terminal itself: with standard error sent to a log and the devices
// read from standard input, the prompt shows and the answer is read there, not in the log.
TEST(FleetProgram, ThePasswordIsAskedOnTheTerminalWhateverTheStandardStreams) {
    if (!testsupport::TmuxAvailable()) {
        GTEST_SKIP() << "tmux is not installed";
    }
    Devices devices;
    ASSERT_TRUE(devices.Start("127.0.3.40", {"--password", kPassword}));
    TempFile out("");
    TempFile log("");
    testsupport::TerminalSession session;
    ASSERT_TRUE(testsupport::StartTerminalSession(
        &session,
        {"sh", "-c",
         "log=$1; shift; echo 127.0.3.40 | \"$@\" --check --devices - >\"$0\" 2>\"$log\"; "
         "code=$?; sleep 2; exit $code",
         out.path, log.path, Program()},
        100, 20));
    std::string screen;
    ASSERT_TRUE(testsupport::WaitForScreen(session,
                                           "Password for admin (the same for every "
                                           "device that asks):",
                                           15000, &screen))
        << screen;
    testsupport::SendText(session, kPassword);
    testsupport::SendKeys(session, {"Enter"});
    EXPECT_EQ(testsupport::WaitForExitCode(session, 20000), 0) << screen;
    screen = testsupport::CaptureScreen(session);
    EXPECT_THAT(screen, Not(HasSubstr(kPassword)));
    EXPECT_TRUE(testsupport::TerminalModesRestored(session));
    EXPECT_THAT(ReadWholeFile(out.path), HasSubstr("127.0.3.40 would-upgrade 3.0.18.0411"));
    const std::string logged = ReadWholeFile(log.path);
    EXPECT_THAT(logged, HasSubstr("zebupgrade: 1 device: 1 would-upgrade in "));
    EXPECT_THAT(logged, Not(HasSubstr("Password for")));
    EXPECT_THAT(devices["127.0.3.40"].Log(), HasSubstr("auth=ok"));
    testsupport::EndTerminalSession(&session);
}

}  // namespace
