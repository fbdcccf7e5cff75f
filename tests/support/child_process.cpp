// The child-process harness: fork, a transcript pipe, and a recorder that writes what the
// virtual desktop shows as it changes.
#include "tests/support/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <exception>
#include <map>
#include <mutex>
#include <sstream>
#include <vector>

#include "platform/desktop/desktop.h"
#include "platform/process.h"
#include "platform/testing/test_seams.h"
#include "state/upgrade_state.h"

namespace {

// The pipe's write end inside a child, -1 everywhere else; RunChildBody sets it, and
// InChildProcess and TranscriptLine test it.
int gTranscriptFd = -1;
// Held only around the write, so lines written by different threads come out whole, one after
// another.
std::mutex gTranscriptMutex;

// A write may take fewer bytes than asked, so this loops over the rest; it retries on EINTR and
// drops whatever is left after any other error or a zero-byte write.
void WriteAll(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return;
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
}

// What the recorder last saw of a window.
struct Seen {
    int templateId;
    bool isMessageBox;
    std::string title;
};

std::mutex gRecorderMutex;
// The previous snapshot, keyed by window handle and guarded by gRecorderMutex; RecordDesktop
// compares against it and then replaces it.
std::map<platform::Hwnd, Seen> gSeen;

// Compares the desktop with what was seen before and writes the differences. Runs as the change
// observer on whichever thread changed the desktop, so no window is missed however briefly it
// shows.
void RecordDesktop() {
    // The lock covers the whole compare-and-replace, so two threads changing the desktop at once
    // cannot both report the same window as opened or closed.
    std::lock_guard lock(gRecorderMutex);
    std::vector<platform::desktop::WindowView> windows = platform::desktop::Snapshot();
    std::map<platform::Hwnd, Seen> now;
    for (const auto& w : windows) {
        now[w.handle] = Seen{w.templateId, w.isMessageBox, w.title};
    }
    // Close lines come before open and title lines; a closed window is described from its
    // remembered entry, since it is no longer in the snapshot.
    for (const auto& [handle, seen] : gSeen) {
        if (now.count(handle) == 0) {
            if (seen.isMessageBox) {
                TranscriptLine("close box \"%s\"", seen.title.c_str());
            } else {
                TranscriptLine("close %d", seen.templateId);
            }
        }
    }
    for (const auto& w : windows) {
        auto before = gSeen.find(w.handle);
        if (before == gSeen.end()) {
            if (w.isMessageBox) {
                TranscriptLine("box \"%s\" \"%s\"", w.title.c_str(), w.text.c_str());
            } else {
                TranscriptLine("open %d \"%s\"", w.templateId, w.title.c_str());
            }
        } else if (before->second.title != w.title) {
            TranscriptLine("title %d \"%s\"", w.templateId, w.title.c_str());
        }
    }
    gSeen = std::move(now);
}

// CLOCK_MONOTONIC keeps the deadline unaffected by wall-clock changes; for example, 2 s and
// 500000000 ns gives 2500 ms.
std::uint64_t MillisecondsNow() {
    timespec ts;
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<std::uint64_t>(ts.tv_sec) * 1000u +
           static_cast<std::uint64_t>(ts.tv_nsec) / 1000000u;
}

// Runs only in the forked child and never returns, so the child never goes back into the parent's
// test code.
[[noreturn]] void RunChildBody(const std::function<void()>& body, int fd) {
    gTranscriptFd = fd;
    // The desktop and upgrade state are reset and gSeen cleared before the observer goes in, so
    // the first recording reports every window as newly opened instead of comparing against what
    // the parent saw.
    platform::desktop::ResetForTest();
    ResetUpgradeState();
    gSeen.clear();
    platform::desktop::SetChangeObserver(RecordDesktop);
    try {
        body();
    } catch (const std::exception& e) {
        // _exit skips static destructors and atexit handlers, so stdio is flushed by hand first to
        // keep the child's buffered output.
        TranscriptLine("EXCEPTION %s", e.what());
        std::fflush(nullptr);
        ::_exit(kExitException);
    } catch (...) {
        TranscriptLine("EXCEPTION");
        std::fflush(nullptr);
        ::_exit(kExitException);
    }
    // A body that returns ends through platform::EndProcess(0), the same way the utility itself
    // ends.
    platform::EndProcess(0);
}

}  // namespace

