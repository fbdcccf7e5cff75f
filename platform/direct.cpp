// The shipped program's clock, sleeps, socket waits, socket layer, address list and thread
// start: the operating system's calls as they are.
#include "platform/clock.h"
#include "platform/dialogs.h"
#include "platform/local_addresses.h"
#include "platform/net.h"
#include "platform/os.h"
#include "platform/thread.h"

namespace platform {

// The microsecond clock divided by 1000 and cut to 32 bits, so readings wrap after 2^32 ms (about
// 49.7 days).
std::uint32_t MillisecondClock() {
    return static_cast<std::uint32_t>(os::ClockMicroseconds() / 1000u);
}

// Widening to 64 bits before multiplying keeps large waits whole: 4,294,967,295 ms becomes about
// 4.29e12 µs, far beyond 32 bits.
void SleepMilliseconds(std::uint32_t milliseconds) {
    os::SleepMicroseconds(std::uint64_t{milliseconds} * 1000u);
}

bool WaitReadable(Socket s, std::uint32_t timeoutMs) {
    return os::WaitReadableMicroseconds(s, std::uint64_t{timeoutMs} * 1000u);
}

int ConnectSocketWithin(Socket s, const SocketAddress& remote, std::uint32_t limitMs) {
    return os::ConnectWithinMicroseconds(s, remote, std::uint64_t{limitMs} * 1000u);
}

bool WaitForDatagramOrMessage(Hwnd dialog, Socket s, std::uint32_t timeoutMs) {
    return os::WaitDatagramOrMessageMicroseconds(dialog, s, std::uint64_t{timeoutMs} * 1000u);
}

bool StartNetworking() {
    return os::StartSocketLayer();
}

int ListLocalIPv4Addresses(std::uint32_t* networkOrder, int max) {
    return os::ListLocalIPv4Addresses(networkOrder, max);
}

ThreadHandle StartThread(ThreadBody body, void* argument) {
    return os::StartThread(body, argument);
}

// True only when the wait saw the end and ThreadHasEnded confirms it, filling `result`; after a
// time-out the && skips ThreadHasEnded, so `result` is left as it was.
bool WaitForThreadEnd(ThreadHandle thread, std::uint32_t timeoutMs, std::int32_t* result) {
    return os::WaitThreadEndMicroseconds(thread, std::uint64_t{timeoutMs} * 1000u) &&
           ThreadHasEnded(thread, result);
}

}  // namespace platform
