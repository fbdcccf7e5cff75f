// Whether the terminal can address the cursor, read from its description.
#include "platform/terminal/cursor_addressing.h"

#define NCURSES_WIDECHAR 1
#include <curses.h>

#include <cstdio>

namespace terminal {

// Read from a screen that writes to /dev/null, so that nothing reaches the terminal.
bool CanAddressCursor() {
    std::FILE* nowhere = std::fopen("/dev/null", "we");
    if (nowhere == nullptr) {
        return true;
    }
    bool can = true;
    if (SCREEN* probe = newterm(nullptr, nowhere, stdin)) {
        const char* move = tigetstr("cup");
        can = move != nullptr && move != reinterpret_cast<char*>(-1);
        endwin();
        delscreen(probe);
    }
    std::fclose(nowhere);
    return can;
}

}  // namespace terminal
