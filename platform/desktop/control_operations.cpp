// The control operations of the dialog logic: texts, focus, list entries and progress bars.
#include <algorithm>
#include <cstring>

#include "platform/desktop/controls.h"

namespace platform {

using desktop::state::Control;
using desktop::state::D;
using desktop::state::Edit;
using desktop::state::FindControl;
using desktop::state::Live;
namespace controls = desktop::controls;

namespace {

// The control of a kind, or null.
Control* ControlOfKind(Hwnd dialog, int controlId, ControlKind kind) {
    // Looks the control up and keeps it only when its template kind matches, so a call aimed at
    // the wrong kind of control does nothing.
    Control* c = FindControl(Live(dialog), controlId);
    return c != nullptr && c->layout->kind == kind ? c : nullptr;
}

}  // namespace

void SetControlText(Hwnd dialog, int controlId, const char* text) {
    Edit edit;
    Control* c = FindControl(Live(dialog), controlId);
    if (c == nullptr) {
        return;
    }
    // A null text is taken as empty, which clears the control.
    if (text == nullptr) {
        text = "";
    }
    // An address entry parses the text into its four fields, clamping each to 255; any other kind
    // takes the text whole, with the caret at the end.
    if (c->layout->kind == ControlKind::AddressEntry) {
        controls::AddressSetText(*c, text);
    } else {
        controls::EditSetText(*c, text);
    }
    // The window is marked changed even when the text is the same as before.
    edit.MarkChanged();
}

int GetControlText(Hwnd dialog, int controlId, char* destination, int limit) {
    if (destination == nullptr || limit <= 0) {
        return 0;
    }
    std::string text;
    {
        // The text is copied under the desktop mutex and truncated only after the lock is
        // released.
        std::lock_guard lock(D().mutex);
        if (const Control* c = FindControl(Live(dialog), controlId)) {
            if (c->layout->kind == ControlKind::AddressEntry) {
                text = controls::AddressText(*c);
            } else if (c->layout->kind == ControlKind::DropDownList) {
                // A drop-down list answers with its selected entry, or an empty text when nothing
                // is selected.
                text = c->selection >= 0 ? c->items[c->selection] : "";
            } else {
                text = c->text;
            }
        }
    }
    // Leaves room for the terminator: with limit 4 and the text "abcdef", "abc" is written and 3
    // is returned.
    int n = std::min(static_cast<int>(text.size()), limit - 1);
    std::memcpy(destination, text.data(), n);
    destination[n] = '\0';
    return n;
}

void SetControlFocus(Hwnd dialog, int controlId) {
    Edit edit;
    WindowObject* w = Live(dialog);
    if (Control* c = FindControl(w, controlId)) {
        desktop::state::Focus(edit, w, desktop::state::IndexOf(w, c), false);
    }
}

void ListAddEntry(Hwnd dialog, int controlId, const char* text) {
    Edit edit;
    if (Control* c = ControlOfKind(dialog, controlId, ControlKind::DropDownList)) {
        controls::ListAdd(*c, text != nullptr ? text : "");
        edit.MarkChanged();
    }
}

void ListSelectEntry(Hwnd dialog, int controlId, int index) {
    Edit edit;
    if (Control* c = ControlOfKind(dialog, controlId, ControlKind::DropDownList)) {
        controls::ListSelect(*c, index);
        edit.MarkChanged();
    }
}

int ListSelectedEntry(Hwnd dialog, int controlId) {
    std::lock_guard lock(D().mutex);
    const Control* c = FindControl(Live(dialog), controlId);
    // Answers -1 both for an unknown control and for no selection.
    return c != nullptr ? c->selection : -1;
}

void ProgressSetRange(Hwnd dialog, int controlId, int maximum) {
    Edit edit;
    if (Control* c = ControlOfKind(dialog, controlId, ControlKind::ProgressBar)) {
        // The range is clamped to 0..65535, and the current position is clamped into it.
        controls::ProgressSetRange(*c, maximum);
        edit.MarkChanged();
    }
}

void ProgressSetPosition(Hwnd dialog, int controlId, int position) {
    Edit edit;
    if (Control* c = ControlOfKind(dialog, controlId, ControlKind::ProgressBar)) {
        // The positions are compared after clamping, so a position beyond the range that clamps to
        // the current one counts as no change.
        const int before = c->position;
        controls::ProgressSetPosition(*c, position);
        if (c->position != before) {
            edit.MarkChanged();  // an unmoved bar shows nothing new
        }
    }
}

}  // namespace platform
