// The desktop's windows as the terminal shows them. Every text is made safe once, here, where
// the renderer takes its snapshot (DisplayText), so that nothing laid out or drawn from it can
// carry a control byte, from the device or anywhere else:
//   - a text of several lines (text panels, labels, message box texts) line by line, its line
//     breaks kept as they were, for the layout to break there;
//   - every other text (titles, buttons, values, list entries, the address entry) as one line.
// The edit fields keep the text as typed: their caret and the clicks in them index its bytes,
// so they are made safe where they are drawn (faces.cpp).
#pragma once

#include <vector>

#include "platform/desktop/desktop.h"

namespace terminal {

platform::desktop::ControlView ShownControl(platform::desktop::ControlView control);
std::vector<platform::desktop::WindowView> ShownWindows(
    std::vector<platform::desktop::WindowView> windows);

}  // namespace terminal
