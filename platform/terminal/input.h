// The terminal's keys and mouse as the desktop's input: ncurses key codes become the desktop's
// keys and typed text, and a mouse click becomes a click on what the screen shows under it.
// Every rule about what a key or click does lives in the desktop.
#pragma once

#include <optional>
#include <vector>

#include "platform/desktop/desktop.h"

namespace terminal {

// The desktop key of an ncurses key code (with keypad translation on); none for a code that
// is typed text or means nothing here. `altDownCode` is the code Alt-Down arrives as.
std::optional<platform::desktop::Key> KeyOfCode(int code, int altDownCode);
// Whether a code is a character typed as text (printable ASCII other than the space).
bool IsTypedCharacter(int code);

// A click of the first mouse button at a screen cell, on the windows as the screen of
// `screenColumns` x `screenRows` shows them.
void Click(const std::vector<platform::desktop::WindowView>& windows, int screenColumns,
           int screenRows, int row, int column);

}  // namespace terminal
