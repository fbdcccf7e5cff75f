// The real program in a real terminal, at real speed: a person's keystrokes carry a
// password-protected upgrade of the simulated device through to the success dialog, or end it
// on a failure or a cancel; each time the program says on standard error how it ended and its
// exit status tells the same.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>
#include <vector>

#include "tests/support/program_run.h"
#include "tests/support/simulated_device.h"
#include "tests/support/terminal_session.h"

using ::testing::MatchesRegex;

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
    void SetUp() override {
        if (!testsupport::TmuxAvailable()) {
            GTEST_SKIP() << "tmux is not installed";
        }
        static int runs = 0;
        errorPath_ =
            "/tmp/zebupgrade-stderr-" + std::to_string(::getpid()) + "-" + std::to_string(runs++);
    }
    void TearDown() override {
        testsupport::EndTerminalSession(&session_);
        std::remove(errorPath_.c_str());
        std::remove((errorPath_ + ".pid").c_str());
    }

    // The process number of the program under test.
    pid_t ProgramPid() const {
        std::ifstream in(errorPath_ + ".pid");
        pid_t pid = 0;
        in >> pid;
        return pid;
    }

    // Starts the program under test with `args` in a terminal; its standard error goes to a file,
    // so that what it writes after the terminal is restored can be read once the session ends.
    void StartProgram(const std::vector<std::string>& args,
                      const std::vector<std::string>& environment = {}) {
        // The shell writes its process number, which the program keeps, to a file beside.
        std::vector<std::string> argv = {"sh", "-c", "echo $$ >\"$0.pid\"; exec \"$@\" 2>\"$0\"",
                                         errorPath_};
        for (const std::string& arg : ProgramUnderTest(args)) {
            argv.push_back(arg);
        }
        ASSERT_TRUE(testsupport::StartTerminalSession(&session_, argv, 100, 40, environment));
    }

    // What the program wrote on standard error.
    std::string StandardError() const {
        std::ifstream in(errorPath_);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

    // Continue at the warning, then the device address and this computer's loopback address,
    // the last of the local list.
    void PassWarningAndAddress(const std::string& address) {
        testsupport::PassWarningAndAddressByKeys(
            session_, address, [this](const std::string& text) { WaitFor(text); });
    }

    void WaitFor(const std::string& text, int timeoutMs = kStepMs) {
        std::string screen;
        ASSERT_TRUE(testsupport::WaitForScreen(session_, text, timeoutMs, &screen))
            << "waiting for \"" << text << "\" on this screen:\n"
            << screen << "\nsimulator log:\n"
            << device_.Log();
    }

    testsupport::TerminalSession session_;
    SimulatedDevice device_;
    std::string errorPath_;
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

// `text` with the characters that mean something in a regular expression escaped.
std::string Escaped(const std::string& text) {
    std::string escaped;
    for (char c : text) {
        if (std::strchr(".[]()*+?{}|^$\\", c) != nullptr) {
            escaped += '\\';
        }
        escaped += c;
    }
    return escaped;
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
    ASSERT_TRUE(device_.Start({"--address", "127.0.0.3", "--password", "letmein"}));
    // The trace is asked for through the environment and lands in its file, not on the screen.
    const std::string tracePath = "/tmp/zebupgrade-trace-" + std::to_string(::getpid());
    StartProgram({}, {"ZEB_TRACE=" + tracePath});
    PassWarningAndAddress("127.0.0.3");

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
    // One line: the device, the version it reports, and how long the upgrade took.
    EXPECT_THAT(StandardError(), MatchesRegex("zebupgrade: ZEB@127\\.0\\.0\\.3 reports version " +
                                              Escaped(ZEB_DEFAULT_IMAGE_VERSION) +
                                              ": upgraded in [0-9]+\\.[0-9] s\n"));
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

// No device at the address: the failure box, then the same text at the end and status 1.
TEST_F(TerminalUpgradeTest, AFailureEndsWithTheBoxTextAndStatusOne) {
    StartProgram({});
    PassWarningAndAddress("127.0.0.4");
    WaitFor("Upgrade Failed: No Response From ZEB");
    testsupport::SendKeys(session_, {"Enter"});

    EXPECT_EQ(testsupport::WaitForExitCode(session_, kStepMs), 1);
    EXPECT_TRUE(testsupport::TerminalModesRestored(session_));
    EXPECT_EQ(StandardError(),
              "zebupgrade: Upgrade Failed: No Response From ZEB: the device refused the connection "
              "or did not answer it\n");
}

// Cancel while waiting for a device that never fetches: the device had been told to fetch, and
// the line says so. The trace is asked for on the command line this time.
TEST_F(TerminalUpgradeTest, ACancelAfterTheFetchRequestSaysSoWithStatusOne) {
    ASSERT_TRUE(device_.Start({"--address", "127.0.0.5", "--no-fetch"}));
    const std::string tracePath = "/tmp/zebupgrade-cancel-trace-" + std::to_string(::getpid());
    StartProgram({"--trace", tracePath});
    PassWarningAndAddress("127.0.0.5");
    WaitFor("Confirm Upgrade to Ver. " ZEB_DEFAULT_IMAGE_VERSION);
    testsupport::SendKeys(session_, {"Enter"});  // Upgrade
    WaitFor("Waiting For Firmware Download Request From ZEB");
    testsupport::SendKeys(session_, {"C-c"});  // the close box: the waiting dialog's Cancel
    WaitFor("Upgrade Failed: User Abort");
    testsupport::SendKeys(session_, {"Enter"});

    EXPECT_EQ(testsupport::WaitForExitCode(session_, kStepMs), 1);
    EXPECT_TRUE(testsupport::TerminalModesRestored(session_));
    EXPECT_EQ(StandardError(),
              "zebupgrade: Upgrade Failed: User Abort: cancelled by the user; the device had "
              "already been told to fetch the firmware\n");
    std::vector<long long> stamps;
    std::vector<std::string> trace = ReadTrace(tracePath, &stamps);
    std::remove(tracePath.c_str());
    EXPECT_TRUE(HasLine(trace, "+++ using 7f000001 (127.0.0.1)"));
}

// SIGTERM while the success dialog is up: the device had already reported the new version, and
// the line keeps it; the status is still 128 + 15.
TEST_F(TerminalUpgradeTest, ASignalAfterTheVerifiedSuccessKeepsTheVersionInTheLine) {
    ASSERT_TRUE(device_.Start({"--address", "127.0.0.6"}));
    StartProgram({});
    PassWarningAndAddress("127.0.0.6");
    WaitFor("Confirm Upgrade to Ver. " ZEB_DEFAULT_IMAGE_VERSION);
    testsupport::SendKeys(session_, {"Enter"});  // Upgrade
    WaitFor("ZEB@127.0.0.6 Upgrade Successful!", kFlashingMs);
    pid_t pid = ProgramPid();
    ASSERT_GT(pid, 0);
    ASSERT_EQ(::kill(pid, SIGTERM), 0);

    EXPECT_EQ(testsupport::WaitForExitCode(session_, kStepMs), 128 + SIGTERM);
    EXPECT_TRUE(testsupport::TerminalModesRestored(session_));
    EXPECT_EQ(StandardError(),
              "zebupgrade: ended by SIGTERM; ZEB@127.0.0.6 had already reported the new "
              "version " ZEB_DEFAULT_IMAGE_VERSION "\n");
}

// A program in a session of its own gets no SIGHUP when its terminal goes: closing the terminal
// still ends it, within seconds, as SIGHUP would, with its line on standard error.
TEST_F(TerminalUpgradeTest, AVanishedTerminalEndsTheRunAsAHangUpWould) {
    const std::string status = errorPath_ + ".status";
    std::vector<std::string> argv = {
        "sh", "-c", "trap '' HUP; setsid \"$@\" 2>\"$0\"; echo $? >\"$0.status\"", errorPath_};
    for (const std::string& arg : ProgramUnderTest()) {
        argv.push_back(arg);
    }
    ASSERT_TRUE(testsupport::StartTerminalSession(&session_, argv, 100, 40));
    WaitFor("WARNING: Forcing a firmware upgrade");
    testsupport::EndTerminalSession(&session_);  // the terminal closes

    std::string code;
    for (int waited = 0; waited < 10000 && code.empty(); waited += 50) {
        ::usleep(50 * 1000);
        std::ifstream in(status);
        std::getline(in, code);
    }
    std::remove(status.c_str());
    EXPECT_EQ(code, std::to_string(128 + SIGHUP));
    EXPECT_EQ(StandardError(),
              "zebupgrade: ended by SIGHUP; the device had not been told to fetch the firmware\n");
}

// SIGTERM at the warning: the terminal is restored, the line says what ended the run, and the
// status is 128 + 15.
TEST_F(TerminalUpgradeTest, ASignalEndsTheRunWithItsStatusAndTheTerminalRestored) {
    StartProgram({});
    WaitFor("WARNING: Forcing a firmware upgrade");
    pid_t pid = ProgramPid();
    ASSERT_GT(pid, 0);
    ASSERT_EQ(::kill(pid, SIGTERM), 0);

    EXPECT_EQ(testsupport::WaitForExitCode(session_, kStepMs), 128 + SIGTERM);
    EXPECT_TRUE(testsupport::TerminalModesRestored(session_));
    EXPECT_EQ(StandardError(),
              "zebupgrade: ended by SIGTERM; the device had not been told to fetch the firmware\n");
}

}  // namespace
