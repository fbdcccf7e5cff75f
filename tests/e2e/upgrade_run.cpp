/*
 * Runs the whole program in a child process with a scripted user. RunUpgradeProgram speeds up the
 * clock, limits the local address list to loopback, and registers an end hook that writes the
 * outcome line. It then starts the user's script on a detached thread and enters the program on
 * the calling thread. The other functions are steps that scripts reuse: answering the first two
 * dialogs, dismissing a box, or waiting for windows to appear or close.
 */
#include "tests/e2e/upgrade_run.h"

#include <chrono>
#include <thread>

#include "app/entry.h"
#include "app/outcome.h"
#include "platform/net.h"
#include "platform/process.h"
#include "platform/testing/test_seams.h"
#include "resources/ids.h"

ChildResult RunUpgradeProgram(const std::function<void(ScriptedUser&)>& script, int timeoutMs) {
    return RunInChild(
        [&script] {
            platform::testing::SetTimeScale(kE2eTimeScale);
            const std::uint32_t local[] = {platform::HostToNetwork32(0x7f000001)};
            platform::testing::SetLocalAddressesOverride(local, 1);
            // What the Linux program would say at its end.
            platform::AddProcessEndHook([] {
                OutcomeReport report = gRunOutcome.Describe(nullptr);
                TranscriptLine("outcome upgraded=%d %s", report.upgraded, report.line.c_str());
            });
            // The script runs on its own thread because ZebEntry holds this thread until the
            // program ends, and "script done" in the transcript shows the script finished.
            std::thread([&script] {
                ScriptedUser user;
                script(user);
                TranscriptLine("script done");
            }).detach();
            static int instance;
            ZebEntry(&instance);
            // The program is ended explicitly once ZebEntry returns.
            platform::EndProcess(0);
        },
        timeoutMs);
}

void PassWarningAndAddress(ScriptedUser& user, const std::string& deviceAddress,
                           int addressDialog) {
    user.WaitForDialog(kDialogWarning);
    user.Click(kControlOk);
    user.WaitForDialog(addressDialog);
    user.Type(deviceAddress);
    user.Click(kControlOk);
}

void DismissBox(ScriptedUser& user) {
    user.WaitForMessageBox();
    user.Dismiss();
}

// Waits for the first of the given dialogs or a message box and makes it the current window.
// Returns its template (0 for a message box, -1 when nothing came in time).
int WaitForAnyOf(ScriptedUser& user, const std::vector<int>& dialogs) {
    // found stays -1 when WaitUntil gives up without a match.
    int found = -1;
    user.WaitUntil(
        [&](const std::vector<platform::desktop::WindowView>& windows) {
            for (const auto& w : windows) {
                // A message box counts whatever the list holds, but only a visible and enabled
                // window is taken, and the first match in window order wins.
                bool wanted = w.isMessageBox;
                for (int id : dialogs) {
                    wanted = wanted || w.templateId == id;
                }
                if (w.visible && w.enabled && wanted) {
                    found = w.isMessageBox ? 0 : w.templateId;
                    return true;
                }
            }
            return false;
        },
        "a dialog or a message box");
    // The second wait makes the found window the current one.
    if (found == 0) {
        user.WaitForMessageBox();
    } else if (found > 0) {
        user.WaitForDialog(found);
    }
    return found;
}

// The dialog counts as closed once its handle is missing from the window list.
void WaitUntilClosed(ScriptedUser& user, platform::Hwnd dialog) {
    user.WaitUntil(
        [dialog](const std::vector<platform::desktop::WindowView>& windows) {
            for (const auto& w : windows) {
                if (w.handle == dialog) {
                    return false;
                }
            }
            return true;
        },
        "the dialog to close");
}

// This is a fixed sleep; the child is expected to end on its own before it runs out.
void WaitForTheEnd() {
    std::this_thread::sleep_for(std::chrono::seconds(120));
}
