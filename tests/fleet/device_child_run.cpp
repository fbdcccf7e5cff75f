// The harness of the device child tests: the child forked, its messages read and answered.
#include "tests/fleet/device_child_run.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>

#include "app/fleet/device_run.h"
#include "platform/pipe.h"
#include "platform/testing/test_seams.h"

namespace {

constexpr std::uint32_t kLoopback = 0x7f000001;

}  // namespace

std::uint32_t Address(const std::string& dotted) {
    unsigned a = 0, b = 0, c = 0, d = 0;
    std::sscanf(dotted.c_str(), "%u.%u.%u.%u", &a, &b, &c, &d);
    return a << 24 | b << 16 | c << 8 | d;
}

std::optional<fleet::message::Progress> ProgressOf(const fleet::FromDevice& message) {
    if (const auto* progress = std::get_if<fleet::message::Progress>(&message)) {
        return *progress;
    }
    return std::nullopt;
}

// Each progress message names its step, and consecutive repeats are collapsed, so status, status,
// fetch becomes "status fetch". kNames is indexed by the step's enum value, so its order must
// follow fleet::Step.
std::string ChildRun::Steps() const {
    static const char* const kNames[] = {"status", "fetch", "transfer", "flashing", "verify"};
    std::string steps;
    std::optional<fleet::Step> last;
    for (const fleet::FromDevice& m : messages) {
        if (auto progress = ProgressOf(m); progress && progress->step != last) {
            last = progress->step;
            steps += (steps.empty() ? "" : " ") + std::string(kNames[static_cast<int>(*last)]);
        }
    }
    return steps;
}

bool ChildRun::EndsWithResult() const {
    return !messages.empty() && std::holds_alternative<fleet::message::Result>(messages.back());
}

// An empty report is returned when the last message is not a Result.
fleet::DeviceReport ChildRun::Result() const {
    return EndsWithResult() ? std::get<fleet::message::Result>(messages.back()).report
                            : fleet::DeviceReport{};
}

// Each stored line already ends in "\n", so joining them reproduces the child's output.
std::string ChildRun::Lines() const {
    std::string all;
    for (const std::string& line : lines) {
        all += line;
    }
    return all;
}

void Send(int fd, const fleet::ToDevice& message) {
    // Written as the run's parent writes: a child that has already ended is a failed write here,
    // never a SIGPIPE that ends the whole test binary.
    EXPECT_TRUE(platform::WritePipe(fd, fleet::Frame(message))) << "the child was gone";
}

namespace {

// What the child does before its role: set by RunChild, copied into the child as it starts.
std::uint32_t gTimeScale = 1;
void (*gChildSetUp)() = nullptr;

// This runs inside the child: the time scale is set first, then the test's setup, then the device
// role.
void DeviceRoleUnderTest(const platform::ChildEnds& ends) {
    platform::testing::SetTimeScale(gTimeScale);
    if (gChildSetUp != nullptr) {
        gChildSetUp();
    }
    fleet::RunDeviceChild(ends);
}

}  // namespace

// The Job is sent first. Lines are then read until the child closes its pipe or the deadline
// passes. Each line is kept, parsed, and handed to `answer` while the control descriptor is still
// open.
ChildRun RunChild(const fleet::DeviceJob& job, const Answer& answer, std::uint32_t timeScale,
                  int timeoutMs, void (*childSetUp)()) {
    gTimeScale = timeScale;
    gChildSetUp = childSetUp;
    // Started as the run's parent starts a device: the test's other descriptors (a sibling's
    // pipes, in a run) are closed in the child, or it would never see its parent go.
    platform::ChildProcess child;
    std::string error;
    ChildRun run;
    if (!platform::StartChildProcess(DeviceRoleUnderTest, &child, &error)) {
        ADD_FAILURE() << "cannot start the child: " << error;
        return run;
    }
    const pid_t pid = static_cast<pid_t>(child.id);
    int controlFd = static_cast<int>(child.toChild);
    // From here only controlFd holds the control pipe. An answer may change it through the
    // pointer, and only a non-negative value is answered to or closed.
    child.toChild = platform::kNoPipe;  // the answers may close it
    Send(controlFd, fleet::message::Job{job});
    fleet::LineReader reader;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                        deadline - std::chrono::steady_clock::now())
                        .count();
        // At the deadline the child is killed, and its exit code later becomes 128 + 9 = 137.
        if (left <= 0) {
            run.timedOut = true;
            ::kill(pid, SIGKILL);
            break;
        }
        pollfd p{static_cast<int>(child.fromChild), POLLIN, 0};
        // A timeout or interrupted poll goes back to recompute the time left.
        if (::poll(&p, 1, static_cast<int>(left)) <= 0) {
            continue;
        }
        char buffer[4096];
        const int n = platform::ReadPipe(child.fromChild, buffer, sizeof buffer);
        if (n < 0) {
            continue;
        }
        // A read of zero means the child closed its end, so the loop ends.
        if (n == 0) {
            break;
        }
        reader.Add(buffer, static_cast<std::size_t>(n));
        // A partial line stays in the reader until its newline arrives in a later read.
        while (std::optional<std::string> line = reader.Next()) {
            run.lines.push_back(*line + "\n");
            std::optional<fleet::FromDevice> message = fleet::ReadFromDevice(*line);
            EXPECT_TRUE(message.has_value()) << *line;
            if (!message) {
                continue;
            }
            run.messages.push_back(*message);
            if (controlFd >= 0) {
                answer(*message, &controlFd, pid);
            }
        }
    }
    EXPECT_FALSE(reader.Pending()) << "a line without its newline";
    if (controlFd >= 0) {
        ::close(controlFd);
    }
    const platform::ChildEnd end = platform::EndChildProcess(&child, 60000);
    // A signal is reported the way a shell would report it, as 128 + signal number.
    run.exitCode = end.signal != 0 ? 128 + end.signal : end.exitCode;
    return run;
}

// Only the device and local address are set; every other field keeps its default.
fleet::DeviceJob Job(const std::string& device) {
    fleet::DeviceJob job;
    job.device = Address(device);
    job.localAddress = kLoopback;
    return job;
}

// This answer replies Go to each Ready and ignores every other message.
void Go(const fleet::FromDevice& message, int* control, pid_t) {
    if (std::holds_alternative<fleet::message::Ready>(message)) {
        Send(*control, fleet::message::Go{});
    }
}

// The base arguments shorten flashing to one second, and `extra` is appended after them.
std::vector<std::string> DeviceArgs(const std::string& address, std::vector<std::string> extra) {
    std::vector<std::string> args = {"--address", address, "--flash-seconds", "1"};
    args.insert(args.end(), extra.begin(), extra.end());
    return args;
}
