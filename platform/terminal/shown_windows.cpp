/*
 * Makes a copy of the desktop's windows printable for the terminal by passing every text through
 * DisplayText. Titles, buttons, values and list entries are made safe as one line. Text panels,
 * labels and message box texts are made safe line by line, so their "\n" and "\r\n" breaks stay
 * where the layout expects them. Input and password fields go through unchanged.
 */
#include "platform/terminal/shown_windows.h"

#include <string>
#include <string_view>

#include "platform/terminal/text_cells.h"

namespace terminal {
namespace {

using platform::desktop::ControlView;
using platform::desktop::WindowView;
using resources::ControlKind;

// Each line made safe, the line breaks ("\n", and a "\r" before it) kept where they were.
std::string SafeLines(std::string_view text) {
    // Empty text gives empty output; text without "\n" is one line and is returned after one pass.
    std::string out;
    out.reserve(text.size());
    for (std::size_t start = 0;;) {
        std::size_t end = text.find('\n', start);
        std::string_view line =
            text.substr(start, end == std::string_view::npos ? end : end - start);
        // The "\r" of a "\r\n" pair is taken off before DisplayText, which would not keep a
        // control byte, and put back after, so the break comes out exactly as it went in.
        const bool carriageReturn = !line.empty() && line.back() == '\r';
        if (carriageReturn) {
            line.remove_suffix(1);
        }
        out += DisplayText(line);
        if (carriageReturn) {
            out += '\r';
        }
        // The last line gets no "\n" of its own: "a\nb" gives "a", "\n", "b" and nothing more.
        if (end == std::string_view::npos) {
            return out;
        }
        out += '\n';
        start = end + 1;
    }
}

// Kinds whose text may hold several lines that the layout breaks at.
bool HasLines(ControlKind kind) {
    switch (kind) {
        case ControlKind::TextPanel:
        case ControlKind::LabelLeft:
        case ControlKind::LabelRight:
        case ControlKind::LabelCentred:
            return true;
        default:
            return false;
    }
}

}  // namespace

ControlView ShownControl(ControlView control) {
    if (control.kind == ControlKind::InputField || control.kind == ControlKind::PasswordField) {
        return control;
    }
    control.text = HasLines(control.kind) ? SafeLines(control.text) : DisplayText(control.text);
    for (std::string& item : control.items) {
        item = DisplayText(item);
    }
    return control;
}

std::vector<WindowView> ShownWindows(std::vector<WindowView> windows) {
    for (WindowView& window : windows) {
        window.title = DisplayText(window.title);
        window.text = SafeLines(window.text);
        for (ControlView& control : window.controls) {
            control = ShownControl(std::move(control));
        }
    }
    return windows;
}

}  // namespace terminal
