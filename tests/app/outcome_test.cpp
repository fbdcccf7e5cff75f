/*
 * Feeds RunOutcome, one note at a time, what happened in a single upgrade run: the fetch asked for
 * or not sent, a failure cause and the failure shown, a device report, silence after flashing, a
 * run left unverified. It then checks what Describe makes of them: one summary line, whether the
 * device was upgraded, the ending it is left with, and the version read after flashing. Order
 * matters. A cause and an unverified mark apply only to the next failure shown. A later Target
 * report outweighs an earlier failure. A signal name given to Describe outweighs everything.
 */
#include "app/outcome.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>

using ::testing::EndsWith;
using ::testing::StartsWith;

namespace {

// One run's notes, with the line, the upgraded flag and the ending Describe is expected to give
// for them.
struct OutcomeCase {
    const char* name;
    // Replays the notes on a fresh RunOutcome.
    std::function<void(RunOutcome&)> notes;
    const char* line;  // exactly, or only its beginning when `timed`, followed by the seconds
    bool upgraded;
    bool timed = false;
    // What it leaves the device with, when not upgraded.
    DeviceEnding ending = DeviceEnding::NotUpgraded;
};

const OutcomeCase kCases[] = {
    {"NothingHappened", [](RunOutcome&) {},
     "zebupgrade: ended before the upgrade began; the device had not been told to fetch the "
     "firmware",
     false},
    {"CancelAtTheWarning", [](RunOutcome& o) { o.Cancelled("the warning"); },
     "zebupgrade: cancelled by the user at the warning; the device had not been told to fetch "
     "the firmware",
     false},
    {"AbortBeforeTheFetch", [](RunOutcome& o) { o.FailureShown(Failure::UserAbort); },
     "zebupgrade: Upgrade Failed: User Abort: cancelled by the user; the device had not been "
     "told to fetch the firmware",
     false},
    {"AbortAfterTheFetch",
     [](RunOutcome& o) {
         // Asking for the fetch first turns the tail from "had not been told" into "had already
         // been told".
         o.FetchRequested();
         o.FailureShown(Failure::UserAbort);
     },
     "zebupgrade: Upgrade Failed: User Abort: cancelled by the user; the device had already "
     "been told to fetch the firmware",
     false},
    {"FailureWithItsCause",
     [](RunOutcome& o) {
         // Noted before the failure, the cause is added after the failure's title.
         o.FailureCause(
             "UDP ports 69 to 168 could not be bound on 10.1.0.20 (port 69: "
             "Permission denied)");
         o.FailureShown(Failure::ListenerBind);
     },
     "zebupgrade: Upgrade Failed: Can't bind TFTP listener socket: UDP ports 69 to 168 could not "
     "be bound on 10.1.0.20 (port 69: Permission denied)",
     false},
    // A cause belongs to the failure box after it, not to a later one.
    {"CauseUsedOnce",
     [](RunOutcome& o) {
         o.FailureCause("block 7 of 1483 was not acknowledged in 30 time-outs");
         o.FailureShown(Failure::UploadIncomplete);
         // The second failure is the one told. The cause was used up by the first, so it does not
         // appear.
         o.FailureShown(Failure::UserAbort);
     },
     "zebupgrade: Upgrade Failed: User Abort: cancelled by the user; the device had not been "
     "told to fetch the firmware",
     false},
    {"FailureWithoutACause", [](RunOutcome& o) { o.FailureShown(Failure::NoResponse); },
     "zebupgrade: Upgrade Failed: No Response From ZEB", false},
    {"Upgraded",
     [](RunOutcome& o) {
         o.FetchRequested();
         // Arguments as the cases show: address, version reported, version expected, and true for
         // the Target stage (false is the Transition). A match gives a line ending in the seconds
         // taken.
         o.DeviceReported("10.1.0.123", "3.1.24.0710", "3.1.24.0710", true);
     },
     "zebupgrade: ZEB@10.1.0.123 reports version 3.1.24.0710: upgraded in ", true, true},
    // Two stages: a failed Transition does not spoil a Target the device reports at the end, and
    // a Transition reported is not the end.
    {"TargetAfterAFailedTransition",
     [](RunOutcome& o) {
         // The version mismatch shown earlier does not stop a later matching Target report from
         // counting as upgraded.
         o.FailureShown(Failure::VersionMismatch);
         o.DeviceReported("10.1.0.123", "3.1.24.0710", "3.1.24.0710", true);
     },
     "zebupgrade: ZEB@10.1.0.123 reports version 3.1.24.0710: upgraded in ", true, true},
    {"OnlyTheTransition",
     [](RunOutcome& o) { o.DeviceReported("10.1.0.123", "3.0.99.0001", "3.0.99.0001", false); },
     "zebupgrade: ZEB@10.1.0.123 reports the Transition firmware 3.0.99.0001; the Target "
     "firmware was not installed",
     false},
    {"HandsetReportingAnotherVersion",
     [](RunOutcome& o) { o.DeviceReported("10.1.0.9", "2.7.0.0001", "2.7.1.0003", true); },
     "zebupgrade: ZEB@10.1.0.9 reports version 2.7.0.0001, not 2.7.1.0003 (handsets are not "
     "checked): not upgraded",
     false},
    // No answer after flashing is the No Response failure, with what went unanswered.
    {"UnansweredAfterFlashing",
     [](RunOutcome& o) {
         o.FetchRequested();
         // Gives the device's address, the address its firmware request came from, the expected
         // version and the number of status requests left unanswered.
         o.UnansweredAfterFlashing("10.1.0.123", "10.1.0.124", "3.1.24.0710", 10);
         o.FailureShown(Failure::NoResponse);
     },
     "zebupgrade: Upgrade Failed: No Response From ZEB: after flashing, 10.1.0.124 (the address "
     "ZEB@10.1.0.123's firmware request came from) did not answer 10 status requests; whether "
     "the device now runs 3.1.24.0710 is unknown",
     false},
    {"UnansweredWithTheCauseTheWebClientKnows",
     [](RunOutcome& o) {
         // A cause noted before goes in parentheses after the count of requests.
         o.FailureCause("the device refused the connection or did not answer it");
         o.UnansweredAfterFlashing("10.1.0.123", "10.1.0.123", "3.1.24.0710", 10);
         o.FailureShown(Failure::NoResponse);
     },
     "zebupgrade: Upgrade Failed: No Response From ZEB: after flashing, 10.1.0.123 (the address "
     "ZEB@10.1.0.123's firmware request came from) did not answer 10 status requests (the device "
     "refused the connection or did not answer it); whether the device now runs 3.1.24.0710 is "
     "unknown",
     false},
    // No local port for the status request or the upgrade command: nothing reached the device.
    {"NoLocalPortBeforeTheFetch",
     [](RunOutcome& o) {
         o.FetchRequested();
         // FetchNotSent cancels the fetch noted above, so nothing reached the device and the
         // ending is NotStarted.
         o.FetchNotSent();
         o.FailureCause("no local port from 23456 to 23556 was free on this computer");
         o.FailureShown(Failure::BindHttpSocket);
     },
     "zebupgrade: Upgrade Failed: Can't bind HTTP socket: no local port from 23456 to 23556 was "
     "free on this computer",
     false, false, DeviceEnding::NotStarted},
    // The same failure once the device may fetch is no longer "not started".
    {"NoLocalPortAfterTheFetch",
     [](RunOutcome& o) {
         o.FetchRequested();
         // Without FetchNotSent the same failure leaves the device NotUpgraded, and with no cause
         // the line is the title alone.
         o.FailureShown(Failure::BindHttpSocket);
     },
     "zebupgrade: Upgrade Failed: Can't bind HTTP socket", false, false, DeviceEnding::NotUpgraded},
    {"LeftUnverified",
     [](RunOutcome& o) {
         o.FetchRequested();
         // The unverified mark makes the ending of the next failure Unverified.
         o.LeftUnverified();
         o.FailureCause("ZEB@10.1.0.123 was sent the whole image");
         o.FailureShown(Failure::BindHttpSocket);
     },
     "zebupgrade: Upgrade Failed: Can't bind HTTP socket: ZEB@10.1.0.123 was sent the whole image",
     false, false, DeviceEnding::Unverified},
    // Unverified belongs to the failure box after it, not to a later one.
    {"UnverifiedUsedOnce",
     [](RunOutcome& o) {
         o.FetchRequested();
         o.LeftUnverified();
         o.FailureShown(Failure::NoResponse);
         // The mark was used by the NoResponse failure, so this later failure ends NotUpgraded.
         o.FailureShown(Failure::UserAbort);
     },
     "zebupgrade: Upgrade Failed: User Abort: cancelled by the user; the device had already been "
     "told to fetch the firmware",
     false},
};

// Lets gtest name a failing case by its name, not by the bytes of the struct.
void PrintTo(const OutcomeCase& c, std::ostream* os) {
    *os << c.name;
}

class OutcomeTest : public ::testing::TestWithParam<OutcomeCase> {};

TEST_P(OutcomeTest, TellsTheEndingInOneLine) {
    const OutcomeCase& c = GetParam();
    RunOutcome outcome;
    c.notes(outcome);
    OutcomeReport report = outcome.Describe(nullptr);
    // A timed line must start with the expected text, end in " s", and hold a digit in between;
    // the exact seconds vary from run to run.
    if (c.timed) {
        EXPECT_THAT(report.line, StartsWith(c.line));
        EXPECT_THAT(report.line, EndsWith(" s"));
        std::string seconds = report.line.substr(std::string(c.line).size());
        EXPECT_NE(seconds.find_first_of("0123456789"), std::string::npos) << report.line;
    } else {
        EXPECT_EQ(report.line, c.line);
    }
    EXPECT_EQ(report.upgraded, c.upgraded);
    // Upgraded runs always end Upgraded, so a case gives its ending only for the other outcomes.
    EXPECT_EQ(report.ending, c.upgraded ? DeviceEnding::Upgraded : c.ending);
}

// The version read after flashing is kept even when it mismatched. It comes from the device report
// when one was given, and is empty when nothing was read.
TEST(OutcomeAfterTest, TheVersionReadAfterFlashingIsKeptMatchingOrNot) {
    RunOutcome mismatch;
    mismatch.FetchRequested();
    mismatch.ReadAfterFlashing("3.0.0.9");
    mismatch.FailureShown(Failure::VersionMismatch);
    EXPECT_EQ(mismatch.Describe(nullptr).after, "3.0.0.9");
    RunOutcome upgraded;
    upgraded.DeviceReported("10.1.0.123", "3.1.24.0710", "3.1.24.0710", true);
    EXPECT_EQ(upgraded.Describe(nullptr).after, "3.1.24.0710");
    EXPECT_EQ(RunOutcome().Describe(nullptr).after, "");
}

INSTANTIATE_TEST_SUITE_P(Endings, OutcomeTest, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Even with a fetch asked for and a version reported, a signal passed to Describe gives the signal
// line, with only the fetch state added, and upgraded is false.
TEST(OutcomeSignalTest, ASignalEndsTheRunWhateverCameBefore) {
    RunOutcome outcome;
    outcome.FetchRequested();
    outcome.DeviceReported("10.1.0.123", "3.1.24.0710", "3.1.24.0710", false);
    OutcomeReport report = outcome.Describe("SIGTERM");
    EXPECT_EQ(report.line,
              "zebupgrade: ended by SIGTERM; the device had already been told to fetch the "
              "firmware");
    EXPECT_FALSE(report.upgraded);
}

}  // namespace
