// The terminal renderer of the virtual desktop.
#pragma once

namespace terminal {

// Starts drawing the virtual desktop in the terminal and feeding it keys and mouse clicks, and
// registers a process end hook that restores the terminal. When standard input and output are
// not a terminal, when the terminal cannot address the cursor (TERM=dumb), or when it cannot be
// opened even with the basic description it falls back to for an unknown TERM, it writes one
// line saying why on standard error and returns false: the program must then end, since nobody
// could see its dialogs.
bool StartTerminalRenderer();

}  // namespace terminal
