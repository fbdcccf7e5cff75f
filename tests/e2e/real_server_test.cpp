// The utility against real web servers rather than the device: Debian's apache2 and lighttpd in
// the foreground on 127.0.0.2:80, serving the status page behind Digest authentication. The right
// password reaches the confirmation dialog with the five values at once; a wrong one, sent once,
// brings the password dialog back.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <ostream>
#include <string>

#include "resources/ids.h"
#include "tests/e2e/upgrade_run.h"
#include "tests/support/web_server.h"
#include "web/device_cause.h"

using ::testing::HasSubstr;

namespace {

constexpr const char* kPassword = "s3cret";
// The longest the answer to the password may take: no exchange waits for an idle time-out.
constexpr long long kAnswerLimitMs = 2000;

struct ServerCase {
    const char* name;
    WebServerKind kind;
    const char* algorithm;  // offered by lighttpd
    const char* typed;      // the password the user types
    bool confirms;          // the right password: the confirmation dialog, else the password again
    DeviceCause cause;      // what the program holds as the cause when that dialog comes
    long long limitMs;      // the longest that dialog may take after OK
    int refused;            // requests with credentials the server refused: a password costs one
};

// lighttpd holds every refusal for one second (curl meets the same).
constexpr long long kLighttpdRefusalMs = 1000;

const ServerCase kServerCases[] = {
    {"ApacheRightPassword", WebServerKind::Apache, "MD5", kPassword, true, DeviceCause::None,
     kAnswerLimitMs, 0},
    {"ApacheWrongPassword", WebServerKind::Apache, "MD5", "guess", false,
     DeviceCause::PasswordRefused, kAnswerLimitMs, 1},
    {"LighttpdRightPassword", WebServerKind::Lighttpd, "MD5", kPassword, true, DeviceCause::None,
     kAnswerLimitMs, 0},
    {"LighttpdWrongPassword", WebServerKind::Lighttpd, "MD5", "guess", false,
     DeviceCause::PasswordRefused, kAnswerLimitMs + kLighttpdRefusalMs, 1},
    // No MD5 answer can satisfy it: the password dialog comes back, and the cause says why.
    {"LighttpdSha256Only", WebServerKind::Lighttpd, "SHA-256", kPassword, false,
     DeviceCause::AlgorithmNotAnswerable, kAnswerLimitMs + kLighttpdRefusalMs, 1},
};

// The requests in an access log that carried Digest credentials and were refused.
int RefusedWithCredentials(const std::string& log) {
    int count = 0;
    for (const std::string& line : TranscriptLines(log)) {
        count += line.find(" Digest username=") != std::string::npos && line.size() >= 4 &&
                 line.compare(line.size() - 4, 4, " 401") == 0;
    }
    return count;
}

void PrintTo(const ServerCase& c, std::ostream* os) {
    *os << c.name;
}

class RealServerTest : public ::testing::TestWithParam<ServerCase> {};

TEST_P(RealServerTest, PasswordReachesTheConfirmationOrComesBack) {
    const ServerCase& c = GetParam();
    const char* binary = ForegroundWebServer::BinaryPath(c.kind);
    if (::access(binary, X_OK) != 0) {
        GTEST_SKIP() << ForegroundWebServer::Name(c.kind) << " is not installed (" << binary
                     << " is missing); install the package to run this test";
    }
    ForegroundWebServer server;
    std::string error;
    ASSERT_TRUE(server.Start({c.kind, kPassword, c.algorithm}, &error)) << error;

    const std::string typed = c.typed;
    ChildResult run = RunUpgradeProgram([&typed](ScriptedUser& user) {
        PassWarningAndAddress(user, "127.0.0.2", kDialogAddressAdapter);
        user.SetTimeout(30000);
        platform::Hwnd dialog = user.WaitForDialog(kDialogPassword).handle;
        user.Type(typed);
        const auto ok = std::chrono::steady_clock::now();
        user.Press(platform::desktop::Key::Enter);
        WaitUntilClosed(user, dialog);
        const int next = WaitForAnyOf(user, {kDialogConfirmSingle, kDialogPassword});
        const long long ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                                 std::chrono::steady_clock::now() - ok)
                                 .count();
        TranscriptLine("cause \"%s\"", DeviceCauseText(LastDeviceCause()));
        if (next == kDialogConfirmSingle) {
            TranscriptLine("confirm after=%lld product=%s mac=%s software=%s hardware=%s serial=%s",
                           ms, user.Text(kControlProductName).c_str(),
                           user.Text(kControlMacAddress).c_str(),
                           user.Text(kControlSoftwareVersion).c_str(),
                           user.Text(kControlHardwareVersion).c_str(),
                           user.Text(kControlSerialNumber).c_str());
        } else if (next == kDialogPassword) {
            TranscriptLine("password again after=%lld", ms);
        }
        if (next > 0) {
            user.Click(kControlCancel);
            DismissBox(user);
        }
        WaitForTheEnd();
    });

    EXPECT_FALSE(run.timedOut) << run.transcript;
    EXPECT_EQ(run.exitCode, 0) << run.transcript;
    const std::string& t = run.transcript;
    server.Stop();  // the access log is complete once the server has ended
    const std::string requests = server.AccessLog();
    const std::vector<std::string> outcomes =
        TranscriptLines(t, c.confirms ? "confirm" : "password");
    std::printf("%s %s: %s\n%s", ForegroundWebServer::Name(c.kind), c.name,
                outcomes.empty() ? "no outcome" : outcomes.back().c_str(), requests.c_str());
    const std::string outcome = c.confirms ? "confirm after=" : "password again after=";
    const std::vector<std::string> lines = TranscriptLines(t, outcome);
    ASSERT_EQ(lines.size(), 1u) << t << "\nrequests:\n" << requests << server.ErrorLog();
    EXPECT_LT(std::stoll(lines[0].substr(outcome.size())), c.limitMs) << lines[0];
    EXPECT_THAT(t, HasSubstr(std::string("cause \"") + DeviceCauseText(c.cause) + "\""));
    EXPECT_EQ(RefusedWithCredentials(requests), c.refused) << requests;
    if (c.confirms) {
        EXPECT_THAT(lines[0],
                    HasSubstr(std::string(" product=") + kServedProduct + " mac=" + kServedMac +
                              " software=" + kServedSoftware + " hardware=" + kServedHardware +
                              " serial=" + kServedSerial));
        EXPECT_THAT(requests, HasSubstr("GET /admin/advanced HTTP/1.1 Digest username="));
        EXPECT_THAT(requests, HasSubstr(" 200"));
    }
}

INSTANTIATE_TEST_SUITE_P(DigestLogin, RealServerTest, ::testing::ValuesIn(kServerCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
