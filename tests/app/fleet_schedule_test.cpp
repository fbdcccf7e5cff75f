// The scheduling policy of many devices: which devices start next, and when none starts any more.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/fleet/schedule.h"

namespace {

using fleet::Status;

// One turn: what happened since the last (devices started, ended), then what the policy says.
struct Turn {
    std::vector<std::size_t> started;
    std::vector<std::pair<std::size_t, Status>> ended;
    bool interrupted;
    bool probeDue;
    std::vector<std::size_t> next;  // expected
    bool stopping;                  // expected
};

struct ScheduleCase {
    const char* name;
    fleet::ScheduleRules rules;
    std::string devices;  // one letter per device: p probed (a range's address), d listed alone
    std::vector<Turn> turns;
};

void PrintTo(const ScheduleCase& c, std::ostream* out) {
    *out << c.name;
}

class ScheduleTest : public ::testing::TestWithParam<ScheduleCase> {};

TEST_P(ScheduleTest, StartsWhatTheRulesAllowInTheOrderGiven) {
    const ScheduleCase& c = GetParam();
    std::vector<fleet::Target> targets;
    for (char kind : c.devices) {
        targets.push_back({static_cast<std::uint32_t>(targets.size() + 1), kind == 'p'});
    }
    fleet::Schedule schedule(c.rules, targets);
    for (std::size_t t = 0; t < c.turns.size(); ++t) {
        const Turn& turn = c.turns[t];
        for (std::size_t i : turn.started) {
            schedule.Started(i);
        }
        for (auto [i, status] : turn.ended) {
            schedule.Ended(i, status);
        }
        if (turn.interrupted) {
            schedule.StartNoMore();
        }
        EXPECT_EQ(schedule.Next(turn.probeDue), turn.next) << "turn " << t;
        EXPECT_EQ(schedule.Stopping(), turn.stopping) << "turn " << t;
    }
}

const ScheduleCase kCases[] = {
    {"AtMostJobsAtOnce",
     {2, 0, 0},
     "ddddd",
     {{{}, {}, false, true, {0, 1}, false},
      {{0, 1}, {}, false, true, {}, false},
      {{}, {{0, Status::Upgraded}}, false, true, {2}, false},
      {{2}, {{1, Status::Failed}, {2, Status::Current}}, false, true, {3, 4}, false}}},
    {"TheCanaryFirstThenTheRestWhenItUpgraded",
     {8, 2, 0},
     "dddd",
     {{{}, {}, false, true, {0, 1}, false},
      {{0, 1}, {{0, Status::Upgraded}}, false, true, {}, false},
      {{}, {{1, Status::Current}}, false, true, {2, 3}, false}}},
    {"AFailedCanaryStopsTheRest",
     {8, 1, 0},
     "ddd",
     {{{0}, {{0, Status::Failed}}, false, true, {}, true}}},
    {"ACheckedCanaryThatAnsweredLetsTheRestFollow",
     {8, 1, 0},
     "dd",
     {{{0}, {{0, Status::WouldUpgrade}}, false, true, {1}, false}}},
    // An empty address of a range is no device: the canary is the next device.
    {"AnEmptyAddressIsNotTheCanary",
     {8, 1, 0},
     "pdd",
     {{{}, {}, false, true, {0}, false},
      {{0}, {{0, Status::NoDevice}}, false, true, {1}, false},
      {{1}, {{1, Status::Failed}}, false, true, {}, true}}},
    {"NoDeviceStartsAfterTheFailures",
     {8, 0, 2},
     "dddd",
     {{{0, 1}, {{0, Status::Failed}}, false, true, {2, 3}, false},
      {{}, {{1, Status::Cancelled}}, false, true, {2, 3}, false},
      {{2}, {{2, Status::Failed}}, false, true, {}, true}}},
    {"InterruptedNothingStarts", {8, 0, 0}, "dd", {{{0}, {}, true, true, {}, true}}},
    // One probe begins per due turn, and a probe that must wait holds back the devices behind it.
    {"ProbesArePacedInTheOrderGiven",
     {8, 0, 0},
     "pppd",
     {{{}, {}, false, true, {0}, false},
      {{0}, {}, false, false, {}, false},
      {{}, {}, false, true, {1}, false},
      {{1}, {{0, Status::NoDevice}}, false, true, {2, 3}, false}}},
};

INSTANTIATE_TEST_SUITE_P(Cases, ScheduleTest, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Schedule, WaitingAndAllEndedFollowTheDevices) {
    fleet::Schedule schedule({2, 0, 0}, {{1, false}, {2, true}, {3, false}});
    EXPECT_EQ(schedule.Waiting(), (std::vector<std::size_t>{0, 1, 2}));
    schedule.Started(0);
    schedule.Started(1);
    EXPECT_EQ(schedule.Running(), 2);
    EXPECT_EQ(schedule.Waiting(), (std::vector<std::size_t>{2}));
    schedule.Ended(0, Status::Upgraded);
    schedule.Ended(1, Status::NoDevice);
    schedule.Ended(2, Status::NotStarted);
    EXPECT_TRUE(schedule.AllEnded());
    EXPECT_EQ(schedule.Running(), 0);
}

// At most as many devices as ports hold one; the others go in the order they asked as ports come
// back. A device that ends while it waits gives up its turn; one that ends holding a port gives
// the port.
TEST(PortGate, AtMostOneDevicePerPortTheRestInTheOrderTheyAsked) {
    using Devices = std::vector<std::size_t>;
    fleet::PortGate gate(2);
    EXPECT_TRUE(gate.Ask(0));
    EXPECT_TRUE(gate.Ask(1));
    for (std::size_t i : {2, 3, 4}) {
        EXPECT_FALSE(gate.Ask(i)) << i;
        EXPECT_TRUE(gate.Waits(i)) << i;
    }
    EXPECT_FALSE(gate.Waits(0));
    EXPECT_EQ(gate.Leave(3), Devices{});  // stopped while it waited: no port comes back
    EXPECT_FALSE(gate.Waits(3));
    EXPECT_EQ(gate.Leave(9), Devices{});  // never asked
    EXPECT_EQ(gate.Leave(1), Devices{2});
    EXPECT_EQ(gate.Leave(0), Devices{4});
    EXPECT_FALSE(gate.Ask(5));
    EXPECT_EQ(gate.Leave(4), Devices{5});
    EXPECT_EQ(gate.Leave(2), Devices{});
    EXPECT_EQ(gate.Leave(5), Devices{});
    EXPECT_TRUE(gate.Ask(6));
    EXPECT_TRUE(gate.Ask(7));
    EXPECT_FALSE(gate.Ask(8));
}

}  // namespace
