// Waiting on POSIX: poll() over descriptors, and the requests to stop as signals that a handler
// turns into bytes on a pipe of its own.
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include "platform/common/socket_address.h"
#include "platform/interrupts.h"
#include "platform/waiting.h"

namespace platform {
namespace {

// The three signals whose handlers WatchInterrupts installs; gSavedActions keeps their earlier
// actions by index, so StopWatchingInterrupts restores each signal to its own saved action.
constexpr int kInterruptSignals[] = {SIGINT, SIGTERM, SIGHUP};

// The pipe the handler writes to, and the process that made it: a process forked from the one
// that watches does not share its watch.
int gInterruptPipe[2] = {-1, -1};
pid_t gWatcher = 0;
struct sigaction gSavedActions[3];

// Writes the signal number as one byte to the pipe and restores errno, so the interrupted code
// sees errno unchanged. The pipe is non-blocking, so when it is full the byte is dropped instead
// of the handler waiting.
void OnInterrupt(int signal) {
    const int saved = errno;
    const unsigned char number = static_cast<unsigned char>(signal);
    [[maybe_unused]] ssize_t n = ::write(gInterruptPipe[1], &number, 1);
    errno = saved;
}

bool Watching() {
    // After a fork, gWatcher still holds the parent's pid, so the child sees false and leaves the
    // inherited pipe and handlers alone.
    return gWatcher != 0 && gWatcher == ::getpid();
}

}  // namespace

bool WatchInterrupts() {
    if (Watching()) {
        return true;
    }
    // Neither end blocks: the handler's write fails instead of waiting, and the read loop in
    // TakeInterrupts ends once the pipe is empty.
    if (::pipe2(gInterruptPipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        return false;
    }
    gWatcher = ::getpid();
    struct sigaction action {};
    action.sa_handler = OnInterrupt;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int i = 0; i < 3; ++i) {
        ::sigaction(kInterruptSignals[i], &action, &gSavedActions[i]);
    }
    return true;
}

void StopWatchingInterrupts() {
    if (!Watching()) {
        return;
    }
    for (int i = 0; i < 3; ++i) {
        ::sigaction(kInterruptSignals[i], &gSavedActions[i], nullptr);
    }
    ::close(gInterruptPipe[0]);
    ::close(gInterruptPipe[1]);
    // Reset, so a later WatchInterrupts makes a fresh pipe and WaitForAny gives interrupt items
    // the fd -1.
    gInterruptPipe[0] = gInterruptPipe[1] = -1;
    gWatcher = 0;
}

std::vector<int> TakeInterrupts() {
    std::vector<int> taken;
    if (!Watching()) {
        return taken;
    }
    unsigned char numbers[16];
    // Reads until read returns 0 or fails, as it does on the empty non-blocking pipe, so one call
    // takes every pending signal in the order they arrived.
    for (ssize_t n; (n = ::read(gInterruptPipe[0], numbers, sizeof numbers)) > 0;) {
        taken.insert(taken.end(), numbers, numbers + n);
    }
    return taken;
}

std::string InterruptName(int signal) {
    const char* name = ::sigabbrev_np(signal);
    // For example, SIGTERM's abbreviation "TERM" becomes "SIGTERM", and a number with no name,
    // such as 99, becomes "signal 99".
    return name != nullptr ? std::string("SIG") + name : "signal " + std::to_string(signal);
}

int InterruptExitStatus(int signal) {
    // For example, SIGINT (2) gives 130.
    return 128 + signal;
}

bool WaitForAny(std::vector<WaitItem>* items, int timeoutMs) {
    std::vector<pollfd> fds;
    fds.reserve(items->size());
    for (WaitItem& item : *items) {
        item.ready = false;
        // The items and pollfd entries share indices. poll skips entries whose fd is negative, so
        // an interrupt item with no watch is never ready.
        pollfd p{-1, 0, 0};
        switch (item.what) {
            case WaitFor::Readable:
                p = {static_cast<int>(item.handle), POLLIN, 0};
                break;
            case WaitFor::Connected:
                // A non-blocking connect finishes when the socket becomes writable;
                // ConnectSucceeded then tells success from failure.
                p = {static_cast<int>(item.handle), POLLOUT, 0};
                break;
            case WaitFor::Interrupt:
                p = {Watching() ? gInterruptPipe[0] : -1, POLLIN, 0};
                break;
        }
        fds.push_back(p);
    }
    int ready = ::poll(fds.data(), fds.size(), timeoutMs);
    // Only a failure other than EINTR returns false; a timeout returns true with no item ready.
    if (ready < 0) {
        return errno == EINTR;  // a signal came: nothing is ready, the caller looks again
    }
    for (std::size_t i = 0; i < fds.size(); ++i) {
        (*items)[i].ready = fds[i].fd >= 0 && fds[i].revents != 0;
    }
    return true;
}

Socket BeginConnect(const SocketAddress& to, bool* connected) {
    *connected = false;
    // The socket never blocks, so connect either finishes at once or reports EINPROGRESS. The
    // caller then waits with WaitFor::Connected and calls ConnectSucceeded.
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return kInvalidSocket;
    }
    sockaddr_in sa = ToSockaddr(to);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0) {
        *connected = true;
    } else if (errno != EINPROGRESS) {
        ::close(fd);
        return kInvalidSocket;
    }
    return fd;
}

bool ConnectSucceeded(Socket s) {
    int error = 0;
    socklen_t length = sizeof error;
    // SO_ERROR holds the result of the finished non-blocking connect; zero means that the socket
    // is connected.
    return ::getsockopt(static_cast<int>(s), SOL_SOCKET, SO_ERROR, &error, &length) == 0 &&
           error == 0;
}

}  // namespace platform
