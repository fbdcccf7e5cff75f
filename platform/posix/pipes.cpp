// Pipes and standard streams on POSIX: file descriptors; the terminal behind them.
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include "platform/console.h"
#include "platform/pipe.h"

namespace platform {
namespace {

// PipeHandle holds the file descriptor number itself; this cast turns it back into the int the
// system calls take.
int Fd(PipeHandle pipe) {
    return static_cast<int>(pipe);
}

// The terminal's modes before BeginHiddenInput.
termios gSavedModes{};

}  // namespace

PipeHandle StandardInput() {
    return STDIN_FILENO;
}
PipeHandle StandardOutput() {
    return STDOUT_FILENO;
}
PipeHandle StandardError() {
    return STDERR_FILENO;
}

bool WritePipe(PipeHandle pipe, std::string_view bytes) {
    // A reader that has gone raises SIGPIPE: held back on this thread while it writes, and
    // taken if this write raised it, so that it is a false answer here, never the process's end.
    sigset_t brokenPipe;
    // `before` keeps the thread's earlier signal mask; the loop always falls through to the
    // restore after it, so the mask is put back whether the write succeeded or not.
    sigset_t before;
    sigemptyset(&brokenPipe);
    sigaddset(&brokenPipe, SIGPIPE);
    ::pthread_sigmask(SIG_BLOCK, &brokenPipe, &before);
    sigset_t pending;
    sigpending(&pending);
    // A SIGPIPE that was already pending before this write is left alone. Only one raised by this
    // write is taken below, so a signal meant for other code is not swallowed.
    const bool alreadyPending = sigismember(&pending, SIGPIPE) == 1;
    std::size_t done = 0;
    bool whole = true;
    while (done < bytes.size()) {
        ssize_t n = ::write(Fd(pipe), bytes.data() + done, bytes.size() - done);
        // A signal that interrupts write before any byte is sent retries the same slice.
        if (n < 0 && errno == EINTR) {
            continue;
        }
        // Zero or an error ends the call with false. Bytes already written stay written, so the
        // reader may have received part of the data.
        if (n <= 0) {
            whole = false;
            if (errno == EPIPE && !alreadyPending) {
                // With a zero timeout, sigtimedwait only polls: it takes the SIGPIPE this write
                // raised without waiting, so restoring the mask below does not deliver it.
                const timespec now{};
                ::sigtimedwait(&brokenPipe, nullptr, &now);
            }
            break;
        }
        // A short write loops on the rest: 4096 of 10000 bytes sent leaves 5904, written from
        // offset 4096.
        done += static_cast<std::size_t>(n);
    }
    ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
    return whole;
}

// Returns the count read, 0 at end of file or on any error other than would-block, and -1 when a
// non-blocking descriptor has nothing yet.
int ReadPipe(PipeHandle pipe, char* buffer, int capacity) {
    for (;;) {
        ssize_t n = ::read(Fd(pipe), buffer, static_cast<std::size_t>(capacity));
        if (n >= 0) {
            return static_cast<int>(n);
        }
        if (errno == EINTR) {
            continue;
        }
        return errno == EAGAIN || errno == EWOULDBLOCK ? -1 : 0;
    }
}

void ClosePipe(PipeHandle* pipe) {
    // The handle is set to kNoPipe after closing, so closing it again does nothing.
    if (*pipe != kNoPipe) {
        ::close(Fd(*pipe));
        *pipe = kNoPipe;
    }
}

bool IsTerminal(PipeHandle stream) {
    return ::isatty(Fd(stream)) == 1;
}

bool TerminalSize(PipeHandle stream, int* columns, int* rows) {
    winsize size{};
    // A zero width or height is treated like a failed query, so callers get false rather than a 0
    // by 0 terminal.
    if (::ioctl(Fd(stream), TIOCGWINSZ, &size) != 0 || size.ws_col == 0 || size.ws_row == 0) {
        return false;
    }
    *columns = size.ws_col;
    *rows = size.ws_row;
    return true;
}

std::optional<StreamFile> FileOfStream(PipeHandle stream) {
    struct stat opened {};
    if (::fstat(Fd(stream), &opened) != 0 || !S_ISREG(opened.st_mode)) {
        return std::nullopt;
    }
    // On Linux, each /proc/self/fd entry is a link naming the file that descriptor was opened on.
    const std::string link = "/proc/self/fd/" + std::to_string(Fd(stream));
    char path[PATH_MAX];
    // One byte is held back because readlink does not write a terminating NUL.
    const ssize_t n = ::readlink(link.c_str(), path, sizeof path - 1);
    if (n <= 0) {
        return std::nullopt;
    }
    path[n] = '\0';
    // The name must still be the file's own (not removed, nor another file put in its place).
    struct stat named {};
    if (::stat(path, &named) != 0 || named.st_dev != opened.st_dev ||
        named.st_ino != opened.st_ino) {
        return std::nullopt;
    }
    const int flags = ::fcntl(Fd(stream), F_GETFL);
    // If the flags cannot be read, append is reported as false.
    return StreamFile{path, flags >= 0 && (flags & O_APPEND) != 0};
}

PipeHandle BeginHiddenInput() {
    // /dev/tty reaches the controlling terminal even when standard input is redirected. O_NOCTTY
    // keeps this open from making it the controlling terminal.
    const int terminal = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (terminal < 0) {
        return kNoPipe;
    }
    // EndHiddenInput restores from this one global, so each call pairs with one EndHiddenInput.
    if (::tcgetattr(terminal, &gSavedModes) != 0) {
        ::close(terminal);
        return kNoPipe;
    }
    termios quiet = gSavedModes;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    // Echo is turned off and line mode kept on: input still arrives a line at a time, but typed
    // characters are not shown.
    quiet.c_lflag |= ICANON;
    ::tcsetattr(terminal, TCSAFLUSH, &quiet);
    return terminal;
}

void EndHiddenInput(PipeHandle* terminal) {
    if (*terminal != kNoPipe) {
        ::tcsetattr(Fd(*terminal), TCSAFLUSH, &gSavedModes);
        ClosePipe(terminal);
    }
}

}  // namespace platform
