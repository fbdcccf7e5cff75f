// The real program in a real terminal, at real speed: a person's keystrokes carry a
// password-protected upgrade of the simulated device through to the success dialog.
#include <gtest/gtest.h>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "tests/support/program_run.h"
#include "tests/support/simulated_device.h"
#include "tests/support/terminal_session.h"

namespace {

constexpr int kStepMs = 15000;
// The device flashes while the program counts its 29.984-second wait on the real clock.
constexpr int kFlashingMs = 60000;

// The program under test: the build's, or the one ZEB_E2E_PROGRAM names (the installed package's
// in CI), run as the user nobody when ZEB_E2E_AS_NOBODY is set.
std::vector<std::string> ProgramUnderTest(const std::vector<std::string>& args = {}) {
    const char* named = std::getenv("ZEB_E2E_PROGRAM");
    std::vector<std::string> argv = {named != nullptr && *named != '\0' ? named : ZEBUPGRADE_PATH};
    argv.insert(argv.end(), args.begin(), args.end());
    return std::getenv("ZEB_E2E_AS_NOBODY") != nullptr ? testsupport::AsNobody(argv) : argv;
}

class TerminalUpgradeTest : public ::testing::Test {
  protected:
    void TearDown() override { testsupport::EndTerminalSession(&session_); }

    void WaitFor(const std::string& text, int timeoutMs = kStepMs) {
        std::string screen;
        ASSERT_TRUE(testsupport::WaitForScreen(session_, text, timeoutMs, &screen))
            << "waiting for \"" << text << "\" on this screen:\n"
            << screen << "\nsimulator log:\n"
            << device_.Log();
    }

    testsupport::TerminalSession session_;
    SimulatedDevice device_;
};

// The lines of a trace file, each checked for its time stamp and thread; the milliseconds go to
// `stamps`.
std::vector<std::string> ReadTrace(const std::string& path, std::vector<long long>* stamps) {
    static const std::regex kLine(R"(^ *(\d+) ms \[\d+\] (.*)$)");
    std::ifstream in(path);
    std::vector<std::string> texts;
    for (std::string line; std::getline(in, line);) {
        std::smatch m;
        EXPECT_TRUE(std::regex_match(line, m, kLine)) << "no time stamp or thread: " << line;
        if (!m.empty()) {
            stamps->push_back(std::stoll(m[1]));
            texts.push_back(m[2]);
        }
    }
    return texts;
}

bool HasLine(const std::vector<std::string>& lines, const std::string& text) {
    for (const std::string& line : lines) {
        if (line == text) {
            return true;
        }
    }
    return false;
}

TEST_F(TerminalUpgradeTest, KeystrokesCarryAPasswordProtectedUpgradeToSuccess) {
    if (!testsupport::TmuxAvailable()) {
        GTEST_SKIP() << "tmux is not installed";
    }
    ASSERT_TRUE(device_.Start({"--address", "127.0.0.3", "--password", "letmein"}));
    // The trace is asked for through the environment and lands in its file, not on the screen.
    const std::string tracePath = "/tmp/zebupgrade-trace-" + std::to_string(::getpid());
    ASSERT_TRUE(testsupport::StartTerminalSession(&session_, ProgramUnderTest(), 100, 40,
                                                  {"ZEB_TRACE=" + tracePath}));

    WaitFor("WARNING: Forcing a firmware upgrade");
    testsupport::SendKeys(session_, {"BTab", "Enter"});  // Continue

    // The device address, then this computer's loopback address: the last of the local list.
    WaitFor("Please enter IP address of your ZEB:");
    testsupport::SendText(session_, "127.0.0.3");
    testsupport::SendKeys(session_,
                          {"BTab", "Down", "Down", "Down", "Down", "Down", "Down", "Down", "Down"});
    WaitFor("127.0.0.1");
    testsupport::SendKeys(session_, {"Enter"});

    WaitFor("Enter Password Information");
    testsupport::SendText(session_, "letmein");
    testsupport::SendKeys(session_, {"Enter"});

    WaitFor("Confirm Upgrade to Ver. " ZEB_DEFAULT_IMAGE_VERSION);
    testsupport::SendKeys(session_, {"Enter"});  // Upgrade

    WaitFor("Updating Target Firmware to ZEB@127.0.0.3");
    WaitFor("ZEB@127.0.0.3 Upgrade Successful!", kFlashingMs);
    WaitFor(ZEB_DEFAULT_IMAGE_VERSION);
    testsupport::SendKeys(session_, {"Enter"});

    EXPECT_EQ(testsupport::WaitForExitCode(session_, kStepMs), 0);
    EXPECT_TRUE(testsupport::TerminalModesRestored(session_));
    EXPECT_EQ(device_.LogValue("fetch complete", "sha256"), Sha256OfFile(ZEB_PROGRAM_TARGET_IMAGE))
        << device_.Log();
    EXPECT_NE(device_.Log().find("auth=ok"), std::string::npos) << device_.Log();

    // The trace: every line stamped, addresses also dotted, the Digest answer but never the
    // password, and the flashing wait in the time stamps.
    struct stat traceStat {};
    ASSERT_EQ(::stat(tracePath.c_str(), &traceStat), 0);
    EXPECT_EQ(traceStat.st_mode & 0777, 0600u);
    if (std::getenv("ZEB_E2E_AS_NOBODY") != nullptr) {
        const passwd* nobody = ::getpwnam("nobody");
        ASSERT_NE(nobody, nullptr);
        EXPECT_EQ(traceStat.st_uid, nobody->pw_uid) << "the program did not run as nobody";
    }
    std::vector<long long> stamps;
    std::vector<std::string> trace = ReadTrace(tracePath, &stamps);
    std::remove(tracePath.c_str());
    EXPECT_TRUE(HasLine(trace, "Client IP = 100007f (127.0.0.1)"));
    EXPECT_TRUE(HasLine(trace, "HTTP 7f000001:23456 to 7f000003:80 (127.0.0.1, 127.0.0.3)"));
    EXPECT_TRUE(HasLine(trace, "All blocks ack'd"));
    bool authorization = false;
    for (const std::string& line : trace) {
        EXPECT_EQ(line.find("letmein"), std::string::npos) << line;
        authorization = authorization || line.rfind("Authorization: Digest ", 0) == 0;
    }
    EXPECT_TRUE(authorization);
    ASSERT_FALSE(stamps.empty());
    auto [first, last] = std::minmax_element(stamps.begin(), stamps.end());
    EXPECT_GE(*last - *first, 29984);
}

}  // namespace
