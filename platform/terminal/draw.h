// Drawing the placed windows with ncurses: frames with their title and close box, the controls'
// faces, the dropped-down list, the focus and the default button, the cursor at the caret, and
// a notice where the terminal is too small. The caller holds the screen; the windows are the
// ones the terminal shows (ShownWindows, shown_windows.h), their texts safe already.
#pragma once

#include <vector>

#include "platform/desktop/desktop.h"

namespace terminal {

struct DrawStyle {
    bool colours;  // the colour pairs below are set up; without them, attributes alone
    bool utf8;     // the terminal takes UTF-8; otherwise every non-ASCII cell shows as "?"
};

enum ColourPair : short { kDesktopPair = 1, kDialogPair = 2, kShadowPair = 3 };

void DrawScreen(const std::vector<platform::desktop::WindowView>& windows, const DrawStyle& style);

}  // namespace terminal
