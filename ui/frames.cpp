#include "ui/frames.h"

bool FrameDue(FramePace& pace, std::uint32_t now) {
    if (MillisecondsToNextFrame(pace, now) != 0) {
        return false;
    }
    pace.started = true;
    pace.lastShown = now;
    return true;
}

std::uint32_t MillisecondsToNextFrame(const FramePace& pace, std::uint32_t now) {
    // Unsigned differences stay right across the wrap of the clock.
    const std::uint32_t since = now - pace.lastShown;
    if (!pace.started || since >= pace.period) {
        return 0;
    }
    return pace.period - since;
}
