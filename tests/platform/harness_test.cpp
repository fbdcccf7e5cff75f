// The test harness itself: a child's transcript and exit code, the time limit, and the scripted
// user's bounded waits inside and outside a child.
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "platform/desktop/desktop.h"
#include "platform/dialogs.h"
#include "platform/process.h"
#include "platform/testing/test_seams.h"
#include "resources/ids.h"
#include "tests/support/child_process.h"
#include "tests/support/scripted_user.h"

namespace {

// Ends a modal dialog on any command with the command's id as its result, so a scripted click on a
// control ends RunModalDialog with that control's id.
std::intptr_t EndOnCommandDialogProc(platform::Hwnd dialog, std::uint32_t message,
                                     std::uintptr_t wParam, std::intptr_t) {
    if (message == platform::kMessageInitDialog) {
        return 1;
    }
    if (message == platform::kMessageCommand) {
        platform::EndModalDialog(dialog, platform::CommandId(wParam));
        return 1;
    }
    return 0;
}

TEST(Harness, ChildTranscriptShowsWhatTheUserSawAndTheProcessEnd) {
    ChildResult child = RunInChild(
        [] {
            // The scripted user runs on its own thread because RunModalDialog blocks the child's
            // main thread; it is detached because EndProcess ends the child without joining it.
            std::thread user([] {
                ScriptedUser person;
                person.WaitForDialog(kDialogWarning);
                person.Click(kControlOk);
                person.WaitForMessageBox();
                person.Dismiss();
            });
            user.detach();
            // The modeless dialog is opened, retitled and destroyed, each recorded as one
            // transcript line ahead of the modal warning.
            platform::Hwnd uploading = platform::CreateModelessDialog(nullptr, kDialogUploading,
                                                                      EndOnCommandDialogProc, 0);
            platform::ShowDialogWindow(uploading);
            platform::SetWindowTitle(uploading, "Uploading Target Firmware to ZEB@127.0.0.2");
            platform::DestroyDialogWindow(uploading);
            std::intptr_t result =
                platform::RunModalDialog(nullptr, kDialogWarning, EndOnCommandDialogProc, 0);
            TranscriptLine("result %d", static_cast<int>(result));
            platform::ShowMessageBox(nullptr, "Upgrade Failed: User Abort",
                                     "ZEB Firwmare Upgrade Error", platform::kMessageBoxTaskModal);
            platform::EndProcess(0);
        },
        10000);
    EXPECT_FALSE(child.timedOut);
    EXPECT_EQ(child.exitCode, 0);
    // The transcript records each open, retitle, close, the modal result and the message box in
    // the order they happened.
    EXPECT_EQ(child.transcript,
              "open 110 \"Uploading Firmware To ZEB\"\n"
              "title 110 \"Uploading Target Firmware to ZEB@127.0.0.2\"\n"
              "close 110\n"
              "open 139 \"ZEB-6600 Firmware Upgrade\"\n"
              "close 139\n"
              "result 1\n"
              "box \"ZEB Firwmare Upgrade Error\" \"Upgrade Failed: User Abort\"\n"
              "close box \"ZEB Firwmare Upgrade Error\"\n");
}

TEST(Harness, ChildThatReturnsExitsWithZeroAndStartsFromAFreshDesktop) {
    // A dialog left open in the test process before the child starts; the child must still see no
    // windows.
    platform::Hwnd left =
        platform::CreateModelessDialog(nullptr, kDialogConnecting, EndOnCommandDialogProc, 0);
    platform::ShowDialogWindow(left);
    ChildResult child = RunInChild(
        [] { TranscriptLine("windows %zu", platform::desktop::Snapshot().size()); }, 5000);
    // Destroyed after the check so it does not carry over into later tests.
    platform::DestroyDialogWindow(left);
    EXPECT_EQ(child.exitCode, 0);
    EXPECT_FALSE(child.timedOut);
    EXPECT_EQ(child.transcript, "windows 0\n");
}

TEST(Harness, ChildPastTheTimeLimitIsKilled) {
    auto start = std::chrono::steady_clock::now();
    // A 300 ms limit against a 30 s sleep: only the kill can end the child.
    ChildResult child = RunInChild(
        [] {
            TranscriptLine("before the hang");
            std::this_thread::sleep_for(std::chrono::seconds(30));
        },
        300);
    auto elapsed = std::chrono::steady_clock::now() - start;
    EXPECT_TRUE(child.timedOut);
    // The test expects a killed child's exit code to read as 128 plus 9.
    EXPECT_EQ(child.exitCode, 128 + 9);
    EXPECT_EQ(child.transcript, "before the hang\n");
    // Well under the 30 s sleep, so the time limit, not the sleep, ended the child.
    EXPECT_LT(elapsed, std::chrono::seconds(5));
}

TEST(Harness, ScriptedUserTimeoutInAChildEndsItWithADump) {
    ChildResult child = RunInChild(
        [] {
            platform::Hwnd connecting = platform::CreateModelessDialog(nullptr, kDialogConnecting,
                                                                       EndOnCommandDialogProc, 0);
            platform::ShowDialogWindow(connecting);
            // A 200 ms wait limit for a dialog that is never shown.
            ScriptedUser person(200);
            person.WaitForDialog(kDialogSuccess);
            TranscriptLine("not reached");
        },
        10000);
    EXPECT_FALSE(child.timedOut);
    // The scripted user's own time-out ends the child with its exit code; the harness's 10 s limit
    // is not reached.
    EXPECT_EQ(child.exitCode, kExitScriptTimeout);
    std::vector<std::string> lines = TranscriptLines(child.transcript);
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines[0], "open 105 \"Connecting with ZEB\"");
    EXPECT_EQ(lines[1], "TIMEOUT waiting for dialog 111");
    // The dump lists the dialog that was open when the wait gave up.
    EXPECT_NE(child.transcript.find("dialog 105 \"Connecting with ZEB\""), std::string::npos);
    EXPECT_EQ(child.transcript.find("not reached"), std::string::npos);
}

TEST(Harness, ScriptedUserTimeoutInATestFailsItOnceAndStopsWaiting) {
    // Clears windows other tests may have left, so no dialog can satisfy the wait.
    platform::desktop::ResetForTest();
    ScriptedUser person(100);
    // Outside a child the time-out becomes a nonfatal failure, caught here exactly once.
    EXPECT_NONFATAL_FAILURE(person.WaitForDialog(kDialogSuccess), "TIMEOUT waiting for dialog 111");
    EXPECT_TRUE(person.Failed());
    auto start = std::chrono::steady_clock::now();
    // After one failure later waits return at once with a null handle instead of waiting out their
    // limit again.
    EXPECT_EQ(person.WaitForMessageBox().handle, nullptr);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(50));
}

}  // namespace
