// Many devices in the other builds: the two-stage build takes each device through both stages,
// as the interactive program does; the handset build reports verified false, since the version
// of a handset is not compared. One file, built into the two-stage and the handset test
// programs; each test runs where its build is.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "tests/e2e/fleet_run.h"
#include "tests/support/simulated_device.h"

namespace {

// Pairs the fleet command's result with each JSON report line it printed on standard output.
struct FleetRun {
    testsupport::ProgramResult result;
    std::vector<nlohmann::json> reports;
};

// Starts both simulated devices, runs the fleet command once against both addresses, and parses
// its report lines; `devices` must hold at least two entries.
FleetRun UpgradeTwo(SimulatedDevice devices[2], const char* first, const char* second,
                    std::vector<std::string> flags) {
    // Every device flashes in one second and gets the same extra flags, so both devices behave
    // alike.
    std::vector<std::string> base = {"--flash-seconds", "1"};
    base.insert(base.end(), flags.begin(), flags.end());
    for (int i = 0; i < 2; ++i) {
        std::vector<std::string> args = {"--address", i == 0 ? first : second};
        args.insert(args.end(), base.begin(), base.end());
        // EXPECT rather than ASSERT, so a device that fails to start does not stop the test here;
        // the later checks report it.
        EXPECT_TRUE(devices[i].Start(args));
    }
    FleetRun run;
    // `--yes` runs without prompting and `--json` prints one report per device; the command gets
    // 45 s before it is killed.
    run.result = RunFleetCommand({"--yes", "--json", first, second}, WithTimeout(45000));
    for (const std::string& line : LinesStartingWith(run.result.out, "{")) {
        // With exceptions off, a malformed line does not throw; it becomes a discarded value and
        // still counts among the reports.
        run.reports.push_back(nlohmann::json::parse(line, nullptr, false));
    }
    return run;
}

}  // namespace

#if defined(ZEB_FLEET_TWO_STAGE)
TEST(FleetTwoStage, EachDeviceGoesThroughBothStages) {
    SimulatedDevice devices[2];
    FleetRun run = UpgradeTwo(devices, "127.0.1.60", "127.0.1.61", {});
    EXPECT_EQ(run.result.status, 0) << run.result.out << run.result.err;
    ASSERT_EQ(run.reports.size(), 2u) << run.result.out << run.result.err;
    // Both devices end at the default image's version, with that version compared and found to
    // match.
    for (const nlohmann::json& report : run.reports) {
        EXPECT_EQ(report["status"], "upgraded") << report.dump();
        EXPECT_EQ(report["after"], ZEB_DEFAULT_IMAGE_VERSION) << report.dump();
        EXPECT_EQ(report["verified"], true) << report.dump();
    }
    for (SimulatedDevice& device : devices) {
        const std::string log = device.Log();
        // `find` gives the first place each image's hash appears in the log, so the transition
        // image must have been fetched before the target image.
        const auto transition = log.find("sha256=" + Sha256OfFile(ZEB_E2E_TRANSITION_IMAGE));
        const auto target = log.find("sha256=" + Sha256OfFile(ZEB_TEST_TARGET_IMAGE));
        ASSERT_NE(transition, std::string::npos) << log;
        ASSERT_NE(target, std::string::npos) << log;
        EXPECT_LT(transition, target) << log;
    }
    // Both stages show in the progress lines.
    EXPECT_THAT(run.result.err, ::testing::HasSubstr("127.0.1.60: transfer (Transition)"));
    EXPECT_THAT(run.result.err, ::testing::HasSubstr("127.0.1.60: transfer (Target)"));
}
#endif

#if defined(ZEB_FLEET_HANDSET)
TEST(FleetHandset, AHandsetIsUpgradedWithoutTheVersionCompared) {
    SimulatedDevice devices[2];
    // The handset reports a version that matches no image; it must still count as upgraded.
    FleetRun run =
        UpgradeTwo(devices, "127.0.1.62", "127.0.1.63", {"--after-flash-version", "HS-build-77"});
    EXPECT_EQ(run.result.status, 0) << run.result.out << run.result.err;
    ASSERT_EQ(run.reports.size(), 2u) << run.result.out << run.result.err;
    for (const nlohmann::json& report : run.reports) {
        EXPECT_EQ(report["status"], "upgraded") << report.dump();
        // `after` is whatever the device reported, and `verified` is false because a handset's
        // version is not compared.
        EXPECT_EQ(report["after"], "HS-build-77") << report.dump();
        EXPECT_EQ(report["verified"], false) << report.dump();
    }
    for (SimulatedDevice& device : devices) {
        // The handset image is what each device fetched.
        EXPECT_EQ(device.LogValue("fetch complete", "sha256"), Sha256OfFile(ZEB_E2E_HANDSET_IMAGE));
    }
}
#endif
