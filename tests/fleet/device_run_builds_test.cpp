// The device child in the two-stage build (each stage's steps, named by stage) and in the handset
// build (whose version the program does not compare: not verified).
#include <gtest/gtest.h>

#include <string>

#include "tests/fleet/device_child_run.h"
#include "tests/support/simulated_device.h"

using nlohmann::json;

namespace {

// "step/stage" at each change of either.
std::string StepsWithStages(const ChildRun& run) {
    std::string steps;
    std::string last;
    for (const json& e : run.events) {
        if (e.value("event", "") != "step") {
            continue;
        }
        std::string step = e.value("step", "") + "/" + e.value("stage", "");
        if (step != last) {
            steps += (steps.empty() ? "" : " ") + step;
            last = step;
        }
    }
    return steps;
}

#if defined(ZEB_FLEET_TWO_STAGE)

TEST(DeviceChildTwoStage, TakesTheDeviceThroughBothStages) {
    SimulatedDevice device;
    ASSERT_TRUE(device.Start(DeviceArgs("127.0.3.40", {})));

    ChildRun run = RunChild(Job("127.0.3.40"), Go);

    ASSERT_FALSE(run.timedOut) << run.Lines();
    EXPECT_EQ(run.exitCode, 0) << run.Lines();
    EXPECT_EQ(StepsWithStages(run),
              "status/ fetch/Transition transfer/Transition flashing/Transition verify/Transition "
              "fetch/Target transfer/Target flashing/Target verify/Target");
    int finalCounts = 0;  // a transfer told at 100 % before each stage's flashing
    for (std::size_t i = 1; i < run.events.size(); ++i) {
        finalCounts += run.events[i].value("step", "") == "flashing" &&
                       run.events[i - 1].value("step", "") == "transfer" &&
                       run.events[i - 1].value("percent", 0) == 100;
    }
    EXPECT_EQ(finalCounts, 2) << run.Lines();
    json result = run.Result();
    EXPECT_EQ(result.value("status", ""), "upgraded") << run.Lines();
    EXPECT_EQ(result.value("before", ""), "3.0.18.0411");
    EXPECT_EQ(result.value("after", ""), "3.1.24.0710");
    EXPECT_EQ(result.value("verified", false), true);
}

#elif defined(ZEB_FLEET_HANDSET)

TEST(DeviceChildHandset, UpgradedButNotVerified) {
    SimulatedDevice device;
    ASSERT_TRUE(device.Start(DeviceArgs("127.0.3.41", {"--after-flash-version", "HS-build-77"})));

    ChildRun run = RunChild(Job("127.0.3.41"), Go);

    ASSERT_FALSE(run.timedOut) << run.Lines();
    EXPECT_EQ(run.exitCode, 0) << run.Lines();
    EXPECT_EQ(StepsWithStages(run),
              "status/ fetch/Target transfer/Target flashing/Target verify/Target");
    json result = run.Result();
    EXPECT_EQ(result.value("status", ""), "upgraded") << run.Lines();
    EXPECT_EQ(result.value("after", ""), "HS-build-77");
    EXPECT_EQ(result.value("verified", true), false);
}

#endif

}  // namespace
