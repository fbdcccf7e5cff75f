// The upgrade sequence with a scripted front end instead of the dialogs, against the simulated
// device on loopback: what the sequence asks and tells, on which thread, in which order, and how
// each answer ends the run. Each run happens in a child process, since the sequence ends it.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "app/startup.h"
#include "app/upgrade_sequence.h"
#include "platform/net.h"
#include "platform/testing/test_seams.h"
#include "tests/support/child_process.h"
#include "tests/support/loopback.h"
#include "tests/support/scripted_front_end.h"
#include "tests/support/simulated_device.h"

namespace {

constexpr int kLocal = 231;  // this computer, 127.0.0.231
constexpr int kTimeScale = 16;
constexpr int kChildTimeoutMs = 60000;

std::string Dotted(int last) {
    return "127.0.0." + std::to_string(last);
}

// The script that goes through: warning accepted, the device at 127.0.0.`device`.
FrontEndScript GoThrough(int device) {
    FrontEndScript script;
    script.addresses = AddressChoice{Loopback(device), Dotted(device), Loopback(kLocal)};
    return script;
}

SimulatedDevice* StartDevice(SimulatedDevice& device, int last, std::vector<std::string> extra) {
    std::vector<std::string> arguments = {"--address", Dotted(last), "--flash-seconds", "0"};
    arguments.insert(arguments.end(), extra.begin(), extra.end());
    return device.Start(arguments) ? &device : nullptr;
}

// Runs start-up and the sequence in a child with `script` as the front end; "returned" marks the
// sequence coming back.
ChildResult RunSequence(const FrontEndScript& script) {
    return RunInChild(
        [&script] {
            platform::testing::SetTimeScale(kTimeScale);
            // Lives as long as the process: the listener's thread keeps using it.
            auto* front = new ScriptedFrontEnd(script);
            StartUp(*front);
            RunUpgrade(*front);
            TranscriptLine("returned");
        },
        kChildTimeoutMs);
}

// Calls that break the interface's rules, or come from a third thread.
std::vector<std::string> Broken(const ChildResult& r) {
    std::vector<std::string> broken;
    for (const std::string& line : TranscriptLines(r.transcript, "fe ")) {
        if (line.find("BROKEN") != std::string::npos || line.rfind("fe other ", 0) == 0) {
            broken.push_back(line);
        }
    }
    return broken;
}

const std::string kNoResponse = "failed Upgrade Failed: No Response From ZEB";
const std::string kUserAbort = "failed Upgrade Failed: User Abort";
const std::string kConfirm = "confirm Korvane QDM4 ZEB-6600 3.0.18.0411 -> 3.1.24.0710 single";

}  // namespace

