// The real utility under a real terminal (tmux): what a person at a shell sees and types.
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "platform/local_addresses.h"
#include "tests/support/terminal_session.h"

namespace {

constexpr int kTimeoutMs = 10000;
constexpr const char* kUtf8Locale = "LC_ALL=C.UTF-8";
// The left border of a dropped-down list's entries.
const std::string kListBorder = "\u2502";
constexpr const char* kWarningFirstLine = "WARNING: Forcing a firmware upgrade on your ZEB";

// Whether `label` is drawn in reverse video (the focus): the attribute sequence right before it
// carries the parameter 7.
bool Highlighted(const std::string& screenWithAttributes, const std::string& label) {
    std::size_t at = screenWithAttributes.find(label);
    if (at == std::string::npos || at == 0 || screenWithAttributes[at - 1] != 'm') {
        return false;
    }
    std::size_t start = screenWithAttributes.rfind("\033[", at);
    if (start == std::string::npos) {
        return false;
    }
    std::string parameters = screenWithAttributes.substr(start + 2, at - 1 - (start + 2));
    std::size_t from = 0;
    for (;;) {
        std::size_t end = parameters.find(';', from);
        if (parameters.substr(from, end == std::string::npos ? end : end - from) == "7") {
            return true;
        }
        if (end == std::string::npos) {
            return false;
        }
        from = end + 1;
    }
}

class TerminalEndToEndTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!testsupport::TmuxAvailable()) {
            GTEST_SKIP() << "tmux is not installed";
        }
        Start({ZEBUPGRADE_PATH});
    }
    // A UTF-8 terminal, so that line drawing reads back as the box-drawing characters.
    void Start(const std::vector<std::string>& argv, std::vector<std::string> environment = {},
               int columns = 100, int rows = 40) {
        environment.push_back(kUtf8Locale);
        ASSERT_TRUE(testsupport::StartTerminalSession(&session_, argv, columns, rows, environment));
    }
    void TearDown() override { testsupport::EndTerminalSession(&session_); }

    std::string WaitFor(const std::string& text) {
        std::string screen;
        EXPECT_TRUE(testsupport::WaitForScreen(session_, text, kTimeoutMs, &screen))
            << "waiting for \"" << text << "\" on this screen:\n"
            << screen;
        return screen;
    }

    // Waits (bounded) until `text` has left the screen.
    bool WaitUntilGone(const std::string& text) {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kTimeoutMs);
        while (testsupport::CaptureScreen(session_).find(text) != std::string::npos) {
            if (std::chrono::steady_clock::now() >= deadline) {
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return true;
    }

    bool WaitForHighlight(const std::string& label) {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kTimeoutMs);
        while (!Highlighted(testsupport::CaptureScreen(session_, true), label)) {
            if (std::chrono::steady_clock::now() >= deadline) {
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return true;
    }

    // Each run here ends with Cancel before the device is asked anything: exit status 1.
    void ExpectCleanExit() {
        EXPECT_EQ(testsupport::WaitForExitCode(session_, kTimeoutMs), 1);
        EXPECT_TRUE(testsupport::TerminalModesRestored(session_));
    }

    testsupport::TerminalSession session_;
};

TEST_F(TerminalEndToEndTest, WarningOpensOnCancelAndEnterEndsTheProgram) {
    std::string screen = WaitFor(kWarningFirstLine);
    EXPECT_NE(screen.find("Firmware Upgrade"), std::string::npos);
    // The widest line of the warning shows whole.
    EXPECT_NE(screen.find("automatically provided by your service provider without"),
              std::string::npos);
    EXPECT_NE(screen.find("< Continue >"), std::string::npos);
    // Cancel is the default button and has the focus.
    EXPECT_TRUE(WaitForHighlight("<[Cancel]>")) << testsupport::CaptureScreen(session_);
    EXPECT_FALSE(Highlighted(testsupport::CaptureScreen(session_, true), "< Continue >"));

    testsupport::SendKeys(session_, {"Enter"});
    ExpectCleanExit();
}

TEST_F(TerminalEndToEndTest, AddressDialogListsAddressesAndRejectsAnInvalidOne) {
    WaitFor(kWarningFirstLine);
    // Shift-Tab to Continue, which then is the button Enter presses.
    testsupport::SendKeys(session_, {"BTab"});
    ASSERT_TRUE(WaitForHighlight("<[Continue]>"));
    testsupport::SendKeys(session_, {"Enter"});

    std::string screen = WaitFor("Version " ZEB_DEFAULT_IMAGE_VERSION);
    EXPECT_NE(screen.find("Please enter IP address of your ZEB:"), std::string::npos);
    // The drop-down list shows the first local address; dropped down (Shift-Tab reaches it from
    // the address entry, F4 opens it) it shows them all.
    std::uint32_t addresses[8];
    int count = platform::ListLocalIPv4Addresses(addresses, 8);
    ASSERT_GT(count, 0);
    std::vector<std::string> dotted;
    for (int i = 0; i < count; ++i) {
        char text[INET_ADDRSTRLEN];
        in_addr a{};
        a.s_addr = addresses[i];
        dotted.push_back(inet_ntop(AF_INET, &a, text, sizeof text));
    }
    EXPECT_NE(screen.find("[" + dotted[0]), std::string::npos) << screen;
    testsupport::SendKeys(session_, {"BTab", "F4"});
    screen = WaitFor(kListBorder + dotted[0]);
    for (const std::string& address : dotted) {
        EXPECT_NE(screen.find(kListBorder + address), std::string::npos) << address << "\n"
                                                                         << screen;
    }
    // Escape folds the list without cancelling the dialog.
    testsupport::SendKeys(session_, {"Escape"});
    ASSERT_TRUE(WaitUntilGone(kListBorder + dotted[0]));
    EXPECT_NE(testsupport::CaptureScreen(session_).find("Version"), std::string::npos);

    // Back to the blank address entry: OK on it gives the error box, which Enter dismisses.
    testsupport::SendKeys(session_, {"Tab", "Enter"});
    screen = WaitFor("Invalid IP Address");
    EXPECT_NE(screen.find(" Error "), std::string::npos) << screen;
    EXPECT_NE(screen.find("< OK >"), std::string::npos) << screen;
    testsupport::SendKeys(session_, {"Enter"});
    ASSERT_TRUE(WaitUntilGone("Invalid IP Address"));
    EXPECT_NE(testsupport::CaptureScreen(session_).find("Version"), std::string::npos);

    testsupport::SendKeys(session_, {"Escape"});
    ExpectCleanExit();
}

// Ctrl-C is the close box of the top dialog: on the warning it cancels, and the program ends
// with the terminal as it was.
TEST_F(TerminalEndToEndTest, CtrlCClosesTheWarning) {
    WaitFor(kWarningFirstLine);
    testsupport::SendKeys(session_, {"C-c"});
    ExpectCleanExit();
}

}  // namespace

