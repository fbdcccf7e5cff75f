// The probes of an unattended run: whether an address of a range or a block holds a device, by
// a TCP connection to port 80 that must be accepted within kProbeTimeoutMs, at most
// kProbesPerSecond begun a second.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/net.h"
#include "platform/waiting.h"

namespace fleet {

// How long an address of a range or a block has to accept a connection to port 80, and how
// often such probes may start: an address that accepts gets its status request right after, so
// that ten probes a second make at most 20 new connections a second.
inline constexpr int kProbeTimeoutMs = 2000;
inline constexpr int kProbesPerSecond = 10;

class Probes {
  public:
    using Clock = std::chrono::steady_clock;

    ~Probes();

    // Whether the next probe may begin now.
    bool Due() const { return Clock::now() >= next_; }
    // Begins the probe of `address` (host order) for device `device`.
    void Begin(std::size_t device, std::uint32_t address);
    // Adds a wait for each probe under way.
    void AddWaits(std::vector<platform::WaitItem>* items) const;
    // The probes that have ended, after a wait (`items` as it returned): each device with
    // whether its address accepted. A probe out of time has ended unaccepted.
    std::vector<std::pair<std::size_t, bool>> Collect(const std::vector<platform::WaitItem>& items);
    // Gives up every probe under way; their devices, returned, were not probed to the end.
    std::vector<std::size_t> Abandon();
    // How long a wait may last before a probe is due or runs out of time (at most `longest`).
    int MsUntilDue(int longest, bool moreToProbe) const;

  private:
    struct Probe {
        std::size_t device;
        platform::Socket socket;
        Clock::time_point start;
        bool accepted;  // connected at once
    };

    std::vector<Probe> probes_;
    Clock::time_point next_{};
};

}  // namespace fleet
