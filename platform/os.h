// The operating system's own clock, sleep, socket wait, socket layer start, address list, thread
// start and process end. The operations of clock.h, net.h, local_addresses.h and thread.h that
// depend on them are defined once for
// the shipped program (platform/direct.cpp) and once with the test seams
// (platform/testing/test_seams.cpp); each executable links one of the two.
#pragma once

#include <cstdint>

#include "platform/dialogs.h"
#include "platform/net.h"
#include "platform/thread.h"

namespace platform::os {

// Microseconds since an arbitrary start; on Windows the multimedia clock's milliseconds, so that
// the millisecond clock is timeGetTime and wraps with it.
std::uint64_t ClockMicroseconds();
void SleepMicroseconds(std::uint64_t microseconds);
bool WaitReadableMicroseconds(Socket s, std::uint64_t microseconds);
int ConnectWithinMicroseconds(Socket s, const SocketAddress& remote, std::uint64_t microseconds);
// platform::WaitForDatagramOrMessage with its time-out in microseconds; served by the dialog
// layer (the virtual desktop on POSIX, USER32 and Winsock on Windows).
bool WaitDatagramOrMessageMicroseconds(Hwnd dialog, Socket s, std::uint64_t microseconds);
bool StartSocketLayer();
int ListLocalIPv4Addresses(std::uint32_t* networkOrder, int max);
ThreadHandle StartThread(ThreadBody body, void* argument);
// Waits at most `microseconds` for the thread to end; true once it has.
bool WaitThreadEndMicroseconds(ThreadHandle thread, std::uint64_t microseconds);
// Ends the process at once with `code`, running no destructor and stopping every thread.
[[noreturn]] void ExitNow(int code);
// Blocks the calling thread for good (until the process ends).
[[noreturn]] void WaitForever();

}  // namespace platform::os
