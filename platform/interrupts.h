// The requests to stop that reach the program from outside: Ctrl-C, termination, the terminal
// hanging up (POSIX: SIGINT, SIGTERM, SIGHUP). Watched, they end nothing by themselves: each is
// noted, in order, for the program to act on, and wakes a wait for them (platform/waiting.h).
#pragma once

#include <string>
#include <vector>

namespace platform {

// From now on each request is noted rather than ending the process. False when it cannot be.
bool WatchInterrupts();
// The default handling again; notes not yet taken are dropped.
void StopWatchingInterrupts();
// The requests noted since the last call, in order (their signal numbers).
std::vector<int> TakeInterrupts();

// "SIGINT", "SIGTERM", ...
std::string InterruptName(int signal);
// The exit status of a run that a request ended: 128 + N.
int InterruptExitStatus(int signal);

}  // namespace platform
