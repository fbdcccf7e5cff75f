// Runs the whole utility in a child process against the simulator, with a scripted user.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/scripted_user.h"

// How much faster than real time the utility's clock and sleeps run in these tests: the
// 29.984-second flashing wait takes under two seconds, with every count unchanged.
inline constexpr int kE2eTimeScale = 16;

// Runs the program from its entry in a child (local address list: 127.0.0.1 alone) while
// `script` plays the user on its own thread. Returns the child's exit code and transcript, which
// ends with "outcome upgraded=0|1 <the line the Linux program writes at its end>".
ChildResult RunUpgradeProgram(const std::function<void(ScriptedUser&)>& script,
                              int timeoutMs = 60000);

// The usual answers: Continue on the warning, the device address typed in the address dialog
// (template 101 for adapters, 305 for handsets).
void PassWarningAndAddress(ScriptedUser& user, const std::string& deviceAddress, int addressDialog);

// Dismisses the message box that comes up, after noting it in the transcript.
void DismissBox(ScriptedUser& user);

// Waits for the first of the given dialogs or a message box and makes it the current window.
// Returns its template (0 for a message box, -1 when nothing came in time).
int WaitForAnyOf(ScriptedUser& user, const std::vector<int>& dialogs);

// Waits until `dialog` is no longer on the desktop.
void WaitUntilClosed(ScriptedUser& user, platform::Hwnd dialog);

// Ends a script that expects the program to end by itself: waits (bounded) without acting.
void WaitForTheEnd();
