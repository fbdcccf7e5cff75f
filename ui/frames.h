// Pacing of the progress dialogs: their title and bar change at most once per screen frame, so
// that a fast transfer or a heartbeat costs what a person can see, not one update per block or
// per poll.
#pragma once

#include <cstdint>

// When a dialog was last updated, on the millisecond clock, and how often it may be.
struct FramePace {
    std::uint32_t period;  // milliseconds, a frame (platform::kFrameMilliseconds) or more
    bool started;          // false until the first update
    std::uint32_t lastShown;
};

// True when an update may be shown at `now`: the first time, and then once a period has passed
// since the last one; a true answer counts as that update.
bool FrameDue(FramePace& pace, std::uint32_t now);

// Milliseconds from `now` until the next update is due (0 when it is due now).
std::uint32_t MillisecondsToNextFrame(const FramePace& pace, std::uint32_t now);
