// The probes of range and block addresses.
#include "app/fleet/probes.h"

#include <algorithm>

namespace fleet {
namespace {

// Every probe connects to this port, whatever the address of the range or block.
constexpr std::uint16_t kDevicePort = 80;

// Milliseconds left until `when`, or zero once it has passed. One is added because the cast
// truncates, so 1.4 ms left becomes 2 and a wait does not wake just before the deadline.
int MsUntil(Probes::Clock::time_point when) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(when - Probes::Clock::now());
    return left.count() < 0 ? 0 : static_cast<int>(left.count()) + 1;
}

}  // namespace

Probes::~Probes() {
    Abandon();
}

void Probes::Begin(std::size_t device, std::uint32_t address) {
    const Clock::time_point now = Clock::now();
    // This is 100 ms (1000 / kProbesPerSecond) after now, so Due() stays false until then whatever
    // this probe's outcome. A probe that connected at once, or whose socket could not be made, is
    // still stored, and the next Collect ends it.
    next_ = now + std::chrono::milliseconds(1000 / kProbesPerSecond);
    platform::SocketAddress to;
    to.addressNetworkOrder = platform::HostToNetwork32(address);
    to.portNetworkOrder = platform::HostToNetwork16(kDevicePort);
    bool connected = false;
    platform::Socket s = platform::BeginConnect(to, &connected);
    probes_.push_back({device, s, now, connected});
}

void Probes::AddWaits(std::vector<platform::WaitItem>* items) const {
    // Only probes still connecting are waited on. The others need no wait, and MsUntilDue gives 0
    // for them so the wait returns at once.
    for (const Probe& p : probes_) {
        if (p.socket != platform::kInvalidSocket && !p.accepted) {
            items->push_back({platform::WaitFor::Connected, p.socket});
        }
    }
}

std::vector<std::pair<std::size_t, bool>> Probes::Collect(
    const std::vector<platform::WaitItem>& items) {
    std::vector<std::pair<std::size_t, bool>> ended;
    const Clock::time_point now = Clock::now();
    // Ended probes are closed and erased in place. erase returns the next probe, so the iterator
    // advances only past probes that are kept.
    for (auto it = probes_.begin(); it != probes_.end();) {
        bool done = it->socket == platform::kInvalidSocket || it->accepted;
        bool accepted = it->accepted;
        for (const platform::WaitItem& item : items) {
            if (!done && item.what == platform::WaitFor::Connected && item.handle == it->socket &&
                item.ready) {
                done = true;
                // Readiness only says the connect finished; ConnectSucceeded tells an accepted
                // connection from a refused one.
                accepted = platform::ConnectSucceeded(it->socket);
            }
        }
        // All probes are judged against the one `now` taken before the loop.
        if (!done && now - it->start >= std::chrono::milliseconds(kProbeTimeoutMs)) {
            done = true;  // out of time: no device answers there
        }
        if (!done) {
            ++it;
            continue;
        }
        if (it->socket != platform::kInvalidSocket) {
            platform::CloseSocket(it->socket);
        }
        ended.push_back({it->device, accepted});
        it = probes_.erase(it);
    }
    return ended;
}

std::vector<std::size_t> Probes::Abandon() {
    std::vector<std::size_t> devices;
    for (const Probe& p : probes_) {
        if (p.socket != platform::kInvalidSocket) {
            platform::CloseSocket(p.socket);
        }
        devices.push_back(p.device);
    }
    probes_.clear();
    return devices;
}

int Probes::MsUntilDue(int longest, bool moreToProbe) const {
    int wait = longest;
    // A probe started 1500 ms ago caps the wait near 501 ms. The pacing point counts only while
    // addresses remain to probe and it has not yet been reached.
    for (const Probe& p : probes_) {
        wait = std::min(wait, p.socket == platform::kInvalidSocket || p.accepted
                                  ? 0
                                  : MsUntil(p.start + std::chrono::milliseconds(kProbeTimeoutMs)));
    }
    if (moreToProbe && !Due()) {
        wait = std::min(wait, MsUntil(next_));
    }
    return wait;
}

}  // namespace fleet
