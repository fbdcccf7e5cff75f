// The test programs' clock, sleeps, socket waits, socket layer, address list and thread start: the
// operating system's calls behind the seams of platform/testing/test_seams.h.
#include "platform/testing/test_seams.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <vector>

#include "platform/clock.h"
#include "platform/dialogs.h"
#include "platform/local_addresses.h"
#include "platform/net.h"
#include "platform/os.h"
#include "platform/thread.h"

namespace platform {
namespace {

// Routes the platform's clock, sleeps, socket waits, networking start, address list and thread
// start to the os:: calls, with test switches in between. Sleeps and waits pass through Scaled,
// which divides by the time scale, while MillisecondClock multiplies by it, so both shrink wall
// time by the same factor. The scale and the failure flags are atomics read afresh on every call;
// the address override holds a vector, so a mutex guards it instead.
std::atomic<std::uint32_t> gTimeScale{1};
std::atomic<bool> gNetworkingFails{false};
std::atomic<bool> gThreadStartFails{false};

std::mutex gOverrideMutex;
bool gOverridden = false;
std::vector<std::uint32_t> gOverride;

std::uint64_t Scaled(std::uint32_t milliseconds) {
    // Widened to 64 bits before multiplying so the product cannot wrap; for example 50 ms at scale
    // 10 gives 50 * 1000 / 10 = 5000 microseconds.
    return std::uint64_t{milliseconds} * 1000u / gTimeScale.load();
}

}  // namespace

namespace testing {

void SetTimeScale(std::uint32_t factor) {
    // A factor of 0 is stored as 1, so Scaled never divides by zero.
    gTimeScale = factor == 0 ? 1 : factor;
}

void SetNetworkingFails(bool fails) {
    gNetworkingFails = fails;
}

void SetThreadStartFails(bool fails) {
    gThreadStartFails = fails;
}

void SetLocalAddressesOverride(const std::uint32_t* networkOrder, int count) {
    std::lock_guard<std::mutex> lock(gOverrideMutex);
    // Only a negative count clears the override; a count of 0 still overrides, with an empty list,
    // so ListLocalIPv4Addresses then gives 0 addresses.
    gOverridden = count >= 0;
    gOverride.assign(networkOrder, networkOrder + (count > 0 ? count : 0));
}

}  // namespace testing

std::uint32_t MillisecondClock() {
    // Microseconds times the scale, over 1000, cut to 32 bits so it wraps like a millisecond
    // counter; at scale 4, 2,000,000 microseconds reads as 8000 ms.
    return static_cast<std::uint32_t>(os::ClockMicroseconds() * gTimeScale.load() / 1000u);
}

void SleepMilliseconds(std::uint32_t milliseconds) {
    os::SleepMicroseconds(Scaled(milliseconds));
}

bool WaitReadable(Socket s, std::uint32_t timeoutMs) {
    return os::WaitReadableMicroseconds(s, Scaled(timeoutMs));
}

int ConnectSocketWithin(Socket s, const SocketAddress& remote, std::uint32_t limitMs) {
    return os::ConnectWithinMicroseconds(s, remote, Scaled(limitMs));
}

bool WaitForDatagramOrMessage(Hwnd dialog, Socket s, std::uint32_t timeoutMs) {
    return os::WaitDatagramOrMessageMicroseconds(dialog, s, Scaled(timeoutMs));
}

bool StartNetworking() {
    return !gNetworkingFails.load() && os::StartSocketLayer();
}

int ListLocalIPv4Addresses(std::uint32_t* networkOrder, int max) {
    {
        std::lock_guard<std::mutex> lock(gOverrideMutex);
        if (gOverridden) {
            // At most `max` entries are copied; the lock is let go before the real listing call
            // below.
            int n = std::min(max, static_cast<int>(gOverride.size()));
            std::copy_n(gOverride.begin(), n, networkOrder);
            return n;
        }
    }
    return os::ListLocalIPv4Addresses(networkOrder, max);
}

ThreadHandle StartThread(ThreadBody body, void* argument) {
    return gThreadStartFails.load() ? nullptr : os::StartThread(body, argument);
}

bool WaitForThreadEnd(ThreadHandle thread, std::uint32_t timeoutMs, std::int32_t* result) {
    // The result comes from ThreadHasEnded, which is asked only when the wait reports the end.
    return os::WaitThreadEndMicroseconds(thread, Scaled(timeoutMs)) &&
           ThreadHasEnded(thread, result);
}

}  // namespace platform
