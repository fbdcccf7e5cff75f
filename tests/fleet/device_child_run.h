// Runs RunDeviceChild in a forked child against the simulator, reading its events from the pipe
// and answering them on the control pipe as the run's parent would.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "app/fleet/device_run.h"

struct ChildRun {
    std::vector<nlohmann::json> events;
    int exitCode = -1;
    bool timedOut = false;

    std::string Steps() const;  // "status fetch transfer ...", each change of step once
    bool Has(const std::string& event) const;
    nlohmann::json Result() const;  // the last line
    std::string Lines() const;      // every line, for a failure's message
};

// Answers an event by writing to the control pipe (or closing it: -1 in `*control` after that),
// or by signalling the child.
using Answer = std::function<void(const nlohmann::json& event, int* control, pid_t child)>;

// Runs RunDeviceChild for `job` in a forked child at `timeScale` (after `childSetUp`, when given,
// in the child), answering its events with `answer`; every line must be a JSON object. The child
// is killed after `timeoutMs`.
ChildRun RunChild(const fleet::DeviceJob& job, const Answer& answer, std::uint32_t timeScale = 16,
                  int timeoutMs = 60000, void (*childSetUp)() = nullptr);

// A job for `device` served from 127.0.0.1.
fleet::DeviceJob Job(const std::string& device);
std::uint32_t Address(const std::string& dotted);

// Writes one control line.
void Send(int fd, const std::string& line);
// The parent that says go to a device that is ready.
void Go(const nlohmann::json& event, int* control, pid_t child);
// The simulator's arguments for a device at `address` that flashes in a second.
std::vector<std::string> DeviceArgs(const std::string& address, std::vector<std::string> extra);