void RecordDesktopChanges() {
    RecordDesktop();
}

bool InChildProcess() {
    return gTranscriptFd >= 0;
}

void TranscriptLine(const char* format, ...) {
    if (gTranscriptFd < 0) {
        return;
    }
    char line[4096];
    va_list args;
    va_start(args, format);
    // Passing sizeof line - 1 keeps room for the newline; n is the length the full text would have
    // had and can exceed the buffer.
    int n = std::vsnprintf(line, sizeof line - 1, format, args);
    va_end(args);
    if (n < 0) {
        return;
    }
    // Long text is cut to 4094 characters: a 5000-character message gives n = 5000 and size 4094,
    // the newline goes at index 4094, and 4095 bytes are written.
    std::size_t size = std::min<std::size_t>(static_cast<std::size_t>(n), sizeof line - 2);
    line[size++] = '\n';
    std::lock_guard lock(gTranscriptMutex);
    WriteAll(gTranscriptFd, line, size);
}

std::vector<std::string> TranscriptLines(const std::string& transcript, const std::string& prefix) {
    std::vector<std::string> lines;
    std::istringstream in(transcript);
    for (std::string line; std::getline(in, line);) {
        // A line shorter than the prefix compares unequal; an empty prefix matches every line.
        if (line.compare(0, prefix.size(), prefix) == 0) {
            lines.push_back(line);
        }
    }
    return lines;
}

ChildResult RunInChild(const std::function<void()>& body, int timeoutMs) {
    // exitCode stays -1 when the status shows neither a normal exit nor a signal.
    ChildResult result{-1, false, ""};
    int fds[2];
    // Close-on-exec keeps a program the child execs from inheriting either end of the pipe.
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        result.transcript = "HARNESS pipe failed\n";
        return result;
    }
    // Flushing before fork keeps stdio output buffered in the parent from being written twice,
    // once by each process.
    std::fflush(nullptr);
    pid_t pid = ::fork();
    if (pid < 0) {
        ::close(fds[0]);
        ::close(fds[1]);
        result.transcript = "HARNESS fork failed\n";
        return result;
    }
    // The child closes the read end and the parent the write end, so the parent's read sees
    // end-of-file once the child's copy of the write end is gone.
    if (pid == 0) {
        ::close(fds[0]);
        RunChildBody(body, fds[1]);
    }
    ::close(fds[1]);

    // Read until the pipe closes and the child has ended, or the time is up. A process the child
    // started may keep the pipe open after the child ends, so the child's end is checked too.
    const std::uint64_t deadline = MillisecondsNow() + static_cast<std::uint64_t>(timeoutMs);
    int status = 0;
    bool ended = false;
    bool pipeOpen = true;
    char buffer[4096];
    while (!ended || pipeOpen) {
        std::uint64_t now = MillisecondsNow();
        // Past the deadline the child is killed and reaped with a blocking waitpid; the pipe is
        // still drained afterwards.
        if (!ended && now >= deadline) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            ended = true;
            result.timedOut = true;
        }
        // WNOHANG only checks whether the child has ended, without waiting.
        if (!ended && ::waitpid(pid, &status, WNOHANG) == pid) {
            ended = true;
        }
        // With the pipe closed but the child still running, it sleeps 5 ms between checks instead
        // of spinning.
        if (!pipeOpen) {
            if (!ended) {
                ::usleep(5000);
            }
            continue;
        }
        pollfd p{fds[0], POLLIN, 0};
        // While the child runs, poll waits up to 10 ms; once it has ended, poll does not wait and
        // the loop only drains what is already there.
        int ready = ::poll(&p, 1, ended ? 0 : 10);
        if (ready > 0) {
            ssize_t n = ::read(fds[0], buffer, sizeof buffer);
            if (n > 0) {
                result.transcript.append(buffer, static_cast<std::size_t>(n));
            } else if (n == 0 || errno != EINTR) {
                pipeOpen = false;
            }
        } else if (ready == 0 && ended) {
            // A process the child started may still hold the write end, but nothing more is read
            // once the child has ended.
            pipeOpen = false;  // ended and nothing more is waiting
        }
    }
    ::close(fds[0]);
    if (WIFEXITED(status)) {
        result.exitCode = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        // A signal is reported like a shell does: SIGKILL (9) gives 137.
        result.exitCode = 128 + WTERMSIG(status);
    }
    return result;
}
