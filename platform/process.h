// Ending the process.
#pragma once

namespace platform {

// Runs the registered end hooks (a renderer restoring the terminal, for instance), then ends
// the whole process at once with `code`, whichever thread calls it. Other threads are not waited
// for.
[[noreturn]] void EndProcess(int code);

// Blocks the calling thread for good: another thread ends the process.
[[noreturn]] void WaitForProcessEnd();

using ProcessEndHook = void (*)();
void AddProcessEndHook(ProcessEndHook hook);

// Called by EndProcess after the end hooks, with the code it was given; writes what the program
// says at its end and returns the exit status to use. Only the Linux program sets one; without
// it the process ends with the code as given.
using ProcessEndReport = int (*)(int code);
void SetProcessEndReport(ProcessEndReport report);

}  // namespace platform
