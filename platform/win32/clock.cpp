// The operating system's clock and sleep on Windows: the multimedia clock and Sleep.
#include <windows.h>

#include <mmsystem.h>

#include "platform/os.h"

namespace platform::os {
namespace {

// The system timer normally ticks every 15.6 ms, which would stretch each 1-ms sleep of the
// polling loops to a whole tick. One period of 1 ms is asked for once, for the life of the
// process (the system drops it when the process ends).
struct TimerResolution {
    TimerResolution() { ::timeBeginPeriod(1); }
} gTimerResolution;

}  // namespace

std::uint64_t ClockMicroseconds() {
    return std::uint64_t{::timeGetTime()} * 1000u;
}

void SleepMicroseconds(std::uint64_t microseconds) {
    ::Sleep(static_cast<DWORD>(microseconds / 1000u));
}

}  // namespace platform::os
