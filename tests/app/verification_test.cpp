// The verdict of the check after flashing, from what its status requests found, and the words
// of a check that ends without one.
#include "app/verification.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "tests/support/loopback.h"

namespace {

// Builds a RestartedDevice with only the values these checks read: bytes of the device's own
// status page, requests unanswered and unsent, and whether another device's page was read; every
// other field keeps its default.
RestartedDevice Found(int bytes, int unanswered, int unsent, bool otherDevice) {
    RestartedDevice found;
    found.answer.bytes = bytes;
    found.unanswered = unanswered;
    found.unsent = unsent;
    found.otherDevice = otherDevice;
    return found;
}

// The table fixes the order of the rules: any bytes of the device's own page decide by the version
// alone, Verified even with 2 unanswered, 3 unsent and a neighbour's page; with no page, silence
// on all requests is NoAnswer, while any unsent request or any neighbour's page makes it
// Unverified.
TEST(JudgeRestartedDeviceTest, OnlyTheDevicesSilenceFailsItAndOnlyItsPageVerifiesIt) {
    const struct {
        const char* name;
        RestartedDevice found;
        bool versionAccepted;
        CheckEnding ending;
    } kCases[] = {
        {"its page with the version", Found(900, 2, 3, true), true, CheckEnding::Verified},
        {"its page with another version", Found(900, 0, 0, false), false,
         CheckEnding::WrongVersion},
        {"its page with another version after a neighbour's", Found(900, 0, 0, true), false,
         CheckEnding::WrongVersion},
        {"silence", Found(0, 10, 0, false), true, CheckEnding::NoAnswer},
        {"no local port for every request", Found(0, 0, 10, false), true, CheckEnding::Unverified},
        {"no local port for one request, silence for the rest", Found(0, 9, 1, false), true,
         CheckEnding::Unverified},
        {"a neighbour's page, then silence", Found(0, 9, 0, true), true, CheckEnding::Unverified},
    };
    for (const auto& c : kCases) {
        // Names the failing case in the message, since the loop otherwise reports the same line
        // for each.
        SCOPED_TRACE(c.name);
        EXPECT_EQ(JudgeRestartedDevice(c.found, c.versionAccepted), c.ending);
    }
    // An unsent request outweighs a neighbour's page when naming the failure: 1 unsent gives
    // BindHttpSocket even with otherDevice set, and only with none unsent is it NoResponse.
    EXPECT_EQ(UnverifiedFailure(Found(0, 9, 1, true)), Failure::BindHttpSocket);
    EXPECT_EQ(UnverifiedFailure(Found(0, 9, 0, true)), Failure::NoResponse);
}

TEST(JudgeRestartedDeviceTest, AnUnverifiedCheckSaysWhatWasReadWhereAndWhatWentUnsent) {
    DeviceInfo known{};
    std::strcpy(known.serialNumber, "ZEB0012345");
    std::strcpy(known.macAddress, "02:5A:45:42:00:01");
    RestartedDevice found = Found(0, 5, 4, true);
    found.readRequestAddress = Loopback(3);
    found.otherAddress = Loopback(3);
    std::strcpy(found.other.serialNumber, "OTHERSN");
    found.unsentCause = "no local port from 23456 to 23556 was free on this computer";
    found.answer.cause = "the device refused the connection or did not answer it";
    EXPECT_EQ(UnverifiedCause(found, "127.0.0.2", known, "3.1.24.0710"),
              "ZEB@127.0.0.2 was sent the whole image, and no status page of its own could be "
              "read after flashing: the status page read at 127.0.0.3 (where the firmware "
              "request came from) after flashing is another device's (serial OTHERSN), not "
              "ZEB@127.0.0.2's (serial ZEB0012345, MAC 02:5A:45:42:00:01); 4 of the 10 status "
              "requests could not be sent (no local port from 23456 to 23556 was free on this "
              "computer); 5 went unanswered (the device refused the connection or did not answer "
              "it); whether it now runs 3.1.24.0710 is unknown");
    // With no neighbour and nothing unanswered, the cause drops those clauses and says only that
    // all 10 requests went unsent, giving the same port reason.
    RestartedDevice portless = Found(0, 0, 10, false);
    portless.unsentCause = found.unsentCause;
    EXPECT_EQ(UnverifiedCause(portless, "10.1.0.5", known, "3.1.24.0710"),
              "ZEB@10.1.0.5 was sent the whole image, and it could not be asked for its version "
              "after flashing: 10 of the 10 status requests could not be sent (no local port from "
              "23456 to 23556 was free on this computer); whether it now runs 3.1.24.0710 is "
              "unknown");
}

}  // namespace
