// The operating system's clock and sleep on POSIX: the monotonic clock and nanosleep.
#include <time.h>

#include "platform/os.h"

namespace platform::os {

std::uint64_t ClockMicroseconds() {
    timespec ts;
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<std::uint64_t>(ts.tv_sec) * 1000000u +
           static_cast<std::uint64_t>(ts.tv_nsec) / 1000u;
}

void SleepMicroseconds(std::uint64_t microseconds) {
    timespec ts{static_cast<time_t>(microseconds / 1000000u),
                static_cast<long>(microseconds % 1000000u) * 1000};
    while (::nanosleep(&ts, &ts) != 0) {
    }
}

}  // namespace platform::os
