// The progress display of many devices, as the bytes it writes: rows and totals redrawn in
// place at most ten times a second, bold only with colour, the cursor hidden while it draws and
// shown again at the end; without a terminal, one line per step.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "app/fleet/progress.h"

namespace {

// What the display wrote to a pipe so far.
class Written {
  public:
    Written() { EXPECT_EQ(::pipe2(fds_, O_NONBLOCK), 0); }
    ~Written() {
        ::close(fds_[0]);
        ::close(fds_[1]);
    }
    int fd() const { return fds_[1]; }
    std::string Take() {
        std::string text;
        char buffer[4096];
        for (ssize_t n; (n = ::read(fds_[0], buffer, sizeof buffer)) > 0;) {
            text.append(buffer, static_cast<std::size_t>(n));
        }
        return text;
    }

  private:
    int fds_[2];
};

const std::vector<fleet::ProgressRow> kRows = {{"10.1.0.5", "transfer 45%", "transfer"},
                                               {"10.1.0.6", "flashing 12 s", "flashing"}};

// Each frame writes over the last one, row by row with its tail cleared, and erases the lines
// the last one had beyond it one by one: never the rest of the screen, which a terminal may copy
// into its scrollback when the rows fill it (tmux does), pushing the report lines out.
TEST(FleetProgress, LiveRowsAreRedrawnInPlaceAtMostTenTimesASecond) {
    Written out;
    std::string all;
    {
        fleet::Progress progress(out.fd(), true, true);
        const auto drawn = std::chrono::steady_clock::now();
        progress.Draw(kRows, "2 running", true);
        std::string first = out.Take();
        EXPECT_EQ(first,
                  "\x1b[?25l\r10.1.0.5        transfer 45%\x1b[K\n"
                  "10.1.0.6        flashing 12 s\x1b[K\n\x1b[1m2 running\x1b[0m\x1b[K\n");
        // Within 100 ms nothing more is drawn; after, the three rows are drawn over.
        progress.Draw(kRows, "2 running", false);
        if (std::chrono::steady_clock::now() - drawn < std::chrono::milliseconds(90)) {
            EXPECT_EQ(out.Take(), "");  // (a test slowed past 100 ms proves nothing here)
        }
        all += first + out.Take();
        std::this_thread::sleep_for(std::chrono::milliseconds(110));
        // Two lines where there were three: the third is erased, and the cursor comes back
        // below the two.
        progress.Draw({kRows[0]}, "1 running", false);
        std::string shrunk = out.Take();
        EXPECT_EQ(shrunk,
                  "\x1b[3A\r10.1.0.5        transfer 45%\x1b[K\n\x1b[1m1 running\x1b[0m\x1b[K\n"
                  "\x1b[2K");
        // A report line takes the rows away first, a line at a time.
        progress.Clear();
        std::string cleared = out.Take();
        EXPECT_EQ(cleared, "\x1b[2A\r\x1b[2K\x1b[B\x1b[2K\x1b[1A");
        progress.Draw(kRows, "2 running", true);
        all += shrunk + cleared + out.Take();
    }
    // The end: rows away, cursor shown.
    const std::string end = out.Take();
    EXPECT_EQ(end, "\x1b[3A\r\x1b[2K\x1b[B\x1b[2K\x1b[B\x1b[2K\x1b[2A\x1b[?25h");
    all += end;
    EXPECT_EQ(all.find("\x1b[J"), std::string::npos) << "the rest of the screen erased";
    EXPECT_EQ(all.find("\x1b[2J"), std::string::npos) << "the screen erased";
}

// More rows than the terminal has (24 rows when it cannot tell): those that do not fit are
// counted on the last row, by what they do, the most first; the totals stay.
TEST(FleetProgress, RowsThatDoNotFitAreCountedByWhatTheyDo) {
    Written out;
    fleet::Progress progress(out.fd(), true, false);
    std::vector<fleet::ProgressRow> rows;
    for (int i = 0; i < 1000; ++i) {
        const bool flashing = i % 4 != 0;
        rows.push_back({"10.1." + std::to_string(i / 250) + "." + std::to_string(i % 250),
                        flashing ? "flashing 3 s" : fleet::kWaitingForPortText,
                        flashing ? "flashing" : fleet::kWaitingForPortText});
    }
    progress.Draw(rows, "1000 running", true);
    const std::string frame = out.Take();
    std::vector<std::string> lines;
    for (std::size_t at = 0, end; (end = frame.find('\n', at)) != std::string::npos; at = end + 1) {
        lines.push_back(frame.substr(at, end - at));
    }
    ASSERT_EQ(lines.size(), 23u) << frame;
    // Each row with its tail cleared.
    EXPECT_EQ(lines[20], "10.1.0.20       waiting for a TFTP port\x1b[K");
    EXPECT_EQ(lines[21], "... and 979 more: 735 flashing, 244 waiting for a TFTP port\x1b[K");
    EXPECT_EQ(lines[22], "1000 running\x1b[K");
    progress.End();
}

TEST(FleetProgress, NoColourMeansPlainTotalsAndNoTerminalMeansLines) {
    Written out;
    {
        fleet::Progress progress(out.fd(), true, false);
        progress.Draw(kRows, "2 running", true);
        EXPECT_EQ(out.Take().find("\x1b[1m"), std::string::npos);
    }
    out.Take();
    fleet::Progress lines(out.fd(), false, true);
    lines.Draw(kRows, "2 running", true);
    lines.StepChanged("10.1.0.5", "transfer");
    lines.End();
    EXPECT_EQ(out.Take(), "10.1.0.5: transfer\n");
}

TEST(FleetProgress, StepTexts) {
    using fleet::Stage;
    using fleet::Step;
    EXPECT_EQ(fleet::StepText(Step::Status, Stage::Target, true, -1, -1), "status");
    EXPECT_EQ(fleet::StepText(Step::Fetch, Stage::Target, false, -1, -1), "waiting for the fetch");
    EXPECT_EQ(fleet::StepText(Step::Fetch, Stage::Target, false, -1, 45, 120),
              "waiting for the fetch 45/120 s");
    EXPECT_EQ(fleet::StepText(Step::Fetch, Stage::Transition, true, -1, -1, 120),
              "waiting for the fetch (at most 120 s) (Transition)");
    EXPECT_EQ(fleet::StepText(Step::Transfer, Stage::Transition, true, 45, -1),
              "transfer 45% (Transition)");
    EXPECT_EQ(fleet::StepText(Step::Flashing, Stage::Target, false, -1, 12), "flashing 12 s");
    EXPECT_EQ(fleet::StepText(Step::Verify, Stage::Target, false, -1, -1), "checking the version");
}

}  // namespace
