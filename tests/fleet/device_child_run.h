// Runs RunDeviceChild in a forked child against the simulator, reading its messages from the pipe
// and answering them as the run's parent would.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "app/fleet/protocol.h"

struct ChildRun {
    std::vector<fleet::FromDevice> messages;
    std::vector<std::string> lines;  // as they came
    int exitCode = -1;
    bool timedOut = false;

    std::string Steps() const;  // "status fetch transfer ...", each change of step once
    template <typename Message>
    bool Has() const {
        for (const fleet::FromDevice& m : messages) {
            if (std::holds_alternative<Message>(m)) {
                return true;
            }
        }
        return false;
    }
    bool EndsWithResult() const;
    fleet::DeviceReport Result() const;  // the last message's record
    std::string Lines() const;           // every line, for a failure's message
};

// Answers a message by sending to the child (or closing its pipe: -1 in `*control` after that),
// or by signalling the child.
using Answer = std::function<void(const fleet::FromDevice& message, int* control, pid_t child)>;

// Runs RunDeviceChild in a forked child at `timeScale` (after `childSetUp`, when given, in the
// child), sends it `job` as the parent's first message and answers its messages with `answer`;
// every line must be a message. The child is killed after `timeoutMs`.
ChildRun RunChild(const fleet::DeviceJob& job, const Answer& answer, std::uint32_t timeScale = 16,
                  int timeoutMs = 60000, void (*childSetUp)() = nullptr);

// A job for `device` served from 127.0.0.1.
fleet::DeviceJob Job(const std::string& device);
std::uint32_t Address(const std::string& dotted);

// Sends one message.
void Send(int fd, const fleet::ToDevice& message);
// The parent that says go to a device that is ready.
void Go(const fleet::FromDevice& message, int* control, pid_t child);
// The step of a progress message; none for another message.
std::optional<fleet::message::Progress> ProgressOf(const fleet::FromDevice& message);
// The simulator's arguments for a device at `address` that flashes in a second.
std::vector<std::string> DeviceArgs(const std::string& address, std::vector<std::string> extra);
