// The scheduling policy of an unattended run, as pure decisions over the devices' states: which
// devices start next (in the order given, at most --jobs at once, the canary first, probes paced),
// and when no device starts any more (interrupted, the canary failed, --max-failures reached).
#pragma once

#include <cstddef>
#include <vector>

#include "app/fleet/protocol.h"
#include "app/fleet/targets.h"

namespace fleet {

struct ScheduleRules {
    int jobs = 8;         // devices at once (a probe counts)
    int canary = 0;       // the first N devices first; 0: none
    int maxFailures = 0;  // no device starts after N failed or unverified; 0: no limit
};

class Schedule {
  public:
    // The devices in the order given; those of ranges and blocks are probed before they start.
    Schedule(const ScheduleRules& rules, const std::vector<Target>& devices);

    // The devices to start now, in order: as many as --jobs leaves room for, none behind an
    // unfinished canary, and a probed device only when `probeDue` (then at most one: the probes
    // are paced), never passing over a probed device that must wait.
    std::vector<std::size_t> Next(bool probeDue) const;
    // Device `i` was started (its probe, or its process).
    void Started(std::size_t i);
    // Device `i` ended with `status`.
    void Ended(std::size_t i, Status status);
    // No device starts any more (the run was interrupted, or its password refused).
    void StartNoMore() { noMore_ = true; }

    // No device starts any more: interrupted, the canary failed, or --max-failures reached. The
    // devices still waiting are then not started.
    bool Stopping() const;
    // The devices not yet started.
    std::vector<std::size_t> Waiting() const;
    bool AllEnded() const;
    int Running() const;

  private:
    enum class State { Waiting, Running, Ended };
    struct Device {
        bool probed;
        State state = State::Waiting;
        Status status = Status::Failed;
    };

    // One past the canary's last device: the first N devices that are devices (an address of a
    // range or block found empty is none of them).
    std::size_t CanaryEnd() const;
    bool CanaryDone() const;

    ScheduleRules rules_;
    std::vector<Device> devices_;
    bool noMore_ = false;
    int failures_ = 0;
};

// The TFTP ports of this computer (UDP 69 to 168) among the devices of a run: at most `ports`
// devices hold one at once, each from its go (the right to open its listener and send the
// upgrade command) until it gives the port back or ends; the others wait in the order they
// asked.
class PortGate {
  public:
    explicit PortGate(int ports) : free_(ports) {}

    // Device `i` is ready for the upgrade command: true when it may go now (it then holds a port);
    // otherwise it waits its turn.
    bool Ask(std::size_t i);
    // Device `i` gave its port back, or ended, or stopped waiting: the devices that may go now,
    // in order (each of them then holds a port).
    std::vector<std::size_t> Leave(std::size_t i);
    bool Waits(std::size_t i) const;

  private:
    int free_;
    std::vector<std::size_t> holding_;
    std::vector<std::size_t> waiting_;
};

}  // namespace fleet