namespace {

// Arrows move among the buttons as in a Windows dialog, and the mouse clicks what it points at:
// a button, a field of the address entry (typing then goes there), the list and its entries.
TEST_F(TerminalEndToEndTest, ArrowsMoveAmongButtonsAndTheMouseClicksWhatItPointsAt) {
    WaitFor(kWarningFirstLine);
    testsupport::SendKeys(session_, {"Left"});
    ASSERT_TRUE(WaitForHighlight("<[Continue]>")) << testsupport::CaptureScreen(session_);
    testsupport::SendKeys(session_, {"Right"});
    ASSERT_TRUE(WaitForHighlight("<[Cancel]>")) << testsupport::CaptureScreen(session_);
    int row = 0;
    int column = 0;
    ASSERT_TRUE(testsupport::FindOnScreen(WaitFor("< Continue >"), "< Continue >", &row, &column));
    testsupport::SendMouseClick(session_, row, column + 3);

    std::string screen = WaitFor("Please enter IP address of your ZEB:");
    // The address entry's four fields are blank: a click on the third puts the caret there.
    ASSERT_TRUE(testsupport::FindOnScreen(screen, "   .   .   .   ", &row, &column));
    testsupport::SendMouseClick(session_, row, column + 9);
    testsupport::SendText(session_, "5");
    WaitFor("   .   .  5.   ");

    // A click on the list drops it down; a click on an entry takes it and folds the list up.
    std::string local;
    ASSERT_TRUE(testsupport::FindOnScreen(screen, " v]", &row, &column));
    testsupport::SendMouseClick(session_, row, column);
    screen = WaitFor(kListBorder + "127.0.0.1");
    ASSERT_TRUE(testsupport::FindOnScreen(screen, kListBorder + "127.0.0.1", &row, &column));
    testsupport::SendMouseClick(session_, row, column + 3);
    ASSERT_TRUE(WaitUntilGone(kListBorder + "127.0.0.1"));
    EXPECT_NE(testsupport::CaptureScreen(session_).find("[127.0.0.1 "), std::string::npos)
        << testsupport::CaptureScreen(session_);

    ASSERT_TRUE(testsupport::FindOnScreen(testsupport::CaptureScreen(session_), "< Cancel >", &row,
                                          &column));
    testsupport::SendMouseClick(session_, row, column + 2);
    ExpectCleanExit();
}

// The same dialogs, started the other ways the terminal can be set up.
class TerminalStartTest : public TerminalEndToEndTest {
  protected:
    void SetUp() override {
        if (!testsupport::TmuxAvailable()) {
            GTEST_SKIP() << "tmux is not installed";
        }
    }
};

// NO_COLOR: no colour at all, yet the focus (reverse video) and the default button still show.
TEST_F(TerminalStartTest, NoColorGivesAMonochromeScreenThatShowsFocusAndDefault) {
    Start({ZEBUPGRADE_PATH}, {"NO_COLOR=1"});
    WaitFor(kWarningFirstLine);
    ASSERT_TRUE(WaitForHighlight("<[Cancel]>"));
    testsupport::SendKeys(session_, {"Left"});
    ASSERT_TRUE(WaitForHighlight("<[Continue]>"));
    std::string screen = testsupport::CaptureScreen(session_, true);
    for (const char* colour :
         {"\033[30m", "\033[34m", "\033[37m", "\033[40m", "\033[44m", "\033[47m", ";30m", ";34m",
          ";37m", ";40m", ";44m", ";47m", "38;", "48;"}) {
        EXPECT_EQ(screen.find(colour), std::string::npos) << colour;
    }
    testsupport::SendKeys(session_, {"Escape"});
    ExpectCleanExit();
}

TEST_F(TerminalStartTest, ColoursUnlessNoColorIsSet) {
    Start({ZEBUPGRADE_PATH});
    WaitFor(kWarningFirstLine);
    ASSERT_TRUE(WaitForHighlight("<[Cancel]>"));
    EXPECT_NE(testsupport::CaptureScreen(session_, true).find("44m"), std::string::npos);
    testsupport::SendKeys(session_, {"Escape"});
    ExpectCleanExit();
}

// A terminal too small for a dialog says what size it needs; made larger, it shows the dialog.
TEST_F(TerminalStartTest, TooSmallTerminalNamesTheSizeNeededUntilItGrows) {
    Start({ZEBUPGRADE_PATH}, {}, 30, 8);
    std::string screen = WaitFor("too small");
    EXPECT_NE(screen.find("least 34 x 5."), std::string::npos) << screen;
    testsupport::ResizeTerminal(session_, 80, 24);
    WaitFor(kWarningFirstLine);
    testsupport::SendKeys(session_, {"Escape"});
    ExpectCleanExit();
}

// A TERM with no description falls back to a basic one that works.
TEST_F(TerminalStartTest, UnknownTermFallsBackToABasicTerminal) {
    Start({"env", "TERM=no-such-terminal", ZEBUPGRADE_PATH});
    WaitFor(kWarningFirstLine);
    testsupport::SendKeys(session_, {"Escape"});  // Cancel
    ExpectCleanExit();
}

// No description at all: one line says why and what to set, and the program ends at once
// with a failure status. The descriptions are hidden in a private mount namespace.
TEST_F(TerminalStartTest, TerminalThatCannotBeOpenedIsReportedAtOnce) {
    std::string hide;
    for (const char* directory :
         {"/etc/terminfo", "/lib/terminfo", "/usr/lib/terminfo", "/usr/share/terminfo"}) {
        hide += std::string("if [ -d ") + directory + " ]; then mount -t tmpfs none " + directory +
                " || exit 99; fi; ";
    }
    std::string errors = ::testing::TempDir() + "zeb-no-terminal-" + std::to_string(::getpid());
    Start({"sh", "-c",
           "unshare -m sh -c '" + hide + "exec env TERM=no-such-terminal " ZEBUPGRADE_PATH "' 2> " +
               errors});
    auto start = std::chrono::steady_clock::now();
    int status = testsupport::WaitForExitCode(session_, kTimeoutMs);
    auto elapsed = std::chrono::steady_clock::now() - start;
    std::ifstream file(errors);
    std::string message((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    std::remove(errors.c_str());
    if (status == 99 || message.find("unshare") != std::string::npos) {
        GTEST_SKIP() << "no private mount namespace here: " << message;
    }
    EXPECT_EQ(status, 1);
    EXPECT_LT(elapsed, std::chrono::seconds(2));
    EXPECT_EQ(message,
              "zebupgrade: cannot open the terminal: no terminal description for "
              "TERM=no-such-terminal nor for vt100; set TERM to a type listed by \"toe -a\"\n");
}

}  // namespace
