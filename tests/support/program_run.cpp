/*
 * Runs a program in a forked child with standard input from a file and standard output and error
 * sent into two pipes, reads both until they close or a deadline passes, then reaps the child and
 * reports its status and elapsed time. Pipes are read with poll so neither can fill up and stall
 * the program. AsNobody builds a setpriv command line that runs an argv as the user nobody with
 * only the capabilities listed.
 */
#include "tests/support/program_run.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>

namespace testsupport {
namespace {

// Moves what a pipe holds into `text`; false once it is closed.
bool Drain(int fd, std::string* text) {
    // One read per call; the caller polls first, so this never blocks on an empty pipe.
    char buffer[4096];
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n > 0) {
        text->append(buffer, static_cast<std::size_t>(n));
    }
    // True on data or EINTR; false on end-of-file or any other error, which takes that pipe out of
    // the poll set.
    return n > 0 || (n < 0 && errno == EINTR);
}

}  // namespace

ProgramResult RunProgram(const std::vector<std::string>& argv, const ProgramOptions& options) {
    ProgramResult result;
    int out[2];
    int err[2];
    if (::pipe2(out, O_CLOEXEC) != 0) {
        return result;
    }
    if (::pipe2(err, O_CLOEXEC) != 0) {
        ::close(out[0]);
        ::close(out[1]);
        return result;
    }
    const auto start = std::chrono::steady_clock::now();
    pid_t child = ::fork();
    if (child == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        // With outputToInput the file is opened read-write and also becomes standard output, so
        // the out pipe stays empty.
        int input = ::open(options.input.c_str(), options.outputToInput ? O_RDWR : O_RDONLY);
        // Exit codes 126 (redirection failed) and 127 (exec failed) let the status tell setup
        // failures from a program that ran.
        if (input < 0 || ::dup2(input, STDIN_FILENO) < 0 ||
            ::dup2(options.outputToInput ? input : out[1], STDOUT_FILENO) < 0 ||
            ::dup2(err[1], STDERR_FILENO) < 0) {
            ::_exit(126);
        }
        // putenv keeps the pointer it is given; the strings live on in options until execvp
        // replaces the process.
        for (const std::string& variable : options.environment) {
            ::putenv(const_cast<char*>(variable.c_str()));
        }
        std::vector<char*> args;
        for (const std::string& arg : argv) {
            args.push_back(const_cast<char*>(arg.c_str()));
        }
        args.push_back(nullptr);
        ::execvp(args[0], args.data());
        ::_exit(127);
    }
    ::close(out[1]);
    ::close(err[1]);
    if (child < 0) {
        ::close(out[0]);
        ::close(err[0]);
        return result;
    }
    // The limit runs from just before fork, so setup time counts against it.
    const auto deadline = start + std::chrono::milliseconds(options.timeoutMs);
    bool outOpen = true;
    bool errOpen = true;
    while ((outOpen || errOpen) && !result.timedOut) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                        deadline - std::chrono::steady_clock::now())
                        .count();
        if (left <= 0) {
            result.timedOut = true;
            break;
        }
        // An fd of -1 makes poll ignore that entry, so a closed pipe does not keep reporting.
        pollfd fds[2] = {{outOpen ? out[0] : -1, POLLIN, 0}, {errOpen ? err[0] : -1, POLLIN, 0}};
        // On a timeout or an interrupted poll, the loop recomputes the time left and stops once it
        // reaches zero.
        if (::poll(fds, 2, static_cast<int>(left)) <= 0) {
            continue;
        }
        if (fds[0].revents != 0) {
            outOpen = Drain(out[0], &result.out);
        }
        if (fds[1].revents != 0) {
            errOpen = Drain(err[0], &result.err);
        }
    }
    if (result.timedOut) {
        ::kill(child, SIGKILL);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    result.elapsedMs = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                            std::chrono::steady_clock::now() - start)
                                            .count());
    ::close(out[0]);
    ::close(err[0]);
    // A program killed at the limit by SIGKILL shows as 137; -1 when the status is neither.
    result.status = WIFEXITED(status)     ? WEXITSTATUS(status)
                    : WIFSIGNALED(status) ? 128 + WTERMSIG(status)
                                          : -1;
    return result;
}

std::vector<std::string> AsNobody(const std::vector<std::string>& argv,
                                  const std::vector<std::string>& capabilities) {
    std::vector<std::string> command = {"setpriv", "--reuid=nobody", "--regid=nogroup",
                                        "--clear-groups"};
    std::string list;
    for (const std::string& capability : capabilities) {
        // For example {"net_bind_service", "net_raw"} gives "+net_bind_service,+net_raw".
        list += (list.empty() ? "+" : ",+") + capability;
    }
    if (!list.empty()) {
        // The same list goes to both options, since Linux keeps a capability in the ambient set
        // only while it is also inheritable.
        command.push_back("--inh-caps=" + list);
        command.push_back("--ambient-caps=" + list);
    }
    // "--" ends setpriv's options, so an argv starting with a dash is not read as one.
    command.push_back("--");
    command.insert(command.end(), argv.begin(), argv.end());
    return command;
}

}  // namespace testsupport
