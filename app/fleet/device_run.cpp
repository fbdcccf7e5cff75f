// The child of one device: detached from the terminal, its trace named by the device, the
// unattended front end in place of the terminal renderer, then the interactive program's own
// start-up and sequence. The result line is written by the process-end report, whichever way the
// child ends.
#include "app/fleet/device_run.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "app/entry.h"
#include "app/fleet/unattended_user.h"
#include "platform/ipv4.h"
#include "platform/process.h"
#include "platform/trace.h"
#include "ui/common.h"

namespace fleet {
namespace {

UnattendedUser* gUser = nullptr;
ParentLink* gParent = nullptr;

// The process-end report: the result, once, as the last message; and the exit status.
int ReportResult(int code) {
    DeviceReport result = gUser->Result(code);
    gParent->SendLast(message::Result{result});
    return Succeeded(result.status) ? 0 : 1;
}

void OnEndSignal(int signal) {
    NoteEndSignal(signal);
}

// The child never touches the terminal: its standard streams go nowhere, the parent's signal
// settings are replaced by its own, and a parent gone leaves writes failing, not fatal. Every
// other descriptor inherited from the parent goes: a sibling's control pipe held open here would
// keep that sibling from ever seeing the parent's end.
void Detach(int eventsFd, int controlFd) {
    const unsigned keepLow = static_cast<unsigned>(std::min(eventsFd, controlFd));
    const unsigned keepHigh = static_cast<unsigned>(std::max(eventsFd, controlFd));
    if (keepLow > STDERR_FILENO + 1) {
        ::close_range(STDERR_FILENO + 1, keepLow - 1, 0);
    }
    if (keepHigh > keepLow + 1) {
        ::close_range(keepLow + 1, keepHigh - 1, 0);
    }
    ::close_range(keepHigh + 1, ~0u, 0);
    int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    if (null >= 0) {
        ::dup2(null, STDIN_FILENO);
        ::dup2(null, STDOUT_FILENO);
        ::dup2(null, STDERR_FILENO);
        if (null > STDERR_FILENO) {
            ::close(null);
        }
    }
    ::signal(SIGPIPE, SIG_IGN);
    ::signal(SIGCHLD, SIG_DFL);
    ::signal(SIGWINCH, SIG_DFL);
    struct sigaction action {};
    action.sa_handler = OnEndSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int s : {SIGTERM, SIGINT, SIGHUP}) {
        ::sigaction(s, &action, nullptr);
    }
    sigset_t all;
    sigemptyset(&all);
    for (int s : {SIGTERM, SIGINT, SIGHUP}) {
        sigaddset(&all, s);
    }
    ::pthread_sigmask(SIG_UNBLOCK, &all, nullptr);
}

// The trace file, appended to (other devices share it), each line beginning with the device.
// Empty when it is open (or none is asked for), else why not.
std::string OpenTrace(const DeviceJob& job) {
    if (job.tracePath.empty()) {
        return "";
    }
    int fd =
        ::open(job.tracePath.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC, 0600);
    std::FILE* file = fd >= 0 ? ::fdopen(fd, "a") : nullptr;
    if (file == nullptr) {
        std::string why = std::string("cannot open the trace file ") + job.tracePath + ": " +
                          std::strerror(errno);
        if (fd >= 0) {
            ::close(fd);
        }
        return why;
    }
    // A whole record is one write, so lines of the devices never mix.
    std::setvbuf(file, nullptr, _IOFBF, 1 << 16);
    std::string prefix = std::string(Dotted(job.device).text) + " ";
    SetTraceLinePrefix(prefix.c_str());
    StartTraceFile(file);
    return "";
}

}  // namespace

void RunDeviceChild(int fromParent, int toParent) {
    // The pipes move above the standard streams, which are about to point nowhere.
    if (toParent <= STDERR_FILENO) {
        toParent = ::fcntl(toParent, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
    }
    if (fromParent <= STDERR_FILENO) {
        fromParent = ::fcntl(fromParent, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
    }
    Detach(toParent, fromParent);
    ::fcntl(toParent, F_SETFD, FD_CLOEXEC);
    ::fcntl(fromParent, F_SETFD, FD_CLOEXEC);
    static ParentLink parent(fromParent, toParent);
    std::optional<DeviceJob> job = parent.ReadJob();
    if (!job) {
        platform::EndProcess(1);  // the parent went before it said what to do
    }
    static UnattendedUser user(*job, &parent);
    gParent = &parent;
    gUser = &user;
    platform::SetProcessEndReport(ReportResult);

    if (std::string refusal = OpenTrace(*job); !refusal.empty()) {
        user.Fail(refusal);
        platform::EndProcess(1);
    }
    parent.StartReading();
    user.Start();
    static int instanceToken;
    ZebEntry(&instanceToken);
    platform::EndProcess(0);
}

}  // namespace fleet
