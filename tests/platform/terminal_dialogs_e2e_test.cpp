// The real program in tmux against the simulated device: the dialogs later in the upgrade, as
// a person at a terminal meets them.
#include <gtest/gtest.h>

#include <chrono>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "platform/terminal/text_cells.h"
#include "tests/support/simulated_device.h"
#include "tests/support/terminal_session.h"

namespace {

constexpr int kStepMs = 15000;
constexpr const char* kUserAbort = "Upgrade Failed: User Abort";

class TerminalDialogsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!testsupport::TmuxAvailable()) {
            GTEST_SKIP() << "tmux is not installed";
        }
    }
    void TearDown() override { testsupport::EndTerminalSession(&session_); }

    // The simulator on an address of the test's own, so that tests run side by side.
    void Start(const std::string& address, std::vector<std::string> deviceArguments,
               int columns = 100, int rows = 40) {
        address_ = address;
        deviceArguments.insert(deviceArguments.begin(), {"--address", address});
        ASSERT_TRUE(device_.Start(deviceArguments));
        ASSERT_TRUE(testsupport::StartTerminalSession(&session_, {ZEBUPGRADE_PATH}, columns, rows,
                                                      {"LC_ALL=C.UTF-8"}));
    }

    std::string WaitFor(const std::string& text, int timeoutMs = kStepMs) {
        std::string screen;
        EXPECT_TRUE(testsupport::WaitForScreen(session_, text, timeoutMs, &screen))
            << "waiting for \"" << text << "\" on this screen:\n"
            << screen << "\nsimulator log:\n"
            << device_.Log();
        return screen;
    }

    // Continue, the device's address, this computer's loopback address (the last of the list).
    void PassWarningAndAddress() {
        testsupport::PassWarningAndAddressByKeys(
            session_, address_, [this](const std::string& text) { WaitFor(text); });
    }

    // For `ms`, `shown` stays on the screen and `never` does not come.
    bool StaysFor(int ms, const std::string& shown, const std::string& never) {
        auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (std::chrono::steady_clock::now() < end) {
            std::string screen = testsupport::CaptureScreen(session_);
            if (screen.find(shown) == std::string::npos ||
                screen.find(never) != std::string::npos) {
                ADD_FAILURE() << "the screen changed:\n" << screen;
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return true;
    }

    void ExpectEnd() {
        EXPECT_NE(testsupport::WaitForExitCode(session_, kStepMs), -1);
        EXPECT_TRUE(testsupport::TerminalModesRestored(session_));
    }

    testsupport::TerminalSession session_;
    SimulatedDevice device_;
    std::string address_;
};

enum class Cancel { Space, Click, CtrlC };

struct CancelOnlyCase {
    const char* name;
    const char* address;
    std::vector<std::string> device;
    const char* title;  // of the dialog, once it is up
    Cancel cancel;
};

void PrintTo(const CancelOnlyCase& c, std::ostream* out) {
    *out << c.name;
}

class CancelOnlyDialogsTest : public TerminalDialogsTest,
                              public ::testing::WithParamInterface<CancelOnlyCase> {};

// In the connecting, waiting and uploading dialogs Tab, Enter and Escape are not dialog keys:
// the upgrade goes on. Space on the focused Cancel, a click on Cancel and Ctrl-C (the close
// box) cancel it.
TEST_P(CancelOnlyDialogsTest, TabEnterAndEscapeDoNothingWhileCancelCancels) {
    const CancelOnlyCase& c = GetParam();
    ASSERT_NO_FATAL_FAILURE(Start(c.address, c.device));
    PassWarningAndAddress();
    if (std::string(c.title).rfind("Connecting", 0) != 0) {
        WaitFor("Confirm Upgrade");
        // Enter twice: the second, typed ahead, must not answer the next dialog.
        testsupport::SendKeys(session_, {"Enter", "Enter"});
    }
    WaitFor(c.title, 45000);
    for (const char* key : {"Enter", "Escape", "Tab", "BTab"}) {
        testsupport::SendKeys(session_, {key});
    }
    ASSERT_TRUE(StaysFor(1500, c.title, kUserAbort));
    switch (c.cancel) {
        case Cancel::Space:
            testsupport::SendKeys(session_, {"Space"});
            break;
        case Cancel::Click: {
            int row = 0;
            int column = 0;
            std::string screen = testsupport::CaptureScreen(session_);
            ASSERT_TRUE(testsupport::FindOnScreen(screen, "Cancel", &row, &column)) << screen;
            testsupport::SendMouseClick(session_, row, column + 2);
            break;
        }
        case Cancel::CtrlC:
            testsupport::SendKeys(session_, {"C-c"});
            break;
    }
    WaitFor(kUserAbort);
    testsupport::SendKeys(session_, {"Enter"});
    ExpectEnd();
}

INSTANTIATE_TEST_SUITE_P(
    Dialogs, CancelOnlyDialogsTest,
    ::testing::Values(CancelOnlyCase{"connecting",
                                     "127.0.11.1",
                                     {"--fault", "stall", "--stall-ms", "30000"},
                                     "Connecting with ZEB@127.0.11.1",
                                     Cancel::Space},
                      CancelOnlyCase{"waiting",
                                     "127.0.11.2",
                                     {"--no-fetch"},
                                     "Waiting For Firmware Download Request From ZEB",
                                     Cancel::Click},
                      CancelOnlyCase{"uploading",
                                     "127.0.11.3",
                                     {},
                                     "Updating Target Firmware to ZEB@127.0.11.3",
                                     Cancel::CtrlC}),
    [](const ::testing::TestParamInfo<CancelOnlyCase>& info) { return info.param.name; });

// After Home, typing lands at the start of the field, and that is where the cursor is drawn.
TEST_F(TerminalDialogsTest, TypingLandsWhereTheCursorIsDrawn) {
    ASSERT_NO_FATAL_FAILURE(Start("127.0.11.4", {"--password", "letmein"}));
    PassWarningAndAddress();
    WaitFor("Enter Password Information");
    testsupport::SendKeys(session_, {"BTab", "End", "Left", "Left", "Home"});  // user name
    testsupport::SendText(session_, "x");
    std::string screen = WaitFor("[xadmin");
    int row = 0;
    int column = 0;
    ASSERT_TRUE(testsupport::FindOnScreen(screen, "[xadmin", &row, &column));
    testsupport::CursorState cursor{};
    ASSERT_TRUE(testsupport::ReadCursor(session_, &cursor));
    EXPECT_TRUE(cursor.visible);
    EXPECT_EQ(cursor.row, row);
    EXPECT_EQ(cursor.column, column + 2);  // after the x, before "admin"
    testsupport::SendKeys(session_, {"Right", "Right"});
    testsupport::SendText(session_, "y");
    WaitFor("[xadymin");
    ASSERT_TRUE(testsupport::ReadCursor(session_, &cursor));
    EXPECT_EQ(cursor.column, column + 5);
    testsupport::SendKeys(session_, {"Escape"});
    WaitFor(kUserAbort);
    testsupport::SendKeys(session_, {"Enter"});
    ExpectEnd();
}

// At 60 x 20 the password dialog's fields and buttons are on the screen: the user sees what
// they type and reaches OK.
TEST_F(TerminalDialogsTest, SmallTerminalStillShowsThePasswordFieldAndOk) {
    ASSERT_NO_FATAL_FAILURE(Start("127.0.11.5", {"--password", "letmein"}, 60, 20));
    PassWarningAndAddress();
    std::string screen = WaitFor("Enter Password Information");
    for (const char* shown : {"User", "Password", "[admin", "<[OK]>", "< Cancel >"}) {
        EXPECT_NE(screen.find(shown), std::string::npos) << shown << "\n" << screen;
    }
    testsupport::SendText(session_, "letmein");
    screen = WaitFor("[*******");
    int row = 0;
    int column = 0;
    ASSERT_TRUE(testsupport::FindOnScreen(screen, "[*******", &row, &column));
    testsupport::CursorState cursor{};
    ASSERT_TRUE(testsupport::ReadCursor(session_, &cursor));
    EXPECT_EQ(cursor.row, row);
    EXPECT_EQ(cursor.column, column + 8);
    testsupport::SendKeys(session_, {"Enter"});
    WaitFor("Confirm Upgrade");
    testsupport::SendKeys(session_, {"Escape"});
    WaitFor(kUserAbort);
    testsupport::SendKeys(session_, {"Enter"});
    ExpectEnd();
}

// Identity fields holding control characters, broken and valid UTF-8 are drawn as text: every
// row of the confirmation keeps its borders where they were, and each value stays on its row.
TEST_F(TerminalDialogsTest, DeviceTextLeavesEveryRowAndBorderInPlace) {
    ASSERT_NO_FATAL_FAILURE(
        Start("127.0.11.6",
              {"--serial", "SN\r\n\t1\b2", "--mac", "\x1b[2J\x1b[HMAC\x1b", "--hardware",
               "HW\xc2\x85\x9b\xff", "--product", "Caf\xc3\xa9 \xe6\xbc\xa2\xe5\xad\x97\x7f"}));
    PassWarningAndAddress();
    std::string screen = WaitFor("Confirm Upgrade");
    WaitFor("Product Name");
    screen = testsupport::CaptureScreen(session_);
    int top = 0;
    int left = 0;
    int unused = 0;
    int right = 0;
    ASSERT_TRUE(testsupport::FindOnScreen(screen, "\u250c", &top, &left)) << screen;
    ASSERT_TRUE(testsupport::FindOnScreen(screen, "\u2510", &unused, &right)) << screen;
    std::vector<std::string> lines;
    for (std::size_t start = 0, end; start < screen.size(); start = end + 1) {
        end = screen.find('\n', start);
        end = end == std::string::npos ? screen.size() : end;
        lines.push_back(screen.substr(start, end - start));
    }
    int bottom = top + 1;
    while (bottom < static_cast<int>(lines.size()) &&
           lines[bottom].find("\u2514") == std::string::npos) {
        ++bottom;
    }
    ASSERT_LT(bottom, static_cast<int>(lines.size())) << screen;
    for (int row = top + 1; row < bottom; ++row) {
        const std::string& line = lines[row];
        SCOPED_TRACE(line);
        // The cells at the box's left and right edges hold its vertical borders.
        std::size_t leftByte = terminal::ByteOfCell(line, left);
        std::size_t rightByte = terminal::ByteOfCell(line, right);
        EXPECT_EQ(line.compare(leftByte, 3, "\u2502"), 0);
        EXPECT_EQ(line.compare(rightByte, 3, "\u2502"), 0);
    }
    struct Row {
        const char* label;
        const char* value;
    };
    for (const Row& r : {Row{"Serial Number", "SN\u240d\u240a\u24091\u24082"},
                         Row{"MAC Address", "\u241b[2J\u241b[HMAC"},
                         Row{"Hardware Version", "HW\ufffd\ufffd\ufffd"},
                         Row{"Product Name", "Caf\xc3\xa9 \xe6\xbc\xa2\xe5\xad\x97\u2421"}}) {
        int labelRow = -1;
        int valueRow = -2;
        int column = 0;
        EXPECT_TRUE(testsupport::FindOnScreen(screen, r.label, &labelRow, &column));
        EXPECT_TRUE(testsupport::FindOnScreen(screen, r.value, &valueRow, &column))
            << r.value << "\n"
            << screen;
        EXPECT_EQ(labelRow, valueRow) << r.label;
    }
    testsupport::SendKeys(session_, {"Escape"});
    WaitFor(kUserAbort);
    testsupport::SendKeys(session_, {"Enter"});
    ExpectEnd();
}

}  // namespace
