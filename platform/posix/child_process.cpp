// Child processes on POSIX: a fork of the running program with a pipe each way.
#include "platform/child_process.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace platform {
namespace {

// In the new process: its three descriptors above the standard streams, every other descriptor
// of the parent closed (a sibling's pipe held open here would keep that sibling from ever seeing
// the parent go), the standard streams pointed nowhere, and the signals as a fresh process has
// them.
ChildEnds SettleChild(int fromParent, int toParent) {
    // F_DUPFD_CLOEXEC with a floor of STDERR_FILENO + 1 gives the lowest free descriptor at or
    // above 3. The copies therefore survive the dup2 over 0–2 below, and are closed if the role
    // ever execs. A failed copy is -1.
    int kept[3] = {::fcntl(fromParent, F_DUPFD_CLOEXEC, STDERR_FILENO + 1),
                   ::fcntl(toParent, F_DUPFD_CLOEXEC, STDERR_FILENO + 1),
                   ::fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, STDERR_FILENO + 1)};
    // The ends are taken before the sort, so each keeps its role (from parent, to parent, error)
    // while `kept` is reordered.
    const ChildEnds ends{kept[0], kept[1], kept[2]};
    // Sorted, the kept descriptors split the rest into gaps closed in one pass. With kept 5, 7, 9
    // the loop closes 3–4, 6 and 8, then 10 upward. Failed copies (-1) sort first and are skipped.
    std::sort(std::begin(kept), std::end(kept));
    unsigned from = STDERR_FILENO + 1;
    for (int fd : kept) {
        if (fd < 0) {
            continue;
        }
        // Adjacent kept descriptors leave no gap, so nothing is closed between them.
        if (static_cast<unsigned>(fd) > from) {
            ::close_range(from, static_cast<unsigned>(fd) - 1, 0);
        }
        from = static_cast<unsigned>(fd) + 1;
    }
    ::close_range(from, ~0u, 0);
    // When /dev/null cannot be opened, the standard streams stay as inherited. If the parent had
    // one of 0–2 closed, `null` may take that number itself; closing it then would undo its dup2,
    // hence the check.
    int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    if (null >= 0) {
        for (int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
            ::dup2(null, fd);
        }
        if (null > STDERR_FILENO) {
            ::close(null);
        }
    }
    // An empty mask unblocks every signal the parent had blocked. The listed signals get their
    // default handling, so the role sees Ctrl-C, termination and hang-ups as a fresh process
    // would.
    sigset_t none;
    sigemptyset(&none);
    ::pthread_sigmask(SIG_SETMASK, &none, nullptr);
    for (int s : {SIGINT, SIGTERM, SIGHUP, SIGPIPE, SIGCHLD, SIGWINCH}) {
        ::signal(s, SIG_DFL);
    }
    return ends;
}

}  // namespace

// The child reads toChild[0] and writes fromChild[1]; the parent keeps toChild[1] and
// fromChild[0]. Both pipes are close-on-exec.
bool StartChildProcess(ChildRole role, ChildProcess* child, std::string* error) {
    int toChild[2];
    int fromChild[2];
    if (::pipe2(toChild, O_CLOEXEC) != 0) {
        *error = std::strerror(errno);
        return false;
    }
    // The first pipe is closed on this failure so that no descriptor outlives it.
    if (::pipe2(fromChild, O_CLOEXEC) != 0) {
        *error = std::strerror(errno);
        ::close(toChild[0]);
        ::close(toChild[1]);
        return false;
    }
    // Flushing every stdio stream before fork keeps buffered output from being written twice, once
    // by each process.
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    // The child gets a process group of its own, then runs the role. If the role returns, _exit(1)
    // ends the child without atexit handlers or a stdio flush.
    if (pid == 0) {
        ::setpgid(0, 0);
        role(SettleChild(toChild[0], fromChild[1]));
        ::_exit(1);
    }
    ::close(toChild[0]);
    ::close(fromChild[1]);
    // The child's ends were already closed above, whatever fork did; on failure the parent's own
    // ends go too.
    if (pid < 0) {
        *error = std::strerror(errno);
        ::close(toChild[1]);
        ::close(fromChild[0]);
        return false;
    }
    ::setpgid(pid, pid);  // also here: the group is the child's before either goes on
    ::fcntl(fromChild[0], F_SETFL, ::fcntl(fromChild[0], F_GETFL) | O_NONBLOCK);
    child->id = pid;
    child->toChild = toChild[1];
    child->fromChild = fromChild[0];
    return true;
}

// Closing both pipes first lets the child see end of input. Then waitpid is polled every 10 ms
// until graceMs is reached, followed by SIGKILL and a blocking wait. With graceMs 25 the checks
// come at 0, 10, 20 and 30, and the kill comes at 30; with 0 it comes after the first check.
ChildEnd EndChildProcess(ChildProcess* child, int graceMs) {
    ClosePipe(&child->toChild);
    ClosePipe(&child->fromChild);
    const pid_t pid = static_cast<pid_t>(child->id);
    int status = 0;
    pid_t ended = 0;
    for (int waited = 0; ended == 0; waited += 10) {
        ended = ::waitpid(pid, &status, WNOHANG);
        if (ended < 0 && errno == EINTR) {
            ended = 0;
            continue;
        }
        if (ended == 0 && waited >= graceMs) {
            ::kill(pid, SIGKILL);
            while ((ended = ::waitpid(pid, &status, 0)) < 0 && errno == EINTR) {
            }
        } else if (ended == 0) {
            ::usleep(10000);
        }
    }
    child->id = -1;
    ChildEnd end;
    // When waitpid failed (`ended` < 0), `end` keeps its defaults; otherwise it holds either the
    // killing signal or the exit status.
    if (ended > 0 && WIFSIGNALED(status)) {
        end.signal = WTERMSIG(status);
    } else if (ended > 0) {
        end.exitCode = WEXITSTATUS(status);
    }
    return end;
}

// Each child costs the parent two descriptors. The soft limit is raised toward 2 * children +
// others, capped by the hard limit. Example: 100 children and 20 others want 220; with soft = hard
// = 128 no raise is possible, so room = (128 − 20) / 2 = 54 and the result is {54, 128}.
ChildRoom MakeRoomForChildren(int children, int others) {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) {
        // When the limits cannot be read, every child is assumed to fit and the hard limit is
        // reported as -1, the same as unlimited.
        return {children, -1};
    }
    const rlim_t wanted = static_cast<rlim_t>(2 * children + others);
    if (limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur < wanted) {
        rlimit raised = limit;
        raised.rlim_cur =
            limit.rlim_max == RLIM_INFINITY ? wanted : std::min(wanted, limit.rlim_max);
        if (::setrlimit(RLIMIT_NOFILE, &raised) == 0) {
            limit = raised;
        }
    }
    const long long hard =
        limit.rlim_max == RLIM_INFINITY ? -1 : static_cast<long long>(limit.rlim_max);
    if (limit.rlim_cur == RLIM_INFINITY || limit.rlim_cur >= wanted) {
        return {children, hard};
    }
    const long long room = (static_cast<long long>(limit.rlim_cur) - others) / 2;
    // When `others` alone exceeds the soft limit, room is negative and clamps to 0.
    return {static_cast<int>(std::max(0LL, room)), hard};
}

}  // namespace platform
