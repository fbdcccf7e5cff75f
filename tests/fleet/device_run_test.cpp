// One device's child of an unattended run, against the simulator: RunDeviceChild in a forked
// child, its messages read from the pipe and answered as the parent would.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/testing/test_seams.h"
#include "tests/fleet/device_child_run.h"
#include "tests/support/simulated_device.h"

namespace message = fleet::message;
using ::testing::HasSubstr;
using ::testing::Not;

namespace {

// The build's default image version; the Current cases give it to the simulator so the device
// already reports what the program would install, and the full upgrade expects it as the version
// after flashing.
constexpr const char* kTargetVersion = ZEB_DEFAULT_IMAGE_VERSION;

// The full upgrade: every step in order, the identity, one result as the last line, the exact
// image on the device, and a trace whose every line names the device and never the password.
TEST(DeviceChild, UpgradesThroughTheProgramsOwnSequence) {
    SimulatedDevice device;
    // The simulator demands this password and the job below already knows it, so the child never
    // has to ask the parent; hence the check that no PasswordWanted message came.
    ASSERT_TRUE(device.Start(DeviceArgs("127.0.3.2", {"--password", "s3cret"})));
    // The trace file is removed first so that lines left by an earlier run cannot pass or fail the
    // per-line checks at the end.
    std::string trace = ::testing::TempDir() + "device_child_trace.log";
    ::unlink(trace.c_str());
    fleet::DeviceJob job = Job("127.0.3.2");
    job.passwordKnown = true;
    job.password = "s3cret";
    job.tracePath = trace;

    // Go answers only the Ready message with a go; every other message is read and left
    // unanswered.
    ChildRun run = RunChild(job, Go);

    ASSERT_FALSE(run.timedOut) << run.Lines();
    EXPECT_EQ(run.exitCode, 0) << run.Lines();
    // Steps names each change of step once, so many progress lines of one step count as one word.
    EXPECT_EQ(run.Steps(), "status fetch transfer flashing verify") << run.Lines();
    int results = 0;
    int transferEvents = 0;
    int lastPercent = 0;
    // Counts result messages and checks that transfer progress never goes down and never passes
    // 100: a run telling 0, 37, 100 passes, while 60 followed by 40 fails the EXPECT_GE.
    for (const fleet::FromDevice& m : run.messages) {
        results += std::holds_alternative<message::Result>(m);
        if (auto progress = ProgressOf(m); progress && progress->step == fleet::Step::Transfer) {
            ++transferEvents;
            EXPECT_GE(progress->percent, lastPercent);
            EXPECT_LE(progress->percent, 100);
            lastPercent = progress->percent;
            EXPECT_EQ(progress->stage, fleet::Stage::Target);
        }
    }
    // Exactly one result, not one per stage or per retry.
    EXPECT_EQ(results, 1);
    EXPECT_GT(transferEvents, 0);
    EXPECT_EQ(lastPercent, 100);  // the whole image, told before flashing
    EXPECT_FALSE(run.Has<message::PasswordWanted>());
    EXPECT_TRUE(run.Has<message::Identity>());
    EXPECT_TRUE(run.Has<message::Ready>());
    ASSERT_TRUE(run.EndsWithResult());
    fleet::DeviceReport result = run.Result();
    EXPECT_EQ(result.status, fleet::Status::Upgraded);
    EXPECT_EQ(result.verified, true);
    EXPECT_EQ(result.local, "127.0.0.1");
    EXPECT_EQ(result.before, "3.0.18.0411");
    EXPECT_EQ(result.after, kTargetVersion);
    EXPECT_EQ(result.product, "ZEB-6600");
    EXPECT_EQ(result.serial, "ZEB0012345");
    EXPECT_EQ(result.error, "");
    // The simulator logs the sha256 of what it fetched; equality with the image file's hash shows
    // the whole image arrived byte for byte.
    EXPECT_EQ(device.LogValue("fetch complete", "sha256"), Sha256OfFile(ZEB_TEST_TARGET_IMAGE));
    // The upgrade command pointed the device at a TFTP server on the job's local address.
    EXPECT_THAT(device.Log(), HasSubstr("upgrade tftp://127.0.0.1:"));

    std::string traced = ReadWholeFile(trace);
    EXPECT_THAT(traced, HasSubstr("HTTP "));
    // The password the job carried must not appear anywhere in the trace.
    EXPECT_THAT(traced, Not(HasSubstr("s3cret")));
    std::size_t lines = 0;
    // Walks the trace line by line; each line must begin with the 10 characters of the device
    // address and a space. A last line without a newline gives npos, so begin jumps to the end and
    // the loop stops after checking it.
    for (std::size_t begin = 0; begin < traced.size();) {
        std::size_t end = traced.find('\n', begin);
        EXPECT_EQ(traced.compare(begin, 10, "127.0.3.2 "), 0) << traced.substr(begin, end - begin);
        begin = end == std::string::npos ? traced.size() : end + 1;
        ++lines;
    }
    // More than ten lines, so the per-line check above cannot pass on a nearly empty trace.
    EXPECT_GT(lines, 10u);
}

// The child's own decisions, one device each.
struct DecisionCase {
    const char* name;
    const char* address;
    std::vector<std::string> deviceFlags;
    std::function<void(fleet::DeviceJob&)> setUp;
    Answer answer;
    fleet::Status status;
    const char* error;           // exact
    // HasSubstr with an empty string matches any cause, so cases with "" here do not check the
    // cause at all.
    const char* cause;           // a part of it
    bool upgradeCommandReached;  // the simulator logged the upgrade command
    // Passed to RunChild; 16 matches its default, and only the cancel case uses 1 so its stalled
    // transfer lasts long enough in real time.
    std::uint32_t timeScale = 16;
    // Runs only in the forked child, so a seam set here does not change the test process or the
    // cases after it.
    void (*childSetUp)() = nullptr;  // in the child, before RunDeviceChild
};

// Lets gtest print a failing parameter by its name.
std::ostream& operator<<(std::ostream& out, const DecisionCase& c) {
    return out << c.name;
}

class DeviceChildDecision : public ::testing::TestWithParam<DecisionCase> {};

TEST_P(DeviceChildDecision, EndsAsDecidedAndSendsOnlyWhatItShould) {
    const DecisionCase& c = GetParam();
    SimulatedDevice device;
    // Each case has its own loopback address, so the simulators of different cases do not answer
    // each other's requests.
    ASSERT_TRUE(device.Start(DeviceArgs(c.address, c.deviceFlags)));
    fleet::DeviceJob job = Job(c.address);
    if (c.setUp) {
        c.setUp(job);
    }

    ChildRun run = RunChild(job, c.answer, c.timeScale, 60000, c.childSetUp);

    ASSERT_FALSE(run.timedOut) << run.Lines();
    EXPECT_TRUE(run.EndsWithResult()) << run.Lines();
    fleet::DeviceReport result = run.Result();
    EXPECT_EQ(result.status, c.status) << run.Lines();
    EXPECT_EQ(result.error, c.error) << run.Lines();
    EXPECT_THAT(result.cause, HasSubstr(c.cause)) << run.Lines();
    // Exit code 0 only for Upgraded, Current and WouldUpgrade; every other status, including
    // Cancelled and NotStarted, must end the child with 1.
    const fleet::Status status = c.status;
    EXPECT_EQ(run.exitCode, status == fleet::Status::Upgraded || status == fleet::Status::Current ||
                                    status == fleet::Status::WouldUpgrade
                                ? 0
                                : 1);
    const std::string log = device.Log();
    EXPECT_EQ(log.find("upgrade tftp://") != std::string::npos, c.upgradeCommandReached) << log;
    // After the password was refused (the program answers a fresh challenge once by itself),
    // nothing more reached the device.
    std::size_t refused = log.rfind("auth=bad");
    // With no refusal in the log there is nothing after it to check.
    if (refused != std::string::npos) {
        EXPECT_THAT(log.substr(refused), Not(HasSubstr("request "))) << log;
    }
}

// In Check mode the child reports WouldUpgrade or Current instead of upgrading, so the upgrade
// command is never reached.
void CheckOnly(fleet::DeviceJob& job) {
    job.mode = fleet::Mode::Check;
}

bool IsReady(const fleet::FromDevice& m) {
    return std::holds_alternative<message::Ready>(m);
}

bool WantsPassword(const fleet::FromDevice& m) {
    return std::holds_alternative<message::PasswordWanted>(m);
}

// Answers Ready with Stop instead of Go, so the child must end having sent only status requests.
void Stop(const fleet::FromDevice& m, int* control, pid_t) {
    if (IsReady(m)) {
        Send(*control, message::Stop{});
    }
}

// Closing the pipe and storing -1 tells RunChild not to write to it again; the child sees its
// parent gone before any go.
void HangUp(const fleet::FromDevice& m, int* control, pid_t) {
    if (IsReady(m)) {
        ::close(*control);
        *control = -1;
    }
}

// The password request and Ready are different messages, so passing every message on to Go still
// says go once the device is ready.
void GiveThePassword(const fleet::FromDevice& m, int* control, pid_t child) {
    if (WantsPassword(m)) {
        Send(*control, message::PasswordAnswer{"pw0rd"});
    }
    Go(m, control, child);
}

// An empty answer to the password request; this answer never says go.
void GiveNoPassword(const fleet::FromDevice& m, int* control, pid_t) {
    if (WantsPassword(m)) {
        Send(*control, message::PasswordAnswer{});
    }
}

// Sends SIGTERM at Ready; the expected cause names the signal and that the fetch was not yet
// ordered.
void Terminate(const fleet::FromDevice& m, int*, pid_t child) {
    if (IsReady(m)) {
        ::kill(child, SIGTERM);
    }
}

// Cancel once, at the first progress of the transfer, as the parent does: later progress lines
// may still be in the pipe when the child has ended.
Answer CancelDuringTheTransfer() {
    // The init-captured flag lives in each lambda made here, so each Answer cancels once; percent
    // above 0 waits until some of the image has actually moved.
    return [cancelled = false](const fleet::FromDevice& m, int* control, pid_t child) mutable {
        Go(m, control, child);
        if (auto progress = ProgressOf(m); !cancelled && progress &&
                                           progress->step == fleet::Step::Transfer &&
                                           progress->percent > 0) {
            Send(*control, message::Cancel{});
            cancelled = true;
        }
    };
}

// Rows give the fields in declaration order; timeScale and childSetUp keep their defaults unless a
// row names them, and each row's name becomes the test's name, so it must be a valid gtest
// identifier.
INSTANTIATE_TEST_SUITE_P(
    Table, DeviceChildDecision,
    ::testing::Values(
        DecisionCase{"Current",
                     "127.0.3.3",
                     {"--version", kTargetVersion},
                     nullptr,
                     Go,
                     fleet::Status::Current,
                     "",
                     "",
                     false},
        DecisionCase{"CurrentButForced",
                     "127.0.3.4",
                     {"--version", kTargetVersion},
                     [](fleet::DeviceJob& job) { job.force = true; },
                     Go,
                     fleet::Status::Upgraded,
                     "",
                     "",
                     true},
        DecisionCase{"CheckOfAnOlderDevice",
                     "127.0.3.5",
                     {},
                     CheckOnly,
                     Go,
                     fleet::Status::WouldUpgrade,
                     "",
                     "",
                     false},
        DecisionCase{"CheckOfACurrentDevice",
                     "127.0.3.6",
                     {"--version", kTargetVersion},
                     CheckOnly,
                     Go,
                     fleet::Status::Current,
                     "",
                     "",
                     false},
        DecisionCase{"PasswordAskedOfTheParent",
                     "127.0.3.7",
                     {"--password", "pw0rd"},
                     nullptr,
                     GiveThePassword,
                     fleet::Status::Upgraded,
                     "",
                     "",
                     true},
        DecisionCase{"AnotherUserName",
                     "127.0.3.25",
                     {"--password", "pw", "--user", "operator"},
                     [](fleet::DeviceJob& job) {
                         // A check under another user name with the right password: WouldUpgrade
                         // shows the login worked without anything being flashed.
                         job.mode = fleet::Mode::Check;
                         job.user = "operator";
                         job.passwordKnown = true;
                         job.password = "pw";
                     },
                     Go,
                     fleet::Status::WouldUpgrade,
                     "",
                     "",
                     false},
        DecisionCase{"PasswordRefusedInACheck",
                     "127.0.3.8",
                     {"--password", "right"},
                     [](fleet::DeviceJob& job) {
                         // In a check a refused password is its own status, PasswordRefused, while
                         // the same refusal in an upgrade below ends as Failed.
                         job.mode = fleet::Mode::Check;
                         job.passwordKnown = true;
                         job.password = "wrong";
                     },
                     Go,
                     fleet::Status::PasswordRefused,
                     "Password refused",
                     "the device refused the password",
                     false},
        DecisionCase{"PasswordRefusedInAnUpgrade",
                     "127.0.3.9",
                     {"--password", "right"},
                     [](fleet::DeviceJob& job) {
                         // Same wrong password as the check above, but in upgrade mode.
                         job.passwordKnown = true;
                         job.password = "wrong";
                     },
                     Go,
                     fleet::Status::Failed,
                     "Password refused",
                     "the device refused the password",
                     false},
        DecisionCase{"NoPasswordGiven",
                     "127.0.3.16",
                     {"--password", "pw0rd"},
                     nullptr,
                     GiveNoPassword,
                     fleet::Status::Failed,
                     "No password given",
                     "the device asks for a password and none was given",
                     false},
        DecisionCase{"StoppedAtReady",
                     "127.0.3.10",
                     {},
                     nullptr,
                     Stop,
                     fleet::Status::NotStarted,
                     "",
                     "nothing but status requests",
                     false},
        DecisionCase{"ParentGoneBeforeGo",
                     "127.0.3.11",
                     {},
                     nullptr,
                     HangUp,
                     fleet::Status::NotStarted,
                     "",
                     "nothing but status requests",
                     false},
        DecisionCase{"TerminatedAtReady",
                     "127.0.3.17",
                     {},
                     nullptr,
                     Terminate,
                     fleet::Status::NotStarted,
                     "",
                     "ended by SIGTERM; the device had not been told to fetch the firmware",
                     false},
        DecisionCase{"StartUpFails",
                     "127.0.3.19",
                     {},
                     nullptr,
                     Go,
                     fleet::Status::Failed,
                     "Upgrade Failed: Winsock init error",
                     "",
                     false,
                     16,
                     [] { platform::testing::SetNetworkingFails(true); }},
        DecisionCase{"TraceFileCannotBeOpened",
                     "127.0.3.18",
                     {},
                     [](fleet::DeviceJob& job) { job.tracePath = "/nonexistent/zeb/trace.log"; },
                     Go,
                     fleet::Status::Failed,
                     "",
                     "cannot open the trace file /nonexistent/zeb/trace.log",
                     false},
        DecisionCase{"LocalAddressNotOnThisComputer",
                     "127.0.3.12",
                     {},
                     [](fleet::DeviceJob& job) { job.localAddress = Address("127.0.3.99"); },
                     Go,
                     fleet::Status::Failed,
                     "",
                     "no address 127.0.3.99",
                     false},
        DecisionCase{"AcceptsButNeverAnswers",
                     "127.0.3.13",
                     {"--fault", "stall", "--stall-ms", "30000"},
                     [](fleet::DeviceJob& job) { job.timeoutSeconds = 16; },
                     Go,
                     fleet::Status::Failed,
                     "Upgrade Failed: No Response From ZEB",
                     "no answer came to the status request within 16 s",
                     false},
        // The answer to the upgrade command begun and never ended, and no fetch.
        DecisionCase{"NeverEndsTheUpgradeAnswer",
                     "127.0.3.26",
                     {"--no-fetch", "--hold-upgrade-answer", "30"},
                     [](fleet::DeviceJob& job) { job.timeoutSeconds = 16; },
                     Go,
                     fleet::Status::Failed,
                     "Upgrade Failed: No Response From ZEB",
                     "no answer came to the upgrade command within 16 s",
                     true},
        DecisionCase{"NoDeviceThere",
                     "127.0.3.20",
                     {},
                     [](fleet::DeviceJob& job) { job.device = Address("127.0.3.24"); },
                     Go,
                     fleet::Status::Failed,
                     "Upgrade Failed: No Response From ZEB",
                     "refused the connection",
                     false},
        // The device fetches while it holds the answer to the upgrade command longer than the
        // time-out: a device at work, not a silent one.
        DecisionCase{"HoldsTheUpgradeAnswerWhileFetching",
                     "127.0.3.21",
                     {"--hold-upgrade-answer", "3"},
                     [](fleet::DeviceJob& job) { job.timeoutSeconds = 16; },
                     Go,
                     fleet::Status::Upgraded,
                     "",
                     "",
                     true},
        // A page without the software version says nothing of what an upgrade would do.
        DecisionCase{"StatusPageWithoutVersion",
                     "127.0.3.27",
                     {"--fault", "404"},
                     nullptr,
                     Go,
                     fleet::Status::Failed,
                     "No software version",
                     "the status page carried no software version",
                     false},
        DecisionCase{"CheckOfAPageWithoutVersion",
                     "127.0.3.28",
                     {"--fault", "404"},
                     CheckOnly,
                     Go,
                     fleet::Status::Failed,
                     "No software version",
                     "the status page carried no software version",
                     false},
        DecisionCase{"NeverFetches",
                     "127.0.3.14",
                     {"--no-fetch"},
                     [](fleet::DeviceJob& job) { job.fetchTimeoutSeconds = 32; },
                     Go,
                     fleet::Status::Failed,
                     "Firmware not fetched",
                     "did not ask for the firmware within 32 s of the upgrade command: it may be "
                     "busy (a phone off hook), a firewall on this computer may block UDP ports "
                     "69-168, or it may be on another subnet",
                     true},
        // In real time: the stalled transfer stays up for seconds, long enough to cancel.
        DecisionCase{"CancelledDuringTheTransfer",
                     "127.0.3.15",
                     {"--tftp-stop-after", "300"},
                     nullptr,
                     CancelDuringTheTransfer(),
                     fleet::Status::Cancelled,
                     "Upgrade Failed: User Abort",
                     "transfer of the Target firmware cut at ",
                     true,
                     1}),
    [](const ::testing::TestParamInfo<DecisionCase>& info) { return info.param.name; });

// The run's parent gone in the middle of the transfer: the device's process ends at once (the
// stalled transfer would otherwise last seconds, and the flashing wait half a minute), as a
// cancel would, with what the device is left with as its result and in the trace.
TEST(DeviceChild, WhenTheParentGoesItEndsAtOnceAndSaysWhatTheDeviceIsLeftWith) {
    SimulatedDevice device;
    // The TFTP transfer stops after a part of the image, leaving it stalled long enough for the
    // pipe to close mid-transfer.
    ASSERT_TRUE(device.Start(DeviceArgs("127.0.3.22", {"--tftp-stop-after", "300"})));
    std::string trace = ::testing::TempDir() + "device_child_parent_gone.log";
    ::unlink(trace.c_str());
    fleet::DeviceJob job = Job("127.0.3.22");
    job.tracePath = trace;

    // Real time (scale 1) and a 10 s limit: a child that waited out the stall and the flashing
    // wait instead of ending at once would be killed and fail the timedOut check.
    ChildRun run = RunChild(
        job,
        [](const fleet::FromDevice& m, int* control, pid_t child) {
            Go(m, control, child);
            // The pipe closes at the first transfer progress above 0 %, while the device is still
            // receiving the image.
            if (auto progress = ProgressOf(m);
                progress && progress->step == fleet::Step::Transfer && progress->percent > 0) {
                ::close(*control);
                *control = -1;
            }
        },
        1, 10000);

    ASSERT_FALSE(run.timedOut) << run.Lines();
    // Cancelled is not one of the statuses that exit with 0.
    EXPECT_EQ(run.exitCode, 1);
    fleet::DeviceReport result = run.Result();
    EXPECT_EQ(result.status, fleet::Status::Cancelled) << run.Lines();
    // Unlike a cancel from the parent, a parent that is gone gives no error text, only the cause.
    EXPECT_EQ(result.error, "");
    const std::string said =
        "stopped as the run ended (its parent process is gone) with the "
        "transfer of the Target firmware cut at ";
    EXPECT_THAT(result.cause, HasSubstr(said));
    // The steps end at transfer: the child never goes on to flashing.
    EXPECT_EQ(run.Steps(), "status fetch transfer") << run.Lines();
    const std::string traced = ReadWholeFile(trace);
    // The trace carries the same cause wording as the result.
    EXPECT_THAT(traced, HasSubstr("zebupgrade: 127.0.3.22 cancelled ")) << traced;
    EXPECT_THAT(traced, HasSubstr(said)) << traced;
}

// A cancel once the device has been told to fetch and has not: Cancel in the waiting dialog, and
// the cause says what the device was told.
TEST(DeviceChild, CancelWhileWaitingForTheFetchSaysTheDeviceWasTold) {
    SimulatedDevice device;
    // The device never fetches, so the child stays in the fetch step waiting.
    ASSERT_TRUE(device.Start(DeviceArgs("127.0.3.23", {"--no-fetch"})));

    bool cancelled = false;  // once: the waiting step's later progress may follow the cancel
    ChildRun run = RunChild(
        Job("127.0.3.23"), [&device, &cancelled](const fleet::FromDevice& m, int* control, pid_t) {
            if (IsReady(m)) {
                Send(*control, message::Go{});
            }
            // The cancel waits until the simulator has logged that it skipped the fetch, at most
            // 10 s, so the device has surely been told; the short-circuit calls WaitForLog only
            // before the cancel and only on fetch progress.
            if (auto progress = ProgressOf(m); !cancelled && progress &&
                                               progress->step == fleet::Step::Fetch &&
                                               device.WaitForLog("fetch skipped", 10000)) {
                Send(*control, message::Cancel{});
                cancelled = true;
            }
        });

    ASSERT_FALSE(run.timedOut) << run.Lines();
    EXPECT_EQ(run.exitCode, 1);
    fleet::DeviceReport result = run.Result();
    EXPECT_EQ(result.status, fleet::Status::Cancelled) << run.Lines();
    EXPECT_EQ(result.error, "Upgrade Failed: User Abort");
    // The cause says the device was already told to fetch, not just that the run stopped.
    EXPECT_THAT(result.cause, HasSubstr("told to fetch the Target firmware"));
    // The steps end at fetch, never reaching transfer.
    EXPECT_EQ(run.Steps(), "status fetch") << run.Lines();
}

}  // namespace
