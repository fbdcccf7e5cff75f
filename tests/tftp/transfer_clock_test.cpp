// The transfer's clock decisions, driven by a fake millisecond clock.
#include "tftp/transfer_clock.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

bool operator==(const TransferClock& a, const TransferClock& b) {
    return a.pollStart == b.pollStart && a.polls == b.polls && a.timeouts == b.timeouts;
}

}  // namespace

// Each row gives a clock state and one reading of the millisecond counter, and checks both the new
// state and the decision. The fields are pollStart, polls and timeouts; for example {500, 99, 0}
// read at 501 is a new millisecond, so polls would reach 100, which is a time-out: polls go back
// to 0, timeouts become 1, pollStart becomes 501, and the decision is Resend.
TEST(TransferClockTest, OneStepPerReading) {
    struct Case {
        const char* what;
        TransferClock before;
        std::uint32_t now;
        TransferClock after;
        ClockDecision decision;
    };
    // The rows pin these rules. A reading in the same millisecond leaves the state as it was. Any
    // later millisecond counts exactly one poll, however many were skipped (500 to 560 counts
    // one). The 100th poll turns into a time-out. Time-outs 1 to 29 resend, and the 30th fails.
    const Case cases[] = {
        {"a turn within the poll's millisecond counts nothing",
         {500, 7, 2},
         500,
         {500, 7, 2},
         ClockDecision::Wait},
        {"the next millisecond counts a poll", {500, 7, 2}, 501, {501, 8, 2}, ClockDecision::Wait},
        {"milliseconds skipped count one poll", {500, 7, 2}, 560, {560, 8, 2}, ClockDecision::Wait},
        {"the 99th poll is no time-out", {500, 98, 0}, 501, {501, 99, 0}, ClockDecision::Wait},
        {"the 100th poll is a time-out: resend",
         {500, 99, 0},
         501,
         {501, 0, 1},
         ClockDecision::Resend},
        {"the 29th time-out in a row resends",
         {500, 99, 28},
         501,
         {501, 0, 29},
         ClockDecision::Resend},
        {"the 30th time-out in a row fails", {500, 99, 29}, 501, {501, 0, 30}, ClockDecision::Fail},
        {"the clock's wrap is a new millisecond",
         {0xffffffffu, 3, 0},
         0,
         {0, 4, 0},
         ClockDecision::Wait},
    };
    // The whole table runs even when a row fails, so one run reports every broken rule.
    for (const Case& c : cases) {
        ClockStep step = AdvanceClock(c.before, c.now);
        // TransferClock has no stream operator here, so the three fields are printed by hand to
        // show the state that was actually reached.
        EXPECT_TRUE(step.clock == c.after) << c.what << ": " << step.clock.pollStart << " "
                                           << step.clock.polls << " " << step.clock.timeouts;
        EXPECT_EQ(step.decision, c.decision) << c.what;
    }
    // A fresh clock starts its poll at the given millisecond with both counts at zero.
    EXPECT_TRUE(StartClock(777) == (TransferClock{777, 0, 0}));
}

// Whole schedules: the clock read once or many times a millisecond (a peer flooding the transfer
// with datagrams of no use), the expected ACK now and then. The decisions come at the same
// milliseconds whatever the number of readings.
TEST(TransferClockTest, SchedulesOfResendsAndFailure) {
    // ackAt and the expected resend times are milliseconds counted from the start. A
    // failureExpected of 0 means the schedule must never fail.
    struct Case {
        const char* what;
        int readingsPerMillisecond;
        std::vector<std::uint32_t> ackAt;  // milliseconds after the start
        std::vector<std::uint32_t> resendsExpected;
        std::uint32_t failureExpected;
    };
    // One reading per millisecond gives a time-out every 100 ms. That means 29 resends at 100,
    // 200, ..., 2900, with the 30th time-out at 3000 being the failure, not a resend.
    std::vector<std::uint32_t> everyHundred;
    for (std::uint32_t ms = 100; ms < 3000; ms += 100) {
        everyHundred.push_back(ms);
    }
    // Two time-outs before the ACK at 250 ms, then a full count of 30 from it.
    std::vector<std::uint32_t> afterAck = {100, 200};
    // The ACK at 250 restarts the clock there, so the time-outs fall at 350, 450, ..., 3150 (29
    // resends), and the 30th comes at 3250.
    for (std::uint32_t ms = 350; ms < 3250; ms += 100) {
        afterAck.push_back(ms);
    }
    const Case cases[] = {
        {"silence: 29 resends 100 ms apart, failure at 3 s", 1, {}, everyHundred, 3000},
        {"a flood within each millisecond changes nothing", 50, {}, everyHundred, 3000},
        {"an ACK starts both counts again", 3, {250}, afterAck, 3250},
        {"ACKs in time never time out", 1, {90, 180, 270, 360}, {460, 560}, 0},
    };
    for (const Case& c : cases) {
        // The start is 512 ms below the 32-bit wrap, so the counter passes through zero at ms 512
        // in every schedule.
        const std::uint32_t start = 0xfffffe00u;  // the clock wraps on the way
        TransferClock clock = StartClock(start);
        std::vector<std::uint32_t> resends;
        std::uint32_t failure = 0;
        // A schedule that should never fail still needs an end. Its 600 ms covers the last case:
        // after the ACK at 360, time-outs come at 460 and 560, and the run stops before a third.
        const std::uint32_t end = c.failureExpected != 0 ? c.failureExpected : 600;
        // The loop stops at the first Fail, so a failure is recorded only once and nothing is read
        // after it.
        for (std::uint32_t ms = 1; ms <= end && failure == 0; ++ms) {
            bool acked = false;
            for (std::uint32_t a : c.ackAt) {
                acked = acked || a == ms;
            }
            if (acked) {
                // An ACK restarts the clock at that millisecond, and continue skips the readings
                // for it. The next poll therefore counts from the following millisecond.
                clock = StartClock(start + ms);
                continue;
            }
            // Only the first reading in each millisecond counts a poll. With 3 or 50 readings, a
            // Resend or Fail still shows up once per millisecond, at the same times as with one
            // reading.
            for (int r = 0; r < c.readingsPerMillisecond; ++r) {
                ClockStep step = AdvanceClock(clock, start + ms);
                clock = step.clock;
                if (step.decision == ClockDecision::Resend) {
                    resends.push_back(ms);
                } else if (step.decision == ClockDecision::Fail) {
                    failure = ms;
                }
            }
        }
        EXPECT_EQ(resends, c.resendsExpected) << c.what;
        EXPECT_EQ(failure, c.failureExpected) << c.what;
    }
}
