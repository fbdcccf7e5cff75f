// The README's way to try the utility: the script starts the simulator, waits until it listens,
// then runs the utility against it; a simulator that cannot start has the last word.
#include <arpa/inet.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "tests/support/program_run.h"
#include "tests/support/terminal_session.h"

using ::testing::HasSubstr;
using ::testing::Not;

namespace {

const std::string kScript = ZEB_SOURCE_DIR "/tools/try_with_simulator.sh";

std::string BuildDirectory() {
    std::string program = ZEBUPGRADE_PATH;
    return program.substr(0, program.rfind('/'));
}

// A TCP socket listening on address:80, as another web server would; -1 when it cannot.
int ListenOnPort80(const char* address) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(80);
    ::inet_pton(AF_INET, address, &sa.sin_addr);
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 ||
        ::listen(fd, 1) != 0) {
        if (fd >= 0) {
            ::close(fd);
        }
        return -1;
    }
    return fd;
}

// Each test gives the script a scratch directory for the simulator's log, and removes it.
class TryScriptTest : public ::testing::Test {
  protected:
    void SetUp() override {
        char pattern[] = "/tmp/zebtry-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        scratch_ = pattern;
    }
    void TearDown() override {
        std::error_code ignored;
        std::filesystem::remove_all(scratch_, ignored);
    }
    std::string scratch_;
};

TEST_F(TryScriptTest, ASimulatorThatCannotListenHasTheLastWordAndTheUtilityIsNotStarted) {
    int taken = ListenOnPort80("127.0.0.191");
    ASSERT_GE(taken, 0) << "cannot bind 127.0.0.191:80 (run as root)";
    testsupport::ProgramOptions options;
    options.environment = {"TMPDIR=" + scratch_};
    testsupport::ProgramResult r =
        testsupport::RunProgram({"bash", kScript, BuildDirectory(), "127.0.0.191"}, options);
    ::close(taken);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_LT(r.elapsedMs, 5000);
    EXPECT_THAT(r.err, HasSubstr("zebdevice: cannot listen on 127.0.0.191:80: Address already in "
                                 "use\nzebdevice did not start (see its message above); the "
                                 "utility was not started\n"));
    EXPECT_THAT(r.err, Not(HasSubstr("zebupgrade:")));
    EXPECT_THAT(r.err, Not(HasSubstr("No such process")));
}

TEST_F(TryScriptTest, TheUtilityComesUpAgainstTheSimulatorWhichStopsWithIt) {
    if (!testsupport::TmuxAvailable()) {
        GTEST_SKIP() << "tmux is not installed";
    }
    testsupport::TerminalSession session;
    ASSERT_TRUE(testsupport::StartTerminalSession(
        &session, {"bash", kScript, BuildDirectory(), "127.0.0.192"}, 100, 40,
        {"TMPDIR=" + scratch_}));
    std::string screen;
    EXPECT_TRUE(
        testsupport::WaitForScreen(session, "WARNING: Forcing a firmware upgrade", 15000, &screen))
        << screen;
    testsupport::SendKeys(session, {"Escape"});                  // Cancel at the warning
    EXPECT_EQ(testsupport::WaitForExitCode(session, 15000), 1);  // the utility's status: cancelled
    testsupport::EndTerminalSession(&session);
    // The simulator has gone with the utility: its port is free again.
    int port = ListenOnPort80("127.0.0.192");
    EXPECT_GE(port, 0) << "the simulator still holds 127.0.0.192:80";
    if (port >= 0) {
        ::close(port);
    }
}

}  // namespace
