/*
 * Turns ncurses input into calls on the desktop. KeyOfCode and IsTypedCharacter sort each key code
 * into a desktop key, typed text or nothing. Click lays the windows out with PlaceWindows and
 * hands whatever HitTest finds under the cell to the matching desktop call.
 */
#include "platform/terminal/input.h"

// Defined before curses.h so that its wide-character functions and types are declared.
#define NCURSES_WIDECHAR 1
#include <curses.h>

#include "platform/terminal/layout.h"

namespace terminal {

using platform::desktop::Key;

std::optional<Key> KeyOfCode(int code, int altDownCode) {
    switch (code) {
        case '\t':
            return Key::Tab;
        case KEY_BTAB:
            return Key::ShiftTab;
        case '\n':
        case '\r':
        case KEY_ENTER:
            return Key::Enter;
        case 27:
            return Key::Escape;
        case ' ':
            return Key::Space;
        case KEY_BACKSPACE:
        // 127 (DEL) and 8 (BS) are the codes terminals send for Backspace besides KEY_BACKSPACE.
        case 127:
        case 8:
            return Key::Backspace;
        case KEY_DC:
            return Key::Delete;
        case KEY_LEFT:
            return Key::Left;
        case KEY_RIGHT:
            return Key::Right;
        case KEY_HOME:
            return Key::Home;
        case KEY_END:
            return Key::End;
        case KEY_UP:
            return Key::Up;
        case KEY_DOWN:
            return Key::Down;
        case KEY_F(4):
            return Key::OpenList;
        default:
            // A zero or negative altDownCode means there is no Alt-Down code. A code listed above
            // never reaches this test.
            if (altDownCode > 0 && code == altDownCode) {
                return Key::OpenList;
            }
            return std::nullopt;
    }
}

bool IsTypedCharacter(int code) {
    // The space is left out because KeyOfCode reports it as Key::Space.
    return code > ' ' && code < 127;
}

void Click(const std::vector<platform::desktop::WindowView>& windows, int screenColumns,
           int screenRows, int row, int column) {
    namespace desktop = platform::desktop;
    // The layout is computed for the same screen size as the drawn screen, so the hit matches the
    // cells the user sees.
    Hit hit = HitTest(PlaceWindows(windows, screenColumns, screenRows), row, column);
    switch (hit.what) {
        case Hit::What::Control:
            desktop::ClickControl(hit.window, hit.controlId, hit.position);
            break;
        case Hit::What::ListEntry:
            desktop::ChooseListEntry(hit.window, hit.controlId, hit.position);
            break;
        case Hit::What::CloseBox:
            desktop::CloseBox(hit.window);
            break;
        case Hit::What::MessageBoxOk:
            desktop::DismissMessageBox(hit.window);
            break;
        case Hit::What::Nothing:
            break;
    }
}

}  // namespace terminal
