// Processes of this program in another role, each with a pipe each way: the many-devices mode
// starts one per device. On POSIX the new process is a fork of the running program (no exec: the
// pages stay shared until written, so a hundred device processes cost little memory); a Windows
// implementation would start the program's file again with the role named on its command line
// and the pipes' handles inherited.
#pragma once

#include <cstdint>
#include <string>

#include "platform/pipe.h"

namespace platform {

// What a child process starts with: its end of each pipe, and the run's standard error as it was
// when the child started, for a last word should the parent be gone. Every other descriptor of
// the parent is closed in the child, and its own standard streams go nowhere.
struct ChildEnds {
    PipeHandle fromParent;  // blocking
    PipeHandle toParent;
    PipeHandle runErrors;
};

// The body of a child's role. It never returns: it ends its process.
using ChildRole = void (*)(const ChildEnds& ends);

struct ChildProcess {
    std::intptr_t id = -1;
    PipeHandle toChild = kNoPipe;
    PipeHandle fromChild = kNoPipe;  // does not wait: ReadPipe answers -1 when nothing is there
};

// Starts a process of this program running `role`, in a process group of its own, so that the
// terminal's Ctrl-C reaches the parent alone. False, with the reason in *error.
bool StartChildProcess(ChildRole role, ChildProcess* child, std::string* error);

// How a child process ended.
struct ChildEnd {
    int exitCode = 0;  // when it ended by itself
    int signal = 0;    // the signal that ended it, else 0
};

// Closes the parent's ends of the pipes, waits at most `graceMs` for the child to end, ends it
// if it has not, and collects it.
ChildEnd EndChildProcess(ChildProcess* child, int graceMs);

// The open files this process may have for `children` child processes at once (two pipe ends
// each) and `others` besides: the soft limit (RLIMIT_NOFILE on POSIX) is raised as far as that
// needs and the hard limit allows. How many children fit under the limit then in force, and the
// hard limit.
struct ChildRoom {
    int children;
    long long hardLimit;
};
ChildRoom MakeRoomForChildren(int children, int others);

}  // namespace platform
