/*
 * Pure stepping of the transfer's poll and time-out counts: each call takes the clock by value and
 * returns the updated copy with its decision, which the caller keeps for the next call.
 */
#include "tftp/transfer_clock.h"

TransferClock StartClock(std::uint32_t now) {
    return {now, 0, 0};
}

ClockStep AdvanceClock(TransferClock clock, std::uint32_t now) {
    if (now == clock.pollStart) {
        return {clock, ClockDecision::Wait};
    }
    clock.pollStart = now;
    if (++clock.polls < kTftpPollsPerTimeout) {
        return {clock, ClockDecision::Wait};
    }
    clock.polls = 0;
    // Reached once per 100 counted polls; the 30th such time-out in a row fails instead of
    // resending.
    if (++clock.timeouts >= kTftpTimeoutsToFail) {
        return {clock, ClockDecision::Fail};
    }
    return {clock, ClockDecision::Resend};
}
