// The report of an unattended run: the text and JSON lines, the recap and the exit status.
#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

#include "app/fleet/report.h"

namespace {

// Gives a baseline report for a successful upgrade; each test changes only the fields it needs.
fleet::DeviceReport Upgraded() {
    fleet::DeviceReport r;
    r.device = "10.1.0.5";
    r.local = "10.1.0.1";
    r.status = fleet::Status::Upgraded;
    r.product = "ZEB-6600";
    r.serial = "S123";
    r.mac = "00:11:22:33:44:55";
    r.hardware = "1.2";
    r.before = "3.0.18.0411";
    r.after = "3.1.24.0710";
    r.verified = true;
    r.seconds = 31.26;
    return r;
}

TEST(FleetReport, TextLineTellsTheDeviceAndMakesItsTextsSafe) {
    // The line gives the device, status, before -> after, product, serial and the seconds to one
    // decimal (31.26 becomes 31.3).
    EXPECT_EQ(fleet::TextLine(Upgraded()),
              "10.1.0.5 upgraded 3.0.18.0411 -> 3.1.24.0710 ZEB-6600 serial S123 31.3 s");
    fleet::DeviceReport failed = Upgraded();
    failed.status = fleet::Status::Failed;
    failed.after = "";
    failed.product = "ZEB\x1b]0;owned\x07-6600";
    failed.error = "Upgrade Failed: No Response From ZEB";
    failed.cause = "no answer in 5 s";
    std::string line = fleet::TextLine(failed);
    EXPECT_EQ(line.find('\x1b'), std::string::npos) << line;
    EXPECT_EQ(line.find('\x07'), std::string::npos) << line;
    // After a failure, the seconds are followed by a colon, the error and the cause in
    // parentheses.
    EXPECT_NE(line.find("31.3 s: Upgrade Failed: No Response From ZEB (no answer in 5 s)"),
              std::string::npos)
        << line;
    fleet::DeviceReport none;
    none.device = "10.1.0.6";
    none.status = fleet::Status::NoDevice;
    none.seconds = 2;
    // Empty texts such as versions, product and serial leave nothing behind; 2 seconds is written
    // as "2.0 s".
    EXPECT_EQ(fleet::TextLine(none), "10.1.0.6 no-device 2.0 s");
    // Stopped from outside: no failure text, the cause alone.
    fleet::DeviceReport stopped = none;
    stopped.status = fleet::Status::NotStarted;
    stopped.cause = "ended by SIGTERM";
    // With no error text, the cause follows the colon alone, without parentheses.
    EXPECT_EQ(fleet::TextLine(stopped), "10.1.0.6 not-started 2.0 s: ended by SIGTERM");
}

TEST(FleetReport, JsonLineHasExactlyTheKeysAndMakesDeviceTextsSafe) {
    fleet::DeviceReport r = Upgraded();
    r.product = "ZEB\"\n\x1b[2J\xff";
    const std::string line = fleet::JsonLine(r);
    EXPECT_EQ(line.find('\n'), std::string::npos);
    EXPECT_EQ(line.find('\x1b'), std::string::npos);
    EXPECT_EQ(line.find("\\u00"), std::string::npos) << line;
    nlohmann::json parsed = nlohmann::json::parse(line);
    std::vector<std::string> keys;
    for (auto& [key, value] : parsed.items()) {
        keys.push_back(key);
    }
    std::vector<std::string> expected(std::begin(fleet::kJsonKeys), std::end(fleet::kJsonKeys));
    // nlohmann::json iterates its keys alphabetically, so both lists are sorted and only the set
    // of keys is compared.
    std::sort(keys.begin(), keys.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(keys, expected);
    EXPECT_EQ(parsed["verified"], true);
    EXPECT_EQ(parsed["seconds"], 31.3);
    // An empty error is still written as the key "error" with the value "", not left out.
    EXPECT_EQ(parsed["error"], "");
    // Decoded (as jq -r writes it), the text shows its controls as visible replacements.
    EXPECT_EQ(parsed["product"], "ZEB\"\u240a\u241b[2J\ufffd");
}

// Every text of a device, the version after flashing included, reaches a JSON reader without a
// control character, DEL, C1, bidirectional control or invalid UTF-8.
TEST(FleetReport, JsonLineCarriesNoControlInAnyText) {
    fleet::DeviceReport r = Upgraded();
    r.status = fleet::Status::Failed;
    const std::string hostile = "3.1\x7f\x1b]2;PWNED\x07\u202e\xc2\x9b\xff";
    for (std::string* text :
         {&r.product, &r.serial, &r.mac, &r.hardware, &r.before, &r.after, &r.error, &r.cause}) {
        *text = hostile;
    }
    const std::string line = fleet::JsonLine(r);
    EXPECT_EQ(line.find("\\u00"), std::string::npos) << line;
    EXPECT_EQ(line.find("\xe2\x80\xae"), std::string::npos) << line;  // U+202E
    // Checks every byte, read as unsigned, so UTF-8 bytes of 0x80 and above pass and only bytes
    // below 0x20 and DEL fail.
    for (unsigned char c : line) {
        EXPECT_TRUE(c >= 0x20 && c != 0x7f) << line;
    }
    nlohmann::json parsed = nlohmann::json::parse(line);
    for (const char* key :
         {"product", "serial", "mac", "hardware", "before", "after", "error", "cause"}) {
        EXPECT_EQ(parsed[key], "3.1\u2421\u241b]2;PWNED\u2407\ufffd\ufffd\ufffd") << key;
    }
}

TEST(FleetReport, RecapCountsAndExitStatus) {
    std::vector<fleet::DeviceReport> reports(5, Upgraded());
    reports[1].status = fleet::Status::Current;
    reports[2].status = fleet::Status::NoDevice;
    // Only upgraded, current and no-device so far, so the exit status is 0.
    EXPECT_EQ(fleet::ExitStatus(reports), 0);
    reports[3].status = fleet::Status::Failed;
    reports[4].status = fleet::Status::NotStarted;
    // Shows each status's count and leaves out statuses with none. 42.04 seconds is written as
    // 42.0 s.
    EXPECT_EQ(fleet::RecapLine(reports, 42.04),
              "5 devices: 1 upgraded, 1 current, 1 failed, 1 not-started, 1 no-device in 42.0 s");
    EXPECT_EQ(fleet::ExitStatus(reports), 1);
    // Cancelled alone, and password-refused alone, each give exit status 1 as well.
    for (fleet::Status status : {fleet::Status::Cancelled, fleet::Status::PasswordRefused}) {
        std::vector<fleet::DeviceReport> one(1, Upgraded());
        one[0].status = status;
        EXPECT_EQ(fleet::ExitStatus(one), 1) << fleet::StatusName(status);
    }
    // Devices not started for want of a local port, and unverified ones: what to do, once.
    std::vector<fleet::DeviceReport> ports(4, Upgraded());
    for (int i : {0, 1}) {
        ports[i].status = fleet::Status::NotStarted;
        ports[i].error = "Upgrade Failed: Can't bind HTTP socket";
    }
    // This report has no bind error, so it counts among the 3 not-started but not among the 2
    // given the advice about a free port.
    ports[2].status = fleet::Status::NotStarted;  // stopped by Ctrl-C
    ports[3].status = fleet::Status::Unverified;
    EXPECT_EQ(fleet::RecapLine(ports, 3),
              "4 devices: 1 unverified, 3 not-started in 3.0 s; 2 not started: no local port from "
              "23456 to 23556 was free (wait a minute, or lower --jobs, and run again); 1 "
              "unverified: sent the whole image, their version not read (--check reads it)");
    EXPECT_EQ(fleet::ExitStatus(ports), 1);
    std::vector<fleet::DeviceReport> check(2, Upgraded());
    check[0].status = fleet::Status::WouldUpgrade;
    check[1].status = fleet::Status::Current;
    EXPECT_EQ(fleet::ExitStatus(check), 0);
}

// The devices left to do are every status but upgraded, current and no-device; the recap names
// them in the order given, the first ten, then how many more.
TEST(FleetReport, TheRecapNamesTheDevicesLeftToDo) {
    using fleet::Status;
    const std::vector<std::pair<Status, bool>> leftToDo = {
        {Status::Upgraded, false},       {Status::Current, false},  {Status::NoDevice, false},
        {Status::WouldUpgrade, true},    {Status::Failed, true},    {Status::Unverified, true},
        {Status::PasswordRefused, true}, {Status::Cancelled, true}, {Status::NotStarted, true},
    };
    // The table must list every status exactly once, so its size equals the number of status
    // names.
    ASSERT_EQ(leftToDo.size(), std::size(fleet::kStatusNames));
    std::vector<fleet::DeviceReport> reports;
    for (const auto& [status, left] : leftToDo) {
        EXPECT_EQ(fleet::LeftToDo(status), left) << fleet::StatusName(status);
        fleet::DeviceReport r = Upgraded();
        r.device = "10.1.0." + std::to_string(reports.size() + 1);
        r.status = status;
        reports.push_back(r);
    }
    EXPECT_EQ(fleet::AttentionLine(reports),
              "6 need attention: 10.1.0.4 would-upgrade, 10.1.0.5 failed, 10.1.0.6 unverified, "
              "10.1.0.7 password-refused, 10.1.0.8 cancelled, 10.1.0.9 not-started");
    // With one device the verb is singular.
    EXPECT_EQ(fleet::AttentionLine({reports[0], reports[4]}), "1 needs attention: 10.1.0.5 failed");
    // With nothing left to do, the line is empty.
    EXPECT_EQ(fleet::AttentionLine({reports[0], reports[1], reports[2]}), "");
    std::vector<fleet::DeviceReport> many(13, reports[4]);
    // Checks only the first 38 characters of thirteen identical failures: the count and the start
    // of the list.
    EXPECT_EQ(fleet::AttentionLine(many).substr(0, 38), "13 need attention: 10.1.0.5 failed, 10");
    // Lists ten items, then "and N more" for the other three; exactly ten gets no suffix.
    EXPECT_EQ(fleet::Listed({"a", "b", "c", "d", "e", "f", "g", "h", "i", "j", "k", "l", "m"}),
              "a, b, c, d, e, f, g, h, i, j, and 3 more");
    EXPECT_EQ(fleet::Listed({"a", "b", "c", "d", "e", "f", "g", "h", "i", "j"}),
              "a, b, c, d, e, f, g, h, i, j");
}

// A check's inventory: the versions and the products read, the most frequent first, equal counts
// in text order, nothing for a device that told none, device text made safe.
TEST(FleetReport, TheInventoryTalliesVersionsAndProducts) {
    std::vector<fleet::DeviceReport> reports;
    auto add = [&reports](int count, const std::string& version, const std::string& product) {
        for (int i = 0; i < count; ++i) {
            fleet::DeviceReport r = Upgraded();
            r.status = fleet::Status::WouldUpgrade;
            r.before = version;
            r.product = product;
            reports.push_back(r);
        }
    };
    // 26 comes first. The two counts of 2 are in text order, because "3.0.9.0101" sorts before
    // "3.1.24.0710" at its third character. Products are 2 + 26 = 28 ZEB-6600.
    add(2, "3.1.24.0710", "ZEB-6600");
    add(26, "3.0.18.0411", "ZEB-6600");
    add(2, "3.0.9.0101", "ZEB-3102");
    // Its empty version and product are counted in neither tally: the versions add up to 31 of the
    // 32 reports.
    add(1, "", "");  // nothing read: a failure
    add(1, "3.1\x1b[2J", "ZEB\n-9");
    EXPECT_EQ(fleet::InventoryLines(reports),
              (std::vector<std::string>{
                  "versions: 26 × 3.0.18.0411, 2 × 3.0.9.0101, 2 × 3.1.24.0710, 1 × 3.1␛[2J",
                  "products: 28 × ZEB-6600, 2 × ZEB-3102, 1 × ZEB␊-9"}));
    // reports[30] is the device that told nothing, so on its own it gives no lines at all.
    EXPECT_TRUE(fleet::InventoryLines({reports[30]}).empty());
    std::vector<std::string> eleven;
    for (int i = 0; i < 11; ++i) {
        eleven.push_back("1.0." + std::to_string(i));
    }
    // Text order puts "1.0.10" between "1.0.1" and "1.0.2". Ten are shown, and the eleventh
    // becomes "and 1 more".
    EXPECT_EQ(fleet::Tally(eleven),
              "1 × 1.0.0, 1 × 1.0.1, 1 × 1.0.10, 1 × 1.0.2, 1 × 1.0.3, 1 × 1.0.4, 1 × 1.0.5, "
              "1 × 1.0.6, 1 × 1.0.7, 1 × 1.0.8, and 1 more");
}

}  // namespace
