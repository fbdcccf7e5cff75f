// The harness of the device child tests: the child forked, its events read and answered.
#include "tests/fleet/device_child_run.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>

#include "platform/testing/test_seams.h"

using nlohmann::json;

namespace {

constexpr std::uint32_t kLoopback = 0x7f000001;

}  // namespace

std::uint32_t Address(const std::string& dotted) {
    unsigned a = 0, b = 0, c = 0, d = 0;
    std::sscanf(dotted.c_str(), "%u.%u.%u.%u", &a, &b, &c, &d);
    return a << 24 | b << 16 | c << 8 | d;
}

std::string ChildRun::Steps() const {
    std::string steps;
    std::string last;
    for (const json& e : events) {
        if (e.value("event", "") == "step" && e.value("step", "") != last) {
            last = e.value("step", "");
            steps += (steps.empty() ? "" : " ") + last;
        }
    }
    return steps;
}

bool ChildRun::Has(const std::string& event) const {
    for (const json& e : events) {
        if (e.value("event", "") == event) {
            return true;
        }
    }
    return false;
}

json ChildRun::Result() const {
    return events.empty() ? json::object() : events.back();
}

std::string ChildRun::Lines() const {
    std::string lines;
    for (const json& e : events) {
        lines += e.dump() + "\n";
    }
    return lines;
}

void Send(int fd, const std::string& line) {
    std::string text = line + "\n";
    ASSERT_EQ(::write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
}

// Runs RunDeviceChild for `job` in a forked child at `timeScale`, answering its events with
// `answer`; every line must be a JSON object.
ChildRun RunChild(const fleet::DeviceJob& job, const Answer& answer, std::uint32_t timeScale,
                  int timeoutMs, void (*childSetUp)()) {
    int events[2];
    int control[2];
    EXPECT_EQ(::pipe2(events, O_CLOEXEC), 0);
    EXPECT_EQ(::pipe2(control, O_CLOEXEC), 0);
    pid_t pid = ::fork();
    if (pid == 0) {
        // The parent's own ends stay open here, as a real parent's pipes to other devices do:
        // the child must close what it does not use, or it would never see its parent go.
        ::setpgid(0, 0);
        platform::testing::SetTimeScale(timeScale);
        if (childSetUp != nullptr) {
            childSetUp();
        }
        fleet::RunDeviceChild(job, events[1], control[0]);
    }
    ::close(events[1]);
    ::close(control[0]);
    int controlFd = control[1];
    ChildRun run;
    std::string pending;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                        deadline - std::chrono::steady_clock::now())
                        .count();
        if (left <= 0) {
            run.timedOut = true;
            ::kill(pid, SIGKILL);
            break;
        }
        pollfd p{events[0], POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(left)) <= 0) {
            continue;
        }
        char buffer[4096];
        ssize_t n = ::read(events[0], buffer, sizeof buffer);
        if (n <= 0) {
            break;
        }
        pending.append(buffer, static_cast<std::size_t>(n));
        for (std::size_t end; (end = pending.find('\n')) != std::string::npos;) {
            json event = json::parse(pending.substr(0, end), nullptr, false);
            EXPECT_TRUE(event.is_object()) << pending.substr(0, end);
            pending.erase(0, end + 1);
            run.events.push_back(event);
            if (controlFd >= 0) {
                answer(event, &controlFd, pid);
            }
        }
    }
    EXPECT_EQ(pending, "") << "a line without its newline";
    int status = 0;
    ::waitpid(pid, &status, 0);
    run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    ::close(events[0]);
    if (controlFd >= 0) {
        ::close(controlFd);
    }
    return run;
}

fleet::DeviceJob Job(const std::string& device) {
    fleet::DeviceJob job;
    job.device = Address(device);
    job.localAddress = kLoopback;
    return job;
}

void Go(const json& event, int* control, pid_t) {
    if (event.value("event", "") == "ready") {
        Send(*control, "go");
    }
}

std::vector<std::string> DeviceArgs(const std::string& address, std::vector<std::string> extra) {
    std::vector<std::string> args = {"--address", address, "--flash-seconds", "1"};
    args.insert(args.end(), extra.begin(), extra.end());
    return args;
}
