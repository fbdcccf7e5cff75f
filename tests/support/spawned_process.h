// A program run as a child process of a test: started with its arguments, ended with SIGTERM
// (then SIGKILL if it lingers), and never outliving the test that started it.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

// Starts `argv` (argv[0] is the program's path) with standard input and output on /dev/null and
// standard error kept when `keepStderr`. The child gets `parentDeathSignal` if the test ends
// first. Returns its PID, or -1.
pid_t SpawnProcess(const std::vector<std::string>& argv, int parentDeathSignal, bool keepStderr);

// SIGTERM, a bounded wait (five seconds), then SIGKILL. Returns the wait status, or -1 when
// `*pid` was not running; `*pid` becomes -1.
int StopProcess(pid_t* pid);

// True when the child `pid` has already ended (it is then reaped, and `*status` holds its wait
// status when given).
bool ProcessHasEnded(pid_t pid, int* status = nullptr);