// Every way the first half can end before the listener starts, having asked and told exactly this
// on the main thread: the sequence returns, or (a request the front end stopped) ends the
// process.
TEST(SequenceFrontEndTest, EachAnswerEndsTheFirstHalfAsItShould) {
    struct Case {
        const char* name;
        int device;  // 0: no simulator
        std::vector<std::string> deviceArguments;
        FrontEndScript script;
        std::vector<std::string> calls;
        bool returns;
    };
    FrontEndScript declineWarning = GoThrough(232);
    declineWarning.acceptWarning = false;
    FrontEndScript declineAddresses;
    FrontEndScript noDevice = GoThrough(232);
    noDevice.addresses->device = 0;
    FrontEndScript declineConfirmation = GoThrough(233);
    declineConfirmation.confirm = false;
    FrontEndScript wrongPassword = GoThrough(235);
    wrongPassword.passwords = {{"admin", "guess"}};
    FrontEndScript wrongPasswordNewNonce = GoThrough(236);
    wrongPasswordNewNonce.passwords = {{"admin", "guess"}};
    const std::vector<std::string> askedFirst = {"warning shown", "addresses", "connecting status",
                                                 "end"};
    auto then = [&askedFirst](std::vector<std::string> more) {
        std::vector<std::string> calls = askedFirst;
        calls.insert(calls.end(), more.begin(), more.end());
        return calls;
    };
    const Case cases[] = {
        {"the warning declined", 0, {}, declineWarning, {"warning shown"}, true},
        {"no addresses", 0, {}, declineAddresses, {"warning shown", "addresses"}, true},
        {"device 0", 0, {}, noDevice, {"warning shown", "addresses"}, true},
        {"nothing answers",
         0,
         {},
         GoThrough(232),
         then({kNoResponse + " (the device refused the connection or did not answer it)"}),
         true},
        {"the confirmation declined",
         233,
         {},
         declineConfirmation,
         then({kConfirm, kUserAbort}),
         true},
        {"no password given",
         234,
         {"--password", "s3cret", "--nonce", "fixed"},
         GoThrough(234),
         then({"password refused=0", kUserAbort}),
         false},
        {"a wrong password, the same nonce",
         235,
         {"--password", "s3cret", "--nonce", "fixed"},
         wrongPassword,
         then({"password refused=0", "connecting status retry", "end", "password refused=1",
               kUserAbort + " (the device refused the password)"}),
         false},
        {"a wrong password, a new nonce",
         236,
         {"--password", "s3cret", "--nonce", "fresh"},
         wrongPasswordNewNonce,
         then({"password refused=0", "connecting status retry", "end", "connecting status retry",
               "end", "password refused=1", kUserAbort + " (the device refused the password)"}),
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SimulatedDevice device;
        if (c.device != 0) {
            ASSERT_NE(StartDevice(device, c.device, c.deviceArguments), nullptr);
        }
        ChildResult r = RunSequence(c.script);
        EXPECT_EQ(r.exitCode, 0) << r.transcript;
        EXPECT_EQ(FrontEndCalls(r.transcript, "main"), c.calls) << r.transcript;
        EXPECT_TRUE(FrontEndCalls(r.transcript, "listener").empty()) << r.transcript;
        EXPECT_TRUE(Broken(r).empty()) << r.transcript;
        EXPECT_EQ(TranscriptLines(r.transcript, "returned").size(), c.returns ? 1u : 0u);
        if (c.device != 0) {
            EXPECT_EQ(device.Log().find("upgrade tftp://"), std::string::npos) << device.Log();
        }
    }
}

// A whole upgrade: the first half on the main thread, the second on the listener's, every step
// told once with its stage, the transfer counted to its last byte, and the verdict.
TEST(SequenceFrontEndTest, AWholeUpgradeTellsEachStepOnItsThread) {
    SimulatedDevice device;
    ASSERT_NE(StartDevice(device, 237, {"--password", "s3cret", "--nonce", "fixed"}), nullptr);
    FrontEndScript script = GoThrough(237);
    script.passwords = {{"admin", "s3cret"}};
    ChildResult r = RunSequence(script);

    EXPECT_EQ(r.exitCode, 0) << r.transcript;
    EXPECT_EQ(FrontEndCalls(r.transcript, "main"),
              (std::vector<std::string>{"warning shown", "addresses", "connecting status", "end",
                                        "password refused=0", "connecting status retry", "end",
                                        kConfirm, "connecting command", "end"}))
        << r.transcript;
    std::vector<std::string> listener = FrontEndCalls(r.transcript, "listener");
    ASSERT_EQ(listener.size(), 11u) << r.transcript;
    // The flashing wait ends on the first tick at or past its last.
    EXPECT_TRUE(std::regex_match(
        listener[3], std::regex("flashing Target 0/937 \\.\\. (93[7-9]|9[4-9][0-9])/937")))
        << listener[3];
    listener[3] = "flashing";
    EXPECT_EQ(
        listener,
        (std::vector<std::string>{
            "waiting Target", "end",
            "transferring Target 0/759100 bytes block 0/1483 .. 759100/759100 "
            "bytes block 1484/1483",
            "flashing", "end", "verifying Target 1/10", "connecting status after flashing", "end",
            "reported Target 3.1.24.0710", "check Target verified", "succeeded 3.1.24.0710"}));
    EXPECT_TRUE(Broken(r).empty()) << r.transcript;
    EXPECT_TRUE(TranscriptLines(r.transcript, "returned").empty());
    EXPECT_EQ(device.LogValue("fetch complete", "sha256"), Sha256OfFile(ZEB_TEST_TARGET_IMAGE));
}

// A front end that does not keep the listener to the end has its port given back as the transfer
// ends, before the flashing wait; the upgrade goes on to its verdict.
TEST(SequenceFrontEndTest, TheListenersPortIsGivenBackAfterTheTransferWhenAsked) {
    SimulatedDevice device;
    ASSERT_NE(StartDevice(device, 244, {}), nullptr);
    FrontEndScript script = GoThrough(244);
    script.keepsListener = false;
    ChildResult r = RunSequence(script);
    EXPECT_EQ(r.exitCode, 0) << r.transcript;
    const std::vector<std::string> listener = FrontEndCalls(r.transcript, "listener");
    ASSERT_EQ(listener.size(), 12u) << r.transcript;
    EXPECT_EQ(listener[2].rfind("transferring Target ", 0), 0u) << r.transcript;
    EXPECT_EQ(listener[3], "listener closed, port free") << r.transcript;
    EXPECT_EQ(listener[4].rfind("flashing Target 0/937", 0), 0u) << r.transcript;
    EXPECT_EQ(listener.back(), "succeeded 3.1.24.0710") << r.transcript;
    EXPECT_TRUE(Broken(r).empty()) << r.transcript;
}

// A device that never answers after flashing: ten status requests spaced by pauses, then No
// Response with the whole cause the program knows.
TEST(SequenceFrontEndTest, SilenceAfterFlashingIsToldWithItsWholeCause) {
    SimulatedDevice device;
    ASSERT_NE(StartDevice(device, 243, {"--come-back-after", "60"}), nullptr);
    ChildResult r = RunSequence(GoThrough(243));

    EXPECT_EQ(r.exitCode, 0) << r.transcript;
    const std::vector<std::string> listener = FrontEndCalls(r.transcript, "listener");
    ASSERT_FALSE(listener.empty()) << r.transcript;
    int verifying = 0;
    int pauses = 0;
    for (const std::string& call : listener) {
        verifying += call.rfind("verifying Target ", 0) == 0;
        pauses += call == "pausing";
    }
    EXPECT_EQ(verifying, 10) << r.transcript;
    EXPECT_EQ(pauses, 9) << r.transcript;
    ASSERT_GE(listener.size(), 2u);
    EXPECT_EQ(listener[listener.size() - 2], "check Target no answer");
    EXPECT_EQ(listener.back(),
              kNoResponse +
                  " (after flashing, 127.0.0.243 (the address ZEB@127.0.0.243's firmware request "
                  "came from) did not answer 10 status requests (the device refused the "
                  "connection or did not answer it); whether the device now runs 3.1.24.0710 is "
                  "unknown)");
    EXPECT_TRUE(Broken(r).empty()) << r.transcript;
}

// Cancelled answering true in each activity ends that activity and the run with User Abort, and
// nothing is asked or told on that thread after it.
TEST(SequenceFrontEndTest, CancelEndsTheActivityAndTheRunWithUserAbort) {
    struct Case {
        const char* activity;
        int device;
        std::vector<std::string> deviceArguments;
        const char* thread;
        std::string before;  // the call before the cancel, or its start
    };
    const Case cases[] = {
        {"connecting",
         238,
         {"--fault", "stall", "--stall-ms", "20000"},
         "main",
         "connecting status"},
        {"waiting", 239, {"--no-fetch"}, "listener", "waiting Target"},
        {"transferring",
         240,
         {},
         "listener",
         "transferring Target 0/759100 bytes block 0/1483 .. "},
        {"flashing", 241, {}, "listener", "flashing Target 0/937"},
        {"pausing", 242, {"--come-back-after", "30"}, "listener", "pausing"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.activity);
        SimulatedDevice device;
        ASSERT_NE(StartDevice(device, c.device, c.deviceArguments), nullptr);
        FrontEndScript script = GoThrough(c.device);
        script.cancelDuring = c.activity;
        ChildResult r = RunSequence(script);
        EXPECT_EQ(r.exitCode, 0) << r.transcript;
        std::vector<std::string> calls = FrontEndCalls(r.transcript, c.thread);
        ASSERT_GE(calls.size(), 4u) << r.transcript;
        EXPECT_EQ(calls[calls.size() - 4].rfind(c.before, 0), 0u) << r.transcript;
        EXPECT_EQ(std::vector<std::string>(calls.end() - 3, calls.end()),
                  (std::vector<std::string>{"cancelled", "end", kUserAbort}))
            << r.transcript;
        EXPECT_TRUE(Broken(r).empty()) << r.transcript;
    }
}
