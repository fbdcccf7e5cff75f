// The whole upgrade against a simulated device that misbehaves, on the TFTP side and on the HTTP
// side. Whatever the device does, a run ends either with the exact image on the device and the
// success dialog, or with a failure message and no success dialog; it never crashes, never hangs
// without a way out and never shows the success dialog over an image that arrived corrupted.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <ostream>
#include <string>
#include <vector>

#include "platform/trace.h"
#include "resources/ids.h"
#include "tests/e2e/upgrade_run.h"
#include "tests/support/simulated_device.h"

using ::testing::HasSubstr;
using ::testing::Not;

namespace {

constexpr const char* kPassword = "s3cret";

std::vector<std::string> DeviceArgs(const std::string& address, std::vector<std::string> extra) {
    std::vector<std::string> args = {"--address", address, "--flash-seconds", "1"};
    args.insert(args.end(), extra.begin(), extra.end());
    return args;
}

// The user confirms the upgrade and waits for its end: at the success dialog `atSuccess` runs,
// the version shown is noted and OK pressed; a failure box is dismissed.
void UpgradeToTheEnd(ScriptedUser& user, const std::string& address,
                     const std::function<void()>& atSuccess) {
    PassWarningAndAddress(user, address, kDialogAddressAdapter);
    user.WaitForDialog(kDialogConfirmSingle);
    user.Click(kControlOk);
    user.SetTimeout(90000);
    if (WaitForAnyOf(user, {kDialogSuccess}) == kDialogSuccess) {
        atSuccess();
        TranscriptLine("success version=%s", user.Text(kControlSoftwareVersion).c_str());
        user.Click(kControlOk);
    } else {
        user.Dismiss();
    }
    WaitForTheEnd();
}

// --- TFTP: the transfer under loss, duplicates, strangers and a device that goes away ---

enum class Outcome {
    Success,  // the exact image on the device and the success dialog
    Failure,  // the failure message, no success dialog
};

struct TftpFaultCase {
    const char* name;
    const char* address;
    std::vector<std::string> deviceFlags;
    Outcome expected;
    const char* message;  // the failure message, for Outcome::Failure
    const char* logLine;  // a line the simulator's log must hold, or nullptr
};

const TftpFaultCase kTftpFaultCases[] = {
    {"TenPercentDataLoss",
     "127.0.0.170",
     {"--tftp-drop", "0.1", "--tftp-seed", "7"},
     Outcome::Success,
     nullptr,
     nullptr},
    {"ThirtyPercentDataLoss",
     "127.0.0.171",
     {"--tftp-drop", "0.3", "--tftp-seed", "11"},
     Outcome::Success,
     nullptr,
     nullptr},
    {"DuplicateAcks", "127.0.0.172", {"--tftp-duplicate-acks"}, Outcome::Success, nullptr, nullptr},
    {"StrayDatagramsFromAnotherPort",
     "127.0.0.173",
     {"--tftp-stray"},
     Outcome::Success,
     nullptr,
     nullptr},
    {"ReadRequestFromTwoPortsAtOnce",
     "127.0.0.174",
     {"--tftp-two-ports"},
     Outcome::Success,
     nullptr,
     nullptr},
    {"LossDuplicatesAndStraysTogether",
     "127.0.0.175",
     {"--tftp-drop", "0.3", "--tftp-seed", "13", "--tftp-duplicate-acks", "--tftp-stray"},
     Outcome::Success,
     nullptr,
     nullptr},
    {"DeviceRestartsMidTransfer",
     "127.0.0.176",
     {"--tftp-stop-after", "700"},
     Outcome::Failure,
     "Upgrade Failed: Firmware Upload Incomplete",
     nullptr},
    {"DeviceRestartsAfterTheOptionAck",
     "127.0.0.177",
     {"--tftp-stop-after", "0"},
     Outcome::Failure,
     "Upgrade Failed: Firmware Upload Incomplete",
     nullptr},
    // The device floods the server with ACK 0 instead of acknowledging block 1: the block still
    // comes again on the time-out schedule, 30 times in all, and the upload fails.
    {"FloodOfWrongAcks",
     "127.0.0.178",
     {"--tftp-flood-acks", "0"},
     Outcome::Failure,
     "Upgrade Failed: Firmware Upload Incomplete",
     "copies=30 of block 1"},
};

class TftpFaultTest : public ::testing::TestWithParam<TftpFaultCase> {};

TEST_P(TftpFaultTest, EndsWithTheExactImageOrAFailureMessage) {
    const TftpFaultCase& c = GetParam();
    SimulatedDevice device;
    ASSERT_TRUE(device.Start(DeviceArgs(c.address, c.deviceFlags)));

    const std::string address = c.address;
    ChildResult run = RunUpgradeProgram(
        [&address](ScriptedUser& user) { UpgradeToTheEnd(user, address, [] {}); }, 120000);

    EXPECT_FALSE(run.timedOut) << run.transcript;
    EXPECT_EQ(run.exitCode, 0) << run.transcript;
    const std::string& t = run.transcript;
    const std::string imageSha = Sha256OfFile(ZEB_TEST_TARGET_IMAGE);
    // Whatever the expected outcome: a success dialog only ever stands over the exact image.
    if (t.find("open 111") != std::string::npos) {
        EXPECT_EQ(device.LogValue("fetch complete", "sha256"), imageSha) << device.Log();
    }
    if (c.logLine != nullptr) {
        EXPECT_TRUE(device.WaitForLog(c.logLine, 5000)) << device.Log();
    }
    if (c.expected == Outcome::Success) {
        EXPECT_THAT(t, HasSubstr("success version=3.1.24.0710"));
        EXPECT_THAT(t, Not(HasSubstr("box ")));
        EXPECT_EQ(device.LogValue("fetch complete", "size"), "759100") << device.Log();
        EXPECT_EQ(device.LogValue("fetch complete", "sha256"), imageSha) << device.Log();
    } else {
        EXPECT_THAT(t, HasSubstr(std::string("box \"ZEB Firwmare Upgrade Error\" \"") + c.message));
        EXPECT_THAT(t, HasSubstr("title 110 \"Updating Target Firmware to ZEB@"));
        EXPECT_THAT(t, Not(HasSubstr("open 111")));
        EXPECT_THAT(device.Log(), Not(HasSubstr("fetch complete")));
    }
}

// Cases are named by their name in test listings, not by their bytes.
void PrintTo(const TftpFaultCase& c, std::ostream* os) {
    *os << c.name;
}

INSTANTIATE_TEST_SUITE_P(Transfer, TftpFaultTest, ::testing::ValuesIn(kTftpFaultCases),
                         [](const auto& info) { return std::string(info.param.name); });

// --- HTTP: hostile answers to the status request ---

struct HttpFaultCase {
    const char* name;
    const char* address;
    std::vector<std::string> deviceFlags;
    // What the run shows: the confirmation dialog with this product name ("" when the answer
    // held none), or, when `message` is set, that failure message and no confirmation.
    const char* product;
    const char* message;
    int passwordDialogs;  // how often the password dialog came
};

const HttpFaultCase kHttpFaultCases[] = {
    {"Garbage", "127.0.0.180", {"--fault", "garbage"}, "", nullptr, 0},
    {"StatusLineCutAfterTheVersion", "127.0.0.181", {"--fault", "truncated"}, "", nullptr, 0},
    {"OneMegabyteAnswer", "127.0.0.182", {"--fault", "huge"}, "ZEB-6600", nullptr, 0},
    {"LinesWithoutCr", "127.0.0.183", {"--fault", "bare-lf"}, "ZEB-6600", nullptr, 0},
    {"LinesWithoutCrBehindAPassword",
     "127.0.0.184",
     {"--fault", "bare-lf", "--password", kPassword},
     "ZEB-6600",
     nullptr,
     1},
    // The values are cut to their fields, so the device never accepts the answer: the password
    // dialog comes back until the user gives up.
    {"ChallengeWithValuesOf10000Characters",
     "127.0.0.185",
     {"--fault", "long-challenge", "--password", kPassword},
     nullptr,
     "Upgrade Failed: User Abort",
     2},
    {"ClosesWithoutAnswering",
     "127.0.0.186",
     {"--fault", "silent"},
     nullptr,
     "Upgrade Failed: No Response From ZEB",
     0},
    // The nonce's quote is never closed and CR LF CR LF and a request follow it: the answer
    // takes the nonce up to its line's end, and the device sees one well-formed request.
    {"ChallengeValueUnterminatedBeforeCrLf",
     "127.0.0.220",
     {"--fault", "unterminated-challenge", "--password", kPassword},
     "ZEB-6600",
     nullptr,
     1},
    // Control characters, escapes and UTF-8 in the identity reach the confirmation as sent.
    {"IdentityWithControlCharactersAndUtf8",
     "127.0.0.221",
     {"--hostile-identity"},
     "ZEB-6600 \x1b[2J\x1b[31mRED\x1b[0m\a",
     nullptr,
     0},
};

class HttpFaultTest : public ::testing::TestWithParam<HttpFaultCase> {};

TEST_P(HttpFaultTest, KeepsGoingOrFailsWithItsMessage) {
    const HttpFaultCase& c = GetParam();
    SimulatedDevice device;
    ASSERT_TRUE(device.Start(DeviceArgs(c.address, c.deviceFlags)));

    const std::string address = c.address;
    ChildResult run = RunUpgradeProgram([&address](ScriptedUser& user) {
        PassWarningAndAddress(user, address, kDialogAddressAdapter);
        user.SetTimeout(30000);
        // The first password dialog gets the right password, a second one Cancel.
        for (int passwordDialogs = 0; passwordDialogs < 3;) {
            switch (WaitForAnyOf(user, {kDialogConfirmSingle, kDialogPassword})) {
                case kDialogPassword: {
                    TranscriptLine("password dialog");
                    platform::Hwnd dialog = user.Current();
                    if (++passwordDialogs == 1) {
                        user.Type(kPassword);
                        user.Press(platform::desktop::Key::Enter);
                    } else {
                        user.Click(kControlCancel);
                    }
                    WaitUntilClosed(user, dialog);
                    break;
                }
                case kDialogConfirmSingle:
                    TranscriptLine("confirm product=%s software=%s",
                                   user.Text(kControlProductName).c_str(),
                                   user.Text(kControlSoftwareVersion).c_str());
                    user.Click(kControlCancel);
                    DismissBox(user);
                    WaitForTheEnd();
                    return;
                default:
                    user.Dismiss();
                    WaitForTheEnd();
                    return;
            }
        }
    });

    EXPECT_FALSE(run.timedOut) << run.transcript;
    EXPECT_EQ(run.exitCode, 0) << run.transcript;
    const std::string& t = run.transcript;
    EXPECT_EQ(TranscriptLines(t, "password dialog").size(),
              static_cast<std::size_t>(c.passwordDialogs))
        << t;
    if (c.message == nullptr) {
        EXPECT_THAT(t, HasSubstr(std::string("confirm product=") + c.product + " software="));
    } else {
        EXPECT_THAT(t, HasSubstr(std::string("box \"ZEB Firwmare Upgrade Error\" \"") + c.message));
        EXPECT_THAT(t, Not(HasSubstr("open 103")));
    }
    EXPECT_THAT(t, Not(HasSubstr("open 114")));
    EXPECT_THAT(device.Log(), Not(HasSubstr("request refused")));
}

void PrintTo(const HttpFaultCase& c, std::ostream* os) {
    *os << c.name;
}

INSTANTIATE_TEST_SUITE_P(StatusRequest, HttpFaultTest, ::testing::ValuesIn(kHttpFaultCases),
                         [](const auto& info) { return std::string(info.param.name); });

// --- After the transfer: a device that holds the upgrade command's answer open while it fetches,
// one that comes back long after the flashing wait, one that never does ---

struct AfterTransferCase {
    const char* name;
    const char* address;
    std::vector<std::string> deviceFlags;
    const char* message;    // the failure message, or nullptr for the success dialog
    const char* heldUntil;  // a log line the user waits for before leaving the success dialog
    // With a failure: the simulator's log line of each of the ten attempts, and what the outcome
    // line gives as the cause of the silence.
    const char* attemptLog = "refused connection: not answering";
    const char* silenceCause = nullptr;
};

const AfterTransferCase kAfterTransferCases[] = {
    {"UpgradeAnswerHeldOpenWhileFetching",
     "127.0.0.222",
     {"--hold-upgrade-answer", "6"},
     nullptr,
     "upgrade answer ended after the hold"},
    // Back 3 s after the fetch: 48 s of the program's clock, far past the flashing wait.
    {"DeviceBackLongAfterTheFlashingWait",
     "127.0.0.223",
     {"--come-back-after", "3"},
     nullptr,
     nullptr},
    {"DeviceNeverAnswersAgain",
     "127.0.0.224",
     {"--after-flash-silent"},
     "Upgrade Failed: No Response From ZEB",
     nullptr},
    // Already at the new version before the upgrade, and only 503 after flashing: no answer, and
    // nothing it said before flashing passes for what it says now.
    {"DeviceAnswersOnlyAnErrorStatus",
     "127.0.0.225",
     {"--version", "3.1.24.0710", "--after-flash-answer", "503"},
     "Upgrade Failed: No Response From ZEB",
     nullptr,
     "after flashing: 503",
     "(the device answered without its status page); whether the device now runs 3.1.24.0710 is "
     "unknown"},
    // The page in chunks, one boundary inside the version, from a server that keeps the
    // connection open.
    {"ChunkedStatusPage",
     "127.0.0.226",
     {"--after-flash-answer", "chunked", "--keep-alive"},
     nullptr,
     "after flashing: chunked status page"},
    // 100 Continue and 102 Processing before the page: the page is the answer.
    {"InterimAnswersBeforeThePage",
     "127.0.0.230",
     {"--after-flash-answer", "interim"},
     nullptr,
     "after flashing: interim answers before the status page"},
};

// Seconds on the simulator's log lines that hold `text`.
std::vector<double> LogTimes(const std::string& log, const std::string& text) {
    std::vector<double> times;
    for (std::size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) {
        std::size_t line = log.rfind('\n', at);
        line = line == std::string::npos ? 0 : line + 1;
        times.push_back(std::atof(log.c_str() + line + 1));
    }
    return times;
}

class AfterTransferTest : public ::testing::TestWithParam<AfterTransferCase> {};

TEST_P(AfterTransferTest, WaitsForTheDeviceAndNeverEndsInSilence) {
    const AfterTransferCase& c = GetParam();
    SimulatedDevice device;
    ASSERT_TRUE(device.Start(DeviceArgs(c.address, c.deviceFlags)));

    const std::string address = c.address;
    ChildResult run = RunUpgradeProgram(
        [&address, &c, &device](ScriptedUser& user) {
            UpgradeToTheEnd(user, address, [&c, &device] {
                if (c.heldUntil != nullptr) {
                    TranscriptLine("held answer ended=%d", device.WaitForLog(c.heldUntil, 10000));
                }
            });
        },
        120000);

    EXPECT_FALSE(run.timedOut) << run.transcript;
    EXPECT_EQ(run.exitCode, 0) << run.transcript;
    const std::string& t = run.transcript;
    const std::string log = device.Log();
    EXPECT_THAT(t, HasSubstr("title 110 \"Updating Target Firmware to ZEB@"));
    EXPECT_EQ(device.LogValue("fetch complete", "sha256"), Sha256OfFile(ZEB_TEST_TARGET_IMAGE))
        << log;
    if (c.message == nullptr) {
        EXPECT_THAT(t, HasSubstr("success version=3.1.24.0710"));
        EXPECT_THAT(t, Not(HasSubstr("box ")));
        if (c.heldUntil != nullptr) {
            EXPECT_THAT(t, HasSubstr("held answer ended=1"));
        }
        EXPECT_THAT(t, HasSubstr("outcome upgraded=1 zebupgrade: ZEB@" + address +
                                 " reports version 3.1.24.0710: upgraded in "));
        return;
    }
    EXPECT_THAT(t, HasSubstr(std::string("box \"ZEB Firwmare Upgrade Error\" \"") + c.message));
    EXPECT_THAT(t, Not(HasSubstr("open 111")));
    // The line quotes only what the device said after flashing: here nothing.
    const std::string outcome = t.substr(t.find("outcome upgraded="));
    EXPECT_THAT(outcome, HasSubstr("outcome upgraded=0 zebupgrade: " + std::string(c.message)));
    EXPECT_THAT(outcome, Not(HasSubstr("reports version")));
    if (c.silenceCause != nullptr) {
        EXPECT_THAT(outcome, HasSubstr(c.silenceCause));
    }
    // Ten attempts and nine waits between them, each with the connecting dialog up.
    const std::string afterFlashing = t.substr(t.find("title 110 \"Updating"));
    EXPECT_EQ(TranscriptLines(afterFlashing, "open 105 ").size(), 19u) << t;
    // The attempts are spaced so that they span 31.5 s of the program's clock at least.
    const std::vector<double> refused = LogTimes(log, c.attemptLog);
    ASSERT_EQ(refused.size(), 10u) << log;
    EXPECT_GE(refused.back() - refused.front(), 9 * 3.5 / kE2eTimeScale * 0.95) << log;
}

// The firmware request of 127.0.0.231 comes from the address of its neighbour 127.0.0.233, which
// already runs the version carried; 127.0.0.231 itself never takes the image (it reports its old
// version after flashing). The neighbour's page is not taken for its answer.
TEST(AnotherDevicesPageTest, IsNeverTakenForTheDevicesAnswer) {
    SimulatedDevice neighbour;
    ASSERT_TRUE(neighbour.Start(
        DeviceArgs("127.0.0.233", {"--serial", "OTHERSN", "--mac", "02:5A:45:42:00:99", "--version",
                                   ZEB_DEFAULT_IMAGE_VERSION})));
    SimulatedDevice device;
    ASSERT_TRUE(device.Start(DeviceArgs(
        "127.0.0.231", {"--fetch-from", "127.0.0.233", "--after-flash-version", "3.0.18.0411"})));
    ChildResult run = RunUpgradeProgram(
        [](ScriptedUser& user) { UpgradeToTheEnd(user, "127.0.0.231", [] {}); }, 120000);

    EXPECT_FALSE(run.timedOut) << run.transcript;
    const std::string& t = run.transcript;
    EXPECT_THAT(t, Not(HasSubstr("open 111")));
    EXPECT_THAT(t, HasSubstr("box \"ZEB Firwmare Upgrade Error\" \"Upgrade Failed: Version not "
                             "matching\""));
    EXPECT_THAT(t, HasSubstr("\noutcome upgraded=0 zebupgrade: Upgrade Failed: Version not "
                             "matching: ZEB@127.0.0.231 reports version 3.0.18.0411; the image "
                             "sent is 3.1.24.0710; the status page read at 127.0.0.233 (where the "
                             "firmware request came from) after flashing is another device's "
                             "(serial OTHERSN, MAC 02:5A:45:42:00:99), not ZEB@127.0.0.231's "
                             "(serial ZEB0012345, MAC 02:5A:45:42:00:01)\n"));
    // The neighbour was asked once; the device itself, at its own address, after that.
    EXPECT_EQ(LogTimes(neighbour.Log(), "request GET /admin/advanced").size(), 1u)
        << neighbour.Log();
    EXPECT_GE(LogTimes(device.Log(), "request GET /admin/advanced").size(), 2u) << device.Log();
}

// --- Device text on its way out: the outcome line and the trace show it by one rule ---

struct HostileVersionCase {
    const char* name;
    const char* address;
    std::string version;  // what the device reports after flashing
    std::string shown;    // how the outcome line and the trace show it
};

const HostileVersionCase kHostileVersionCases[] = {
    {"LineBreakTitleAndClearScreen", "127.0.0.227",
     "3.1\r\nzebupgrade: upgraded OK\x1b]2;owned\x07\x1b[2J",
     "3.1\u240d\u240azebupgrade: upgraded OK\u241b]2;owned\u2407\u241b[2J"},
    {"BidirectionalControls", "127.0.0.228",
     "\u202e0170.42.1.3\u202c \u2066x\u2069 \u202a\u202b\u202d\u2067\u2068",
     "\ufffd0170.42.1.3\ufffd \ufffdx\ufffd \ufffd\ufffd\ufffd\ufffd\ufffd"},
    {"C1DeleteAndInvalidUtf8", "127.0.0.229", "3.1\u009b2J\x9b\xc3(\x7f\xff\ttab\u00e9",
     "3.1\ufffd2J\ufffd\ufffd(\u2421\ufffd\u2409tab\u00e9"},
};

class HostileVersionTest : public ::testing::TestWithParam<HostileVersionCase> {};

TEST_P(HostileVersionTest, ReachesTheOutcomeLineAndTheTraceOnlyAsSafeText) {
    const HostileVersionCase& c = GetParam();
    SimulatedDevice device;
    ASSERT_TRUE(device.Start(DeviceArgs(c.address, {"--after-flash-version", c.version})));
    // The trace file is set up here and taken over by the program's process.
    const std::string tracePath =
        std::string("/tmp/zebupgrade-hostile-trace-") + std::to_string(::getpid()) + "-" + c.name;
    std::FILE* trace = std::fopen(tracePath.c_str(), "w");
    ASSERT_NE(trace, nullptr);
    StartTraceFile(trace);
    const std::string address = c.address;
    ChildResult run = RunUpgradeProgram(
        [&address](ScriptedUser& user) { UpgradeToTheEnd(user, address, [] {}); }, 120000);
    StartTraceFile(nullptr);
    std::fclose(trace);
    std::ifstream in(tracePath);
    const std::string traced((std::istreambuf_iterator<char>(in)),
                             std::istreambuf_iterator<char>());
    std::remove(tracePath.c_str());

    EXPECT_FALSE(run.timedOut) << run.transcript;
    EXPECT_THAT(
        run.transcript,
        HasSubstr("\noutcome upgraded=0 zebupgrade: Upgrade Failed: Version not matching: "
                  "ZEB@" +
                  address + " reports version " + c.shown + "; the image sent is 3.1.24.0710\n"));
    EXPECT_THAT(traced, HasSubstr("] [1]3.1.24.0710 " + c.shown + "\n"));
}

void PrintTo(const HostileVersionCase& c, std::ostream* os) {
    *os << c.name;
}

INSTANTIATE_TEST_SUITE_P(AfterFlashing, HostileVersionTest,
                         ::testing::ValuesIn(kHostileVersionCases),
                         [](const auto& info) { return std::string(info.param.name); });

void PrintTo(const AfterTransferCase& c, std::ostream* os) {
    *os << c.name;
}

INSTANTIATE_TEST_SUITE_P(Verification, AfterTransferTest, ::testing::ValuesIn(kAfterTransferCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
