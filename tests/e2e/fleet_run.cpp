/*
 * Runs the fleet program in a forked child that calls `RunFleet` directly, with the scaled test
 * clock and any local-address override applied to the child only. The parent collects the child's
 * standard output and standard error through pipes. When given text shows up in standard error,
 * the parent sends the matching signal. It kills the child once the time-out passes, then reaps it
 * and returns the exit status, the output and the elapsed time. `WithTimeout` and
 * `LinesStartingWith` build options and pick report lines for the tests.
 */
#include "tests/e2e/fleet_run.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <sstream>

#include "app/fleet/device_run.h"
#include "app/fleet/fleet.h"
#include "app/posix/command_line.h"
#include "platform/net.h"
#include "platform/posix/privileges.h"
#include "platform/testing/test_seams.h"
#include "tests/e2e/upgrade_run.h"
#include "tftp/tftp_listener.h"

namespace {

bool MayServe() {
    // An empty refusal reason for the first TFTP port means the child may serve TFTP.
    return posix::LowPortRefusal(kTftpFirstPort).empty();
}

// The tests' trace files are their own temporary files: emptied and kept private.
bool OpenTrace(const std::string& path) {
    // The descriptor is closed at once; the hook only reports whether the file could be created or
    // emptied.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd >= 0) {
        ::close(fd);
    }
    return fd >= 0;
}

}  // namespace

testsupport::ProgramResult RunFleetCommand(const std::vector<std::string>& args,
                                           const testsupport::ProgramOptions& options,
                                           const std::vector<SignalAt>& signals,
                                           const std::vector<std::uint32_t>& localAddresses) {
    testsupport::ProgramResult result;
    int out[2];
    int err[2];
    // On failure the result comes back untouched, with no child started.
    if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) {
        return result;
    }
    const auto start = std::chrono::steady_clock::now();
    // Flushing before the fork keeps buffered output from being written twice, once by each
    // process.
    std::fflush(stdout);
    std::fflush(stderr);
    pid_t child = ::fork();
    if (child == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        // No controlling terminal, wherever the tests are run from: a password is never asked
        // on the terminal of whoever runs them.
        ::setsid();
        // Standard input comes from `options.input`; any failed redirection ends the child with
        // status 126.
        int input = ::open(options.input.c_str(), O_RDONLY);
        if (input < 0 || ::dup2(input, STDIN_FILENO) < 0 || ::dup2(out[1], STDOUT_FILENO) < 0 ||
            ::dup2(err[1], STDERR_FILENO) < 0) {
            ::_exit(126);
        }
        // `putenv` keeps the string itself, which stays valid because the child's copy of
        // `options` lives until `_exit`.
        for (const std::string& variable : options.environment) {
            ::putenv(const_cast<char*>(variable.c_str()));
        }
        platform::testing::SetTimeScale(kE2eTimeScale);
        std::vector<std::uint32_t> local;
        // The addresses are given in host order, and the override takes them in network order.
        for (std::uint32_t address : localAddresses) {
            local.push_back(platform::HostToNetwork32(address));
        }
        platform::testing::SetLocalAddressesOverride(local.data(), static_cast<int>(local.size()));
        // The null terminator is not counted in argc: two arguments give argv of four entries and
        // argc 3.
        std::vector<const char*> argv = {"zebupgrade"};
        for (const std::string& arg : args) {
            argv.push_back(arg.c_str());
        }
        argv.push_back(nullptr);
        // `_exit` skips the static destructors and exit handlers copied from the test process, so
        // the child flushes stdio itself first.
        int status = fleet::RunFleet(static_cast<int>(argv.size()) - 1, argv.data(),
                                     {&fleet::RunDeviceChild, &MayServe, &OpenTrace,
                                      &posix::WriteHelp, &posix::WriteVersion});
        std::fflush(stdout);
        std::fflush(stderr);
        ::_exit(status);
    }
    ::close(out[1]);
    ::close(err[1]);
    if (child < 0) {
        ::close(out[0]);
        ::close(err[0]);
        return result;
    }
    pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
    int open = 2;
    std::size_t signalled = 0;
    while (open > 0) {
        // Signals fire in list order, each once its text has appeared in standard error.
        // `continue` re-checks the next signal at once, so several can fire without new output.
        if (signalled < signals.size() &&
            result.err.find(signals[signalled].text) != std::string::npos) {
            if (signals[signalled].before) {
                signals[signalled].before(child);
            }
            ::kill(child, signals[signalled++].signal);
            continue;
        }
        auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
                           std::chrono::steady_clock::now() - start)
                           .count();
        // The time-out counts from just before the fork; after SIGKILL, pipes still open are
        // closed below.
        if (elapsed >= options.timeoutMs) {
            result.timedOut = true;
            ::kill(child, SIGKILL);
            break;
        }
        // A poll that times out or is interrupted loops back so the time-out check runs again.
        if (::poll(fds, 2, static_cast<int>(options.timeoutMs - elapsed)) <= 0) {
            continue;
        }
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd >= 0 && fds[i].revents != 0) {
                char buffer[4096];
                // Setting a descriptor to -1 at end of file, or on an error other than EINTR,
                // makes poll ignore it.
                ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
                if (n > 0) {
                    (i == 0 ? result.out : result.err).append(buffer, static_cast<std::size_t>(n));
                } else if (n == 0 || errno != EINTR) {
                    ::close(fds[i].fd);
                    fds[i].fd = -1;
                    --open;
                }
            }
        }
    }
    for (pollfd& fd : fds) {
        if (fd.fd >= 0) {
            ::close(fd.fd);
        }
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    // A child killed by a signal reports 128 plus the signal number, for example 137 after SIGKILL
    // (9).
    result.status = WIFSIGNALED(status) ? 128 + WTERMSIG(status) : WEXITSTATUS(status);
    result.elapsedMs = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                            std::chrono::steady_clock::now() - start)
                                            .count());
    return result;
}

testsupport::ProgramOptions WithTimeout(int timeoutMs) {
    testsupport::ProgramOptions options;
    // Only the time-out is set; every other option keeps its default.
    options.timeoutMs = timeoutMs;
    return options;
}

std::vector<std::string> LinesStartingWith(const std::string& text, const std::string& prefix) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        // A position of 0 means the line begins with `prefix`; getline has already removed the
        // newline.
        if (line.rfind(prefix, 0) == 0) {
            lines.push_back(line);
        }
    }
    return lines;
}
