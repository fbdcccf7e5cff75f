// The progress display of an unattended run.
#include "app/fleet/progress.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "app/fleet/report.h"
#include "platform/console.h"
#include "platform/terminal/cursor_addressing.h"
#include "platform/terminal/text_cells.h"

namespace fleet {
namespace {

constexpr auto kDrawInterval = std::chrono::milliseconds(100);
constexpr const char* kHideCursor = "\x1b[?25l";
constexpr const char* kShowCursor = "\x1b[?25h";
constexpr const char* kBold = "\x1b[1m";
constexpr const char* kPlain = "\x1b[0m";
constexpr const char* kClearTail = "\x1b[K";

struct TerminalSize {
    int columns = 80;
    int rows = 24;
};

TerminalSize SizeOf(platform::PipeHandle stream) {
    TerminalSize size;
    platform::TerminalSize(stream, &size.columns, &size.rows);
    return size;
}

// "412 flashing, 300 waiting for a TFTP port" for rows[from...]: the count of each group, the
// largest first (the first seen first among equals).
std::string GroupCounts(const std::vector<ProgressRow>& rows, std::size_t from) {
    std::vector<std::pair<std::string, int>> counts;
    for (std::size_t i = from; i < rows.size(); ++i) {
        auto it = std::find_if(counts.begin(), counts.end(),
                               [&](const auto& c) { return c.first == rows[i].group; });
        if (it == counts.end()) {
            counts.push_back({rows[i].group, 1});
        } else {
            ++it->second;
        }
    }
    std::stable_sort(counts.begin(), counts.end(),
                     [](const auto& a, const auto& b) { return a.second > b.second; });
    std::string text;
    for (const auto& [group, count] : counts) {
        text += (text.empty() ? "" : ", ") + std::to_string(count) + " " + group;
    }
    return text;
}

// Up to the first of `lines` lines drawn above the cursor, at its start.
std::string Up(int lines) {
    return (lines > 0 ? "\x1b[" + std::to_string(lines) + "A" : std::string()) + "\r";
}

// Erases `lines` lines from the cursor's down, one at a time, and comes back. Never the end of
// the screen at once: a terminal may keep a copy of a whole screen erased from its top in its
// scrollback (tmux does), which would push the report lines out of it.
std::string EraseLines(int lines) {
    std::string bytes;
    for (int i = 0; i < lines; ++i) {
        bytes += i > 0 ? "\x1b[B\x1b[2K" : "\x1b[2K";
    }
    if (lines > 1) {
        bytes += "\x1b[" + std::to_string(lines - 1) + "A";
    }
    return bytes;
}

}  // namespace

std::string StepText(Step step, Stage stage, bool showStage, int percent, int seconds, int limit) {
    std::string text;
    switch (step) {
        case Step::Status:
            return "status";
        case Step::Fetch:
            text = "waiting for the fetch";
            if (limit > 0) {
                text += seconds >= 0
                            ? " " + std::to_string(seconds) + "/" + std::to_string(limit) + " s"
                            : " (at most " + std::to_string(limit) + " s)";
            }
            break;
        case Step::Transfer:
            text = percent >= 0 ? "transfer " + std::to_string(percent) + "%" : "transfer";
            break;
        case Step::Flashing:
            text = seconds >= 0 ? "flashing " + std::to_string(seconds) + " s" : "flashing";
            break;
        case Step::Verify:
            text = "checking the version";
            break;
    }
    if (showStage && stage != Stage::None) {
        text += std::string(" (") + StageName(stage) + ")";
    }
    return text;
}

std::string TotalsText(int running, int waiting, const std::vector<DeviceReport>& ended,
                       double seconds, int interrupts) {
    char elapsed[32];
    std::snprintf(elapsed, sizeof elapsed, "%.1f s", seconds);
    std::string totals = std::to_string(running) + " running, " + std::to_string(waiting) +
                         " waiting, " + std::to_string(ended.size()) + " ended";
    if (std::string counts = StatusCounts(ended); !counts.empty()) {
        totals += " (" + counts + ")";
    }
    totals += ", " + std::string(elapsed);
    if (interrupts == 1) {
        totals += "; interrupted";
    } else if (interrupts > 1) {
        totals += "; cancelling";
    }
    return totals;
}

bool LiveRowsWanted(bool noProgress) {
    return !noProgress && platform::IsTerminal(platform::StandardError()) &&
           terminal::CanAddressCursor();
}

bool ColourWanted() {
    const char* noColour = std::getenv("NO_COLOR");
    return noColour == nullptr || noColour[0] == '\0';
}

Progress::Progress(platform::PipeHandle out, bool live, bool colour)
    : out_(out), live_(live), colour_(colour) {}

Progress::~Progress() {
    End();
}

void Progress::Write(const std::string& bytes) {
    platform::WritePipe(out_, bytes);  // a terminal gone: the rest is dropped
}

void Progress::StepChanged(const std::string& device, const std::string& step) {
    if (!live_) {
        Write(device + ": " + step + "\n");
    }
}

void Progress::Draw(const std::vector<ProgressRow>& rows, const std::string& totals, bool force) {
    if (!live_ || held_) {
        return;
    }
    const auto now = std::chrono::steady_clock::now();
    if (!force && now - lastDraw_ < kDrawInterval) {
        return;
    }
    lastDraw_ = now;
    const TerminalSize size = SizeOf(out_);
    const int width = size.columns > 1 ? size.columns - 1 : 1;  // no wrap at the last column
    // The totals row and one spare row stay on screen whatever the number of devices.
    const int most = size.rows > 3 ? size.rows - 2 : 1;
    std::string frame;
    if (!cursorHidden_) {
        frame += kHideCursor;
        cursorHidden_ = true;
    }
    // Each row written over the last frame's, its tail cleared; the lines the last frame had
    // beyond this one's are erased.
    frame += Up(drawnRows_);
    int drawn = 0;
    for (std::size_t i = 0; i < rows.size() && drawn < most; ++i, ++drawn) {
        std::string text;
        if (drawn + 1 == most && rows.size() > static_cast<std::size_t>(most)) {
            text = "... and " + std::to_string(rows.size() - i) + " more: " + GroupCounts(rows, i);
        } else {
            text = terminal::Fit(rows[i].device, 16) + rows[i].step;
        }
        frame += terminal::CellSlice(text, 0, width) + kClearTail + "\n";
    }
    std::string total = terminal::CellSlice(totals, 0, width);
    frame += colour_ ? kBold + total + kPlain : total;
    frame += std::string(kClearTail) + "\n";
    const int lines = drawn + 1;
    if (drawnRows_ > lines) {
        frame += EraseLines(drawnRows_ - lines);
    }
    drawnRows_ = lines;
    Write(frame);
}

void Progress::Clear() {
    if (live_ && drawnRows_ > 0) {
        Write(Up(drawnRows_) + EraseLines(drawnRows_));
        drawnRows_ = 0;
        lastDraw_ = {};
    }
}

void Progress::Print(platform::PipeHandle out, const std::string& line) {
    if (held_) {
        heldLines_.push_back({out, line});
        return;
    }
    Clear();
    platform::WritePipe(out, line + "\n");
}

void Progress::Hold() {
    Clear();
    held_ = true;
}

void Progress::Release() {
    held_ = false;
    for (const auto& [out, line] : heldLines_) {
        Print(out, line);
    }
    heldLines_.clear();
}

void Progress::End() {
    Clear();
    if (cursorHidden_) {
        Write(kShowCursor);
        cursorHidden_ = false;
    }
}

int Progress::MsUntilDraw() const {
    if (!live_) {
        return -1;
    }
    auto left = kDrawInterval - (std::chrono::steady_clock::now() - lastDraw_);
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(left).count();
    return ms < 0 ? 0 : static_cast<int>(ms);
}

}  // namespace fleet
