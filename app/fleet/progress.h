// The progress of an unattended run on standard error. Live (a terminal that can move the
// cursor): one row per running device and a totals row, redrawn at most ten times a second over
// the last frame, each row's tail cleared and the lines left over erased one by one, never the
// screen (a terminal may keep a copy of a screen erased from its top in its scrollback, which
// would push the report lines out of it); the cursor hidden meanwhile and shown again at the
// end. Otherwise: one line per step change of each device.
#pragma once

#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include "app/fleet/protocol.h"
#include "platform/pipe.h"

namespace fleet {

// One running device as a row shows it.
struct ProgressRow {
    std::string device;  // dotted
    std::string step;    // "status", "waiting for the fetch 45/120 s", "transfer 45%", ...
    // The step without its figures ("transfer"): the rows that do not fit are counted by it.
    std::string group;
};

// The row of a device that may send the upgrade command once a TFTP port is free for it.
inline constexpr const char* kWaitingForPortText = "waiting for a TFTP port";

// The text of a step: "status", "waiting for the fetch 45/120 s", "transfer 45%", "flashing
// 12 s", "checking the version". `stage` is named when `showStage` (a two-stage run); percent,
// seconds and the wait's limit where they belong (-1: left out; a limit without the seconds:
// "waiting for the fetch (at most 120 s)").
std::string StepText(Step step, Stage stage, bool showStage, int percent, int seconds,
                     int limit = -1);

// The totals row: "3 running, 0 waiting, 2 ended (1 current, 1 failed), 11.9 s", and after a
// Ctrl-C "; interrupted" (a second one: "; cancelling").
std::string TotalsText(int running, int waiting, const std::vector<DeviceReport>& ended,
                       double seconds, int interrupts);

// Live rows on standard error only on a terminal that can move the cursor, unless --no-progress.
bool LiveRowsWanted(bool noProgress);
// Colour unless NO_COLOR is set (and not empty).
bool ColourWanted();

class Progress {
  public:
    // `out` is standard error; `live` when it is a terminal that can move the cursor and rows
    // are wanted; `colour` unless NO_COLOR is set.
    Progress(platform::PipeHandle out, bool live, bool colour);
    ~Progress();  // End()
    Progress(const Progress&) = delete;
    Progress& operator=(const Progress&) = delete;

    bool Live() const { return live_; }

    // Not live: a line when a device's step changes ("10.1.0.5: transfer"). Live: nothing (the
    // rows show it).
    void StepChanged(const std::string& device, const std::string& stepWithoutFigures);

    // Live: redraws the rows and the totals when the last draw is 100 ms old or `force`. Rows
    // that do not fit the terminal are counted on the last row, by group, the largest first.
    void Draw(const std::vector<ProgressRow>& rows, const std::string& totals, bool force);
    // Writes a report line to `out` (standard output), first taking the rows away when live so
    // that the line is not drawn over; the next Draw puts them back.
    void Print(platform::PipeHandle out, const std::string& line);
    // Takes the rows away (for a prompt); the next Draw puts them back.
    void Clear();
    // A prompt takes the rows' place: they are taken away, nothing is drawn, and the lines
    // printed meanwhile are held back (not written inside the prompt's line) until Release.
    void Hold();
    void Release();
    // Takes the rows away and shows the cursor: the terminal as it was. Idempotent.
    void End();

    // How long the next Draw may wait, in milliseconds (-1: no draw pending).
    int MsUntilDraw() const;

  private:
    void Write(const std::string& bytes);

    platform::PipeHandle out_;
    bool live_;
    bool colour_;
    bool cursorHidden_ = false;
    int drawnRows_ = 0;
    std::chrono::steady_clock::time_point lastDraw_{};
    bool held_ = false;
    std::vector<std::pair<platform::PipeHandle, std::string>> heldLines_;
};

}  // namespace fleet
