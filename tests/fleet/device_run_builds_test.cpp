// The device child in the two-stage build (each stage's steps, named by stage) and in the handset
// build (whose version the program does not compare: not verified).
#include <gtest/gtest.h>

#include <string>

#include "tests/fleet/device_child_run.h"
#include "tests/support/simulated_device.h"

namespace {

// "step/stage" at each change of either.
std::string StepsWithStages(const ChildRun& run) {
    static const char* const kSteps[] = {"status", "fetch", "transfer", "flashing", "verify"};
    std::string steps;
    std::string last;
    for (const fleet::FromDevice& m : run.messages) {
        auto progress = ProgressOf(m);
        if (!progress) {
            continue;
        }
        std::string step = std::string(kSteps[static_cast<int>(progress->step)]) + "/" +
                           fleet::StageName(progress->stage);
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
    std::optional<fleet::message::Progress> before;  // the step told last
    for (const auto& message : run.messages) {
        auto now = ProgressOf(message);
        if (!now) {
            continue;  // the port given back after the last transfer comes between
        }
        finalCounts += before && now->step == fleet::Step::Flashing &&
                       before->step == fleet::Step::Transfer && before->percent == 100;
        before = now;
    }
    EXPECT_EQ(finalCounts, 2) << run.Lines();
    fleet::DeviceReport result = run.Result();
    EXPECT_EQ(result.status, fleet::Status::Upgraded) << run.Lines();
    EXPECT_EQ(result.before, "3.0.18.0411");
    EXPECT_EQ(result.after, "3.1.24.0710");
    EXPECT_EQ(result.verified, true);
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
    fleet::DeviceReport result = run.Result();
    EXPECT_EQ(result.status, fleet::Status::Upgraded) << run.Lines();
    EXPECT_EQ(result.after, "HS-build-77");
    EXPECT_EQ(result.verified, false);
}

#endif

}  // namespace
