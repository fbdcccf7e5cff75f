// A program run under a real terminal for end-to-end tests: a private tmux server (its own
// socket, no configuration file) with one window of a fixed size, keys sent by tmux key name,
// the screen read as text, and the program's exit code caught through a file.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace testsupport {

struct TerminalSession {
    std::string socketName;  // tmux -L name, unique to the process and session
    std::string directory;   // private temporary directory
    std::string exitFile;    // receives "EXIT=<code>" when the program ends
    bool started = false;
};

// Whether a tmux binary can be run.
bool TmuxAvailable();

// Runs `argv` in a new tmux window `columns` x `rows` with `environment` ("NAME=value" entries)
// added. False when tmux cannot start it.
bool StartTerminalSession(TerminalSession* session, const std::vector<std::string>& argv,
                          int columns, int rows, const std::vector<std::string>& environment = {});

// The screen as text, one line per row; empty once the program and the session have ended.
// With attributes, the text carries the escape sequences of its colours and video attributes.
std::string CaptureScreen(const TerminalSession& session, bool withAttributes = false);

// The terminal's scrollback followed by its screen, one line per line the program wrote: a line
// the terminal wrapped is joined again, so that its continuation never reads as a line of its
// own (where a long line wraps depends on the width and on paths in it).
std::string CaptureScrollback(const TerminalSession& session);

// Polls the screen every 50 ms until it contains `text` or `timeoutMs` has passed. The last
// screen read is left in `screen` (for the failure message).
bool WaitForScreen(const TerminalSession& session, const std::string& text, int timeoutMs,
                   std::string* screen);

// Sends keys by tmux name ("Enter", "Tab", "BTab", "Escape", "C-c") or literal text.
void SendKeys(const TerminalSession& session, const std::vector<std::string>& keys);
void SendText(const TerminalSession& session, const std::string& text);

// Makes the terminal `columns` x `rows`, as a person resizing its window would.
void ResizeTerminal(const TerminalSession& session, int columns, int rows);

// Where `text` first shows on a screen read by CaptureScreen: its row and the cell column where
// it starts (wide characters take two cells). False when it does not show.
bool FindOnScreen(const std::string& screen, const std::string& text, int* row, int* column);

// A click of the first mouse button at a cell (0-based), as a terminal reports it to a program
// that asked for mouse events: the press and the release in the X10 encoding.
void SendMouseClick(const TerminalSession& session, int row, int column);

// Where the terminal's cursor is (0-based) and whether it is shown; false when tmux cannot say.
struct CursorState {
    int row, column;
    bool visible;
};
bool ReadCursor(const TerminalSession& session, CursorState* cursor);

// Waits until the program has ended and returns its exit code; -1 when it is still running
// after `timeoutMs`.
int WaitForExitCode(const TerminalSession& session, int timeoutMs);

// After the program has ended: whether the terminal's modes (stty) are as they were before it
// started.
bool TerminalModesRestored(const TerminalSession& session);

// By keys, as a user would: Continue at the warning, then `address` and this computer's loopback
// address (the last of the local list), then Enter. `waitFor` waits until its text shows on the
// screen and reports when it does not.
void PassWarningAndAddressByKeys(const TerminalSession& session, const std::string& address,
                                 const std::function<void(const std::string&)>& waitFor);

// Kills the tmux server (and with it the program) and removes the temporary directory.
void EndTerminalSession(TerminalSession* session);

}  // namespace testsupport
