// The transfer's clock decisions, apart from the socket and whoever watches: a poll is one
// millisecond of the clock without the expected ACK, 100 polls are a time-out that calls for
// the outstanding packet again, and 30 time-outs in a row fail the transfer. Pure, so that any
// clock can drive it.
#pragma once

#include <cstdint>

// The counts that pace a transfer: a time-out is this many unanswered 1-ms polls, and the
// transfer fails after this many time-outs in a row.
inline constexpr int kTftpPollsPerTimeout = 100;
inline constexpr int kTftpTimeoutsToFail = 30;

struct TransferClock {
    std::uint32_t pollStart;  // the millisecond in which the current poll began
    int polls;                // polls counted since the last time-out or ACK
    int timeouts;             // time-outs in a row since the last ACK
};

enum class ClockDecision {
    Wait,    // nothing to do yet
    Resend,  // a time-out: send the outstanding packet again
    Fail,    // the 30th time-out in a row: the transfer has failed
};

struct ClockStep {
    TransferClock clock;
    ClockDecision decision;
};

// The clock as the transfer starts, or as the expected ACK arrives, at millisecond `now`.
TransferClock StartClock(std::uint32_t now);

// The clock read at `now` after a turn of the transfer's loop that brought no expected ACK. A
// change of the millisecond counts one poll, however many milliseconds went by; turns within
// one millisecond (datagrams of no use among them) count none.
ClockStep AdvanceClock(TransferClock clock, std::uint32_t now);
