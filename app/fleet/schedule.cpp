// The scheduling policy: which devices start next, and when none starts any more.
#include "app/fleet/schedule.h"

#include <algorithm>

namespace fleet {

// One Device per target, at the same indices. Each starts Waiting, with the status Failed until
// Ended sets its real one.
Schedule::Schedule(const ScheduleRules& rules, const std::vector<Target>& devices) : rules_(rules) {
    for (const Target& t : devices) {
        devices_.push_back({t.probed});
    }
}

// Walks the devices in order and counts each one, except those that ended as NoDevice, until
// canary devices are counted. For example, with a canary of 2 where device 0 ended NoDevice,
// devices 1 and 2 are counted and the end is 3. A probed device counts until its probe finds it
// empty, so the canary can grow as probes end.
std::size_t Schedule::CanaryEnd() const {
    std::size_t counted = 0;
    std::size_t end = 0;
    while (end < devices_.size() && counted < static_cast<std::size_t>(rules_.canary)) {
        const Device& d = devices_[end];
        counted += d.state == State::Ended && d.status == Status::NoDevice ? 0 : 1;
        ++end;
    }
    return end;
}

// True once every device before CanaryEnd has ended. With a canary of 0 the end is 0, so it is
// true at once.
bool Schedule::CanaryDone() const {
    const std::size_t end = CanaryEnd();
    for (std::size_t i = 0; i < end; ++i) {
        if (devices_[i].state != State::Ended) {
            return false;
        }
    }
    return true;
}

bool Schedule::Stopping() const {
    if (noMore_ || (rules_.maxFailures > 0 && failures_ >= rules_.maxFailures)) {
        return true;
    }
    // The canary decides once all of it has ended: every device upgraded or current (or, for a
    // check, answered).
    if (rules_.canary > 0 && CanaryDone()) {
        const std::size_t end = CanaryEnd();
        for (std::size_t i = 0; i < end; ++i) {
            const Status s = devices_[i].status;
            if (!Succeeded(s) && s != Status::NoDevice) {
                return true;
            }
        }
    }
    return false;
}

// Probes count toward room, because Started marks them Running: with jobs 4 and 1 running, up to 3
// start. While the canary is unfinished, only canary devices are looked at. Each call starts at
// most one probed device, and a probed device that may not start stops the scan, so later devices
// never pass it.
std::vector<std::size_t> Schedule::Next(bool probeDue) const {
    std::vector<std::size_t> next;
    if (Stopping()) {
        return next;
    }
    int room = rules_.jobs - Running();
    const std::size_t canaryEnd =
        rules_.canary > 0 && !CanaryDone() ? CanaryEnd() : devices_.size();
    for (std::size_t i = 0; i < canaryEnd && room > 0; ++i) {
        const Device& d = devices_[i];
        if (d.state != State::Waiting) {
            continue;
        }
        if (d.probed) {
            if (!probeDue) {
                break;  // the order given is the order started
            }
            probeDue = false;
        }
        next.push_back(i);
        --room;
    }
    return next;
}

void Schedule::Started(std::size_t i) {
    devices_[i].state = State::Running;
}

void Schedule::Ended(std::size_t i, Status status) {
    devices_[i].state = State::Ended;
    devices_[i].status = status;
    // A device left unverified may be as broken as one that failed: both count.
    failures_ += status == Status::Failed || status == Status::Unverified ? 1 : 0;
}

std::vector<std::size_t> Schedule::Waiting() const {
    std::vector<std::size_t> waiting;
    for (std::size_t i = 0; i < devices_.size(); ++i) {
        if (devices_[i].state == State::Waiting) {
            waiting.push_back(i);
        }
    }
    return waiting;
}

bool Schedule::AllEnded() const {
    for (const Device& d : devices_) {
        if (d.state != State::Ended) {
            return false;
        }
    }
    return true;
}

int Schedule::Running() const {
    int running = 0;
    for (const Device& d : devices_) {
        running += d.state == State::Running ? 1 : 0;
    }
    return running;
}

// A port is taken only when one is free and nobody is queued, so a device asking late never passes
// those already waiting.
bool PortGate::Ask(std::size_t i) {
    if (free_ > 0 && waiting_.empty()) {
        --free_;
        holding_.push_back(i);
        return true;
    }
    waiting_.push_back(i);
    return false;
}

// Removes the device from the queue and from the holders, and frees a port only if it held one.
// Free ports then go to queued devices in order. For example, with 0 free, devices [5, 7] queued
// and holder 3 leaving: 1 port is free, device 5 goes, and 0 are free again.
std::vector<std::size_t> PortGate::Leave(std::size_t i) {
    std::erase(waiting_, i);
    if (std::erase(holding_, i) > 0) {
        ++free_;
    }
    std::vector<std::size_t> going;
    while (free_ > 0 && !waiting_.empty()) {
        --free_;
        going.push_back(waiting_.front());
        holding_.push_back(waiting_.front());
        waiting_.erase(waiting_.begin());
    }
    return going;
}

bool PortGate::Waits(std::size_t i) const {
    return std::find(waiting_.begin(), waiting_.end(), i) != waiting_.end();
}

}  // namespace fleet
