// The devices of an unattended run: what each DEVICE text names, the lists, and the order.
#include <gtest/gtest.h>

#include <sstream>

#include "app/fleet/targets.h"

namespace {

using fleet::Target;

// Writes each target as its dotted address, adding " probed" for one taken from a range or block,
// so one string compares both the address and how it is run.
std::vector<std::string> Dotted(const std::vector<Target>& targets) {
    std::vector<std::string> out;
    for (const Target& t : targets) {
        out.push_back(fleet::DottedText(t.address) + (t.probed ? " probed" : ""));
    }
    return out;
}

// Trace of block sizes: a /24 holds 256 addresses, less network and broadcast gives 254. A /20
// gives 4096 - 2 = 4094, ending at 10.1.15.254. A /30 gives 4 - 2 = 2. A range a-b includes both
// ends and counts on the last octet only.
TEST(FleetTargets, EachFormNamesItsAddresses) {
    struct Case {
        const char* text;
        std::size_t count;
        const char* first;
        const char* last;
    };
    const Case cases[] = {
        {"10.1.0.5", 1, "10.1.0.5", "10.1.0.5"},
        {"10.1.0.10-12", 3, "10.1.0.10 probed", "10.1.0.12 probed"},
        {"10.1.0.7-7", 1, "10.1.0.7 probed", "10.1.0.7 probed"},
        // Network and broadcast addresses are left out of a block.
        {"10.1.0.0/24", 254, "10.1.0.1 probed", "10.1.0.254 probed"},
        {"10.1.0.0/20", 4094, "10.1.0.1 probed", "10.1.15.254 probed"},
        {"10.1.0.8/30", 2, "10.1.0.9 probed", "10.1.0.10 probed"},
        // A /31 and a /32 have neither.
        {"10.1.0.8/31", 2, "10.1.0.8 probed", "10.1.0.9 probed"},
        {"10.1.0.8/32", 1, "10.1.0.8 probed", "10.1.0.8 probed"},
    };
    for (const Case& c : cases) {
        std::vector<Target> targets;
        std::string error;
        ASSERT_TRUE(fleet::ParseDeviceText(c.text, &targets, &error)) << c.text << ": " << error;
        auto dotted = Dotted(targets);
        ASSERT_EQ(dotted.size(), c.count) << c.text;
        EXPECT_EQ(dotted.front(), c.first) << c.text;
        EXPECT_EQ(dotted.back(), c.last) << c.text;
    }
}

TEST(FleetTargets, WrongTextsAreRefusedWithTheText) {
    // Refused: too few octets, an octet over 255 or with a leading zero, a trailing dot, letters,
    // a leading space or plus, a range that runs backwards, ends past 255 or has no end, a block
    // larger than allowed, one with bits set past its prefix, a missing or over-32 prefix, and
    // addresses in 0.x, 224.x and 255.255.255.255.
    const char* const wrong[] = {"10.1.0",
                                 "10.1.0.256",
                                 "10.1.0.05",
                                 "10.1.0.5.",
                                 "a.b.c.d",
                                 " 10.1.0.5",
                                 "10.1.0.40-10",
                                 "10.1.0.10-256",
                                 "10.1.0.10-",
                                 "10.1.0.0/19",
                                 "10.1.0.1/24",
                                 "10.1.0.0/",
                                 "10.1.0.0/33",
                                 "0.0.0.1",
                                 "224.0.0.1",
                                 "255.255.255.255",
                                 "",
                                 "+10.1.0.5"};
    for (const char* text : wrong) {
        std::vector<Target> targets;
        std::string error;
        EXPECT_FALSE(fleet::ParseDeviceText(text, &targets, &error)) << text;
        // The refused text appears in the error between single quotes. Targets was empty before
        // and must stay empty.
        EXPECT_NE(error.find(std::string("'") + text + "'"), std::string::npos) << error;
        EXPECT_TRUE(targets.empty()) << text;
    }
    std::vector<Target> targets;
    std::string error;
    fleet::ParseDeviceText("10.1.0.0/19", &targets, &error);
    EXPECT_NE(error.find("8192"), std::string::npos) << error;
    fleet::ParseDeviceText("10.1.0.1/24", &targets, &error);
    EXPECT_NE(error.find("10.1.0.0/24"), std::string::npos) << error;
}

TEST(FleetTargets, ListsTakeCommentsAndBlanksAndNameTheWrongLine) {
    // A list accepts whole-line and trailing # comments, blank lines, leading spaces and tabs, and
    // CRLF endings.
    std::istringstream list(
        "# devices of the office\n"
        "\n"
        "  10.1.0.5   # the front desk\n"
        "10.1.0.6\r\n"
        "\t10.1.0.8-9\n");
    std::vector<Target> targets;
    std::string error;
    ASSERT_TRUE(fleet::ReadDeviceList(list, "office.txt", &targets, &error)) << error;
    EXPECT_EQ(Dotted(targets), (std::vector<std::string>{"10.1.0.5", "10.1.0.6", "10.1.0.8 probed",
                                                         "10.1.0.9 probed"}));

    std::istringstream wrong("10.1.0.5\n\n10.1.0.x\n");
    EXPECT_FALSE(fleet::ReadDeviceList(wrong, "office.txt", &targets, &error));
    EXPECT_EQ(error.rfind("office.txt:3: '10.1.0.x'", 0), 0u) << error;
}

// Trace: .9 is listed twice and kept once in first place. The range .4-6 and the /31 (.4 and .5)
// add .4, .5 and .6 in range order. The .5 also listed alone is no longer probed, since a listed
// address must answer.
TEST(FleetTargets, DuplicatesKeepTheirFirstPlaceAndAListedAddressMustAnswer) {
    std::vector<Target> targets;
    std::string error;
    for (const char* text : {"10.1.0.9", "10.1.0.4-6", "10.1.0.5", "10.1.0.9", "10.1.0.4/31"}) {
        ASSERT_TRUE(fleet::ParseDeviceText(text, &targets, &error)) << error;
    }
    fleet::RemoveDuplicates(&targets);
    EXPECT_EQ(Dotted(targets), (std::vector<std::string>{"10.1.0.9", "10.1.0.4 probed", "10.1.0.5",
                                                         "10.1.0.6 probed"}));
}

}  // namespace
