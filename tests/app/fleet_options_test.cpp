// The command line of an unattended run: which arguments ask for it, each option's values and
// limits, and errors that never repeat a value.
#include <gtest/gtest.h>

#include <vector>

#include "app/fleet/options.h"

namespace {

struct Parsed {
    bool ok;
    fleet::Options options;
    std::string error;
};

Parsed Parse(std::vector<const char*> args) {
    args.insert(args.begin(), "zebupgrade");
    Parsed p;
    p.ok = fleet::ParseOptions(static_cast<int>(args.size()), args.data(), &p.options, &p.error);
    return p;
}

// Uses the same argv[0] convention as Parse, but only asks whether the arguments call for the
// unattended run instead of the interactive program.
bool Wants(std::vector<const char*> args) {
    args.insert(args.begin(), "zebupgrade");
    return fleet::WantsFleet(static_cast<int>(args.size()), args.data());
}

TEST(FleetOptions, OnlyTheInteractiveArgumentsKeepTheInteractiveProgram) {
    EXPECT_FALSE(Wants({}));
    // --trace takes the next argument as its value, so "/tmp/t" is not read as a device here. With
    // only --help left, the interactive program keeps the run.
    EXPECT_FALSE(Wants({"--trace", "/tmp/t", "--help"}));
    EXPECT_FALSE(Wants({"--trace=/tmp/t", "--version"}));
    EXPECT_FALSE(Wants({"--bogus", "-h"}));
    EXPECT_TRUE(Wants({"10.1.0.5"}));
    EXPECT_TRUE(Wants({"--trace", "/tmp/t", "10.1.0.5"}));
    EXPECT_TRUE(Wants({"--devices", "list"}));
    EXPECT_TRUE(Wants({"--check"}));
    EXPECT_TRUE(Wants({"--yes"}));
    EXPECT_TRUE(Wants({"--jobs=4"}));
    EXPECT_TRUE(Wants({"--bogus", "10.1.0.5"}));
}

TEST(FleetOptions, EveryOptionAndItsDefaults) {
    Parsed defaults = Parse({"10.1.0.5"});
    ASSERT_TRUE(defaults.ok) << defaults.error;
    EXPECT_EQ(defaults.options.mode, fleet::Mode::Upgrade);
    EXPECT_EQ(defaults.options.jobs, 8);
    EXPECT_EQ(defaults.options.user, "admin");
    EXPECT_EQ(defaults.options.fetchTimeoutSeconds, 120);
    EXPECT_EQ(defaults.options.timeoutSeconds, 120);
    EXPECT_EQ(defaults.options.connectTimeoutSeconds, 5);
    // With no --local-address given, the packed address stays 0.
    EXPECT_EQ(defaults.options.localAddress, 0u);
    EXPECT_FALSE(defaults.options.yes || defaults.options.force || defaults.options.json);

    // Mixes the "--name value" and "--name=value" forms. After "--", every argument is a device,
    // even one that starts with dashes, such as "--odd".
    Parsed p = Parse({"--check",
                      "--yes",
                      "--force",
                      "--json",
                      "--user",
                      "root",
                      "--password-file=/tmp/p",
                      "--jobs",
                      "1000",
                      "--canary",
                      "2",
                      "--max-failures=3",
                      "--local-address",
                      "10.1.0.1",
                      "--fetch-timeout",
                      "5",
                      "--timeout=7",
                      "--connect-timeout",
                      "2",
                      "--trace",
                      "/tmp/t",
                      "--devices",
                      "-",
                      "10.1.0.5",
                      "--devices=list",
                      "--",
                      "--odd"});
    ASSERT_TRUE(p.ok) << p.error;
    const fleet::Options& o = p.options;
    EXPECT_EQ(o.mode, fleet::Mode::Check);
    EXPECT_TRUE(o.yes && o.force && o.json);
    EXPECT_EQ(o.user, "root");
    EXPECT_EQ(o.passwordFile, "/tmp/p");
    EXPECT_EQ(o.jobs, 1000);
    EXPECT_EQ(o.canary, 2);
    EXPECT_EQ(o.maxFailures, 3);
    // The dotted address is packed with its first part highest: 10<<24 | 1<<16 | 0<<8 | 1 =
    // 0x0a010001.
    EXPECT_EQ(o.localAddress, 0x0a010001u);
    EXPECT_EQ(o.fetchTimeoutSeconds, 5);
    EXPECT_EQ(o.timeoutSeconds, 7);
    EXPECT_EQ(o.connectTimeoutSeconds, 2);
    EXPECT_EQ(o.traceFile, "/tmp/t");
    ASSERT_EQ(o.sources.size(), 4u);
    EXPECT_TRUE(o.sources[0].list && o.sources[0].text == "-");
    EXPECT_TRUE(!o.sources[1].list && o.sources[1].text == "10.1.0.5");
    EXPECT_TRUE(o.sources[2].list && o.sources[2].text == "list");
    EXPECT_TRUE(!o.sources[3].list && o.sources[3].text == "--odd");
}

// --retry is a source of devices among the others; every other option is a setting kept as
// given, for the command the recap gives to run the run's devices left to do again.
TEST(FleetOptions, RetryIsASourceAndTheOtherOptionsAreKeptAsGiven) {
    Parsed p = Parse({"--yes", "--retry", "run1.json", "10.1.0.5", "--jobs=4", "--no-progress",
                      "--devices", "list", "--retry=-", "--trace", "/tmp/t"});
    ASSERT_TRUE(p.ok) << p.error;
    const fleet::Options& o = p.options;
    EXPECT_TRUE(o.noProgress);
    EXPECT_EQ(o.program, "zebupgrade");
    ASSERT_EQ(o.sources.size(), 4u);
    EXPECT_TRUE(o.sources[0].report && o.sources[0].text == "run1.json");
    EXPECT_TRUE(!o.sources[1].report && !o.sources[1].list);
    EXPECT_TRUE(!o.sources[2].report && o.sources[2].list);
    EXPECT_TRUE(o.sources[3].report && o.sources[3].text == "-");
    // Rebuilds each setting as "--name=value", or as the bare name when its optional value is
    // empty, so the order and spelling can be compared in one check.
    std::vector<std::string> settings;
    for (const fleet::Options::Setting& s : o.settings) {
        settings.push_back(s.name + (s.value ? "=" + *s.value : ""));
    }
    // Only settings appear, in the order given: --retry, --devices and the bare device are sources
    // and are left out. "--trace /tmp/t" was given as two arguments and comes back joined by "=".
    EXPECT_EQ(settings,
              (std::vector<std::string>{"--yes", "--jobs=4", "--no-progress", "--trace=/tmp/t"}));
    EXPECT_TRUE(Wants({"--retry", "run1.json"}));
    // An empty --retry value is refused, not taken as a report to read.
    EXPECT_FALSE(Parse({"--retry", ""}).ok);
}

// One character longer than a device can be sent.
const std::string kLongUser(127, 'u');
// Points into kLongUser, which is defined just above in this file and so is constructed before
// this pointer is taken. The pointer stays valid for as long as that string lives.
const char* const kUserOf127 = kLongUser.c_str();

TEST(FleetOptions, WrongValuesAreUsageErrors) {
    struct Case {
        std::vector<const char*> args;
        const char* error;
    };
    // Each expected error is matched as a substring of p.error. A short prefix such as "--jobs
    // needs" therefore covers every --jobs failure, whatever its full wording.
    const Case cases[] = {
        {{"--yes"}, "no DEVICE given"},
        {{"10.1.0.5", "--jobs", "0"}, "--jobs needs a number from 1 to 1000"},
        {{"10.1.0.5", "--jobs", "1001"}, "--jobs needs a number from 1 to 1000"},
        {{"10.1.0.5", "--jobs", "8x"}, "--jobs needs"},
        {{"10.1.0.5", "--jobs"}, "--jobs needs"},
        {{"10.1.0.5", "--max-failures", "0"}, "--max-failures needs"},
        {{"10.1.0.5", "--timeout", "0"}, "--timeout needs"},
        {{"10.1.0.5", "--fetch-timeout", "-1"}, "--fetch-timeout needs"},
        {{"10.1.0.5", "--connect-timeout", "0"}, "--connect-timeout needs"},
        {{"10.1.0.5", "--local-address", "10.1.0"}, "--local-address needs"},
        {{"10.1.0.5", "--yes=1"}, "--yes takes no value"},
        {{"10.1.0.5", "--user", ""}, "--user needs"},
        {{"10.1.0.5", "--user", kUserOf127}, "--user needs a user name of at most 126 characters"},
        {{"10.1.0.5", "--jobz", "3"}, "unknown option '--jobz'"},
    };
    for (const Case& c : cases) {
        Parsed p = Parse(c.args);
        EXPECT_FALSE(p.ok) << c.error;
        EXPECT_NE(p.error.find(c.error), std::string::npos) << p.error;
    }
}

TEST(FleetOptions, AnUnknownOptionIsNamedWithoutItsValue) {
    // The value after "=" is cut from the unknown option's name, so p.error is exactly the name
    // and nothing more.
    Parsed p = Parse({"10.1.0.5", "--password=hunter2secret"});
    EXPECT_FALSE(p.ok);
    EXPECT_EQ(p.error, "unknown option '--password'");
    // Even known options given a bad value produce errors that do not repeat that value.
    p = Parse({"10.1.0.5", "--user=hunter2secret", "--jobs=hunter2secret"});
    EXPECT_FALSE(p.ok);
    EXPECT_EQ(p.error.find("hunter2secret"), std::string::npos) << p.error;
}

TEST(FleetOptions, HelpAndVersionWinOverTheRest) {
    Parsed p = Parse({"10.1.0.5", "--help", "--jobs", "0"});
    EXPECT_TRUE(p.ok && p.options.help);
    p = Parse({"--version"});
    EXPECT_TRUE(p.ok && p.options.version);
}

}  // namespace
