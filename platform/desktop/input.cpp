// The input driver: a person's keys and clicks applied to the windows, with every rule of the
// Windows dialog manager in one place. Modal dialogs have the dialog keys (Tab order, Enter on
// the default button, Escape as Cancel, arrows among buttons); modeless dialogs, which their
// threads pump without dialog keyboard handling, have none, so there only Space on the focused
// button, a click and the close box act. Message boxes take Enter, Space, Escape and the close
// box as OK.
#include "platform/desktop/controls.h"
#include "resources/ids.h"

namespace platform::desktop {

using state::Control;
using state::D;
using state::Edit;
using state::Focused;
using state::IndexOf;

namespace {

// The live, visible, enabled window that input may act on; null otherwise.
WindowObject* InputTarget(Hwnd window) {
    // Live gives null for a handle not in the desktop's list or for a destroyed window. The
    // further tests drop hidden windows and windows a message box still disables, so a key or
    // click aimed at them does nothing.
    WindowObject* w = state::Live(window);
    return w != nullptr && w->visible && w->disabledCount == 0 ? w : nullptr;
}

// Only a message box that has not ended is dismissed, so a second dismissal or a call on an
// ordinary dialog changes nothing. The result is always OK. notify_all wakes the ShowMessageBox
// call that waits on `wake` for `ended`.
void Dismiss(Edit& edit, WindowObject* box) {
    if (box->isMessageBox && !box->ended) {
        box->ended = true;
        box->result = kControlOk;
        D().wake.notify_all();
        edit.MarkChanged();
    }
}

// The focus moves to the button first, with byKeyboard false so no text is selected. The command
// then goes to the owner thread's queue, so the handler finds the focus already on the button.
void Press(Edit& edit, WindowObject* w, Control& button) {
    state::Focus(edit, w, IndexOf(w, &button), false);
    state::PostCommand(edit, w, button.layout->id);
}

// Left and Up go to the previous button, Right and Down to the next, round the dialog.
void MoveAmongButtons(Edit& edit, WindowObject* w, int step) {
    // At most n−1 other controls are tried, starting one step from the focus and wrapping round.
    // The double modulo keeps the index non-negative when step is −1: with n = 5, focus 0 and k =
    // 1, ((−1 % 5) + 5) % 5 = 4. When no other button exists, the focus stays put.
    int n = static_cast<int>(w->controls.size());
    for (int k = 1; k < n; ++k) {
        int i = ((w->focus + step * k) % n + n) % n;
        if (IsButton(w->controls[i].layout->kind)) {
            state::Focus(edit, w, i, true);
            return;
        }
    }
}

void TypeInto(Edit& edit, WindowObject* w, const std::string& text, bool typedAhead) {
    // Message boxes take no text, and text typed with no control focused is dropped.
    Control* c = w->isMessageBox ? nullptr : Focused(w);
    if (c == nullptr) {
        return;
    }
    // Each character goes by the focused control's kind: to an address entry, to an editable
    // control, or as a Space that presses a focused button. Other characters and other kinds are
    // ignored. typedAhead means the text was typed before the active window last changed, and then
    // a Space presses nothing.
    for (char ch : text) {
        if (c->layout->kind == ControlKind::AddressEntry) {
            controls::AddressType(*c, ch);
        } else if (IsEditable(c->layout->kind)) {
            controls::EditType(*c, ch);
        } else if (ch == ' ' && IsButton(c->layout->kind) && !typedAhead) {
            state::PostCommand(edit, w, c->layout->id);
        }
    }
    edit.MarkChanged();
}

void ApplyKey(Edit& edit, WindowObject* w, Key key) {
    // A message box ignores every key but these four, and each of the four dismisses it as OK.
    if (w->isMessageBox) {
        if (key == Key::Enter || key == Key::Space || key == Key::Escape || key == Key::CloseBox) {
            Dismiss(edit, w);
        }
        return;
    }
    Control* c = Focused(w);
    // With no focused control, kind takes LabelLeft so that the tests below still have a kind to
    // compare.
    ControlKind kind = c != nullptr ? c->layout->kind : ControlKind::LabelLeft;
    // A drop-down list gets the key first through ListKey. When ListKey reports that it used the
    // key, the dialog keys below are skipped.
    if (kind == ControlKind::DropDownList && controls::ListKey(*c, key)) {
        edit.MarkChanged();
        return;
    }
    // Only modal dialogs get Tab, Enter, Escape and arrow moves among buttons. Modeless dialogs
    // keep the close box, Space and the editing keys.
    const bool dialogKeys = w->modal;
    switch (key) {
        case Key::CloseBox:
            state::PostCommand(edit, w, kControlCancel);
            edit.MarkChanged();  // a list the close box folded up
            return;
        case Key::Tab:
        case Key::ShiftTab:
            if (dialogKeys) {
                // NextTabStop wraps in both directions and returns the current focus when no
                // control is a tab stop.
                state::Focus(edit, w, state::NextTabStop(w, key == Key::Tab ? 1 : -1), true);
            }
            edit.MarkChanged();  // a list that Tab folded up
            return;
        case Key::Enter:
            if (dialogKeys) {
                // The focused button comes first, then the template's DefaultButton, and with
                // neither the command is OK. Example: with the focus on an edit and a
                // DefaultButton at index 3, the command carries controls[3]'s id.
                int index = state::DefaultButtonIndex(w);
                state::PostCommand(edit, w,
                                   index >= 0 ? w->controls[index].layout->id : kControlOk);
            }
            return;
        case Key::Escape:
            if (dialogKeys) {
                state::PostCommand(edit, w, kControlCancel);
            }
            return;
        case Key::Space:
            // Space presses a focused button in a modeless dialog as well, and types a space into
            // an editable control.
            if (IsButton(kind)) {
                state::PostCommand(edit, w, c->layout->id);
            } else if (IsEditable(kind)) {
                controls::EditType(*c, ' ');
                edit.MarkChanged();
            }
            return;
        case Key::Left:
        case Key::Right:
        case Key::Up:
        case Key::Down:
            // Arrows on a focused button never reach the editing code below, even in a modeless
            // dialog, where they then do nothing.
            if (IsButton(kind)) {
                if (dialogKeys) {
                    MoveAmongButtons(edit, w, key == Key::Left || key == Key::Up ? -1 : 1);
                }
                return;
            }
            break;
        default:
            break;
    }
    // Keys not used above, including arrows on controls that are not buttons, go to an address
    // entry or an edit control for caret movement and editing. Other controls ignore them.
    if (kind == ControlKind::AddressEntry) {
        controls::AddressKey(*c, key);
        edit.MarkChanged();
    } else if (IsEditControl(kind)) {
        controls::EditKey(*c, key);
        edit.MarkChanged();
    }
}

// Whether a key typed for another window would press a button of `w`.
bool PressesButton(WindowObject* w, Key key) {
    // Enter, Escape and the close box count as pressing a button in any window. Space counts only
    // in a message box or when the focus is on a button.
    if (key == Key::Enter || key == Key::Escape || key == Key::CloseBox) {
        return true;
    }
    const Control* c = Focused(w);
    return key == Key::Space && (w->isMessageBox || (c != nullptr && IsButton(c->layout->kind)));
}

}  // namespace

void TypeText(Hwnd window, const std::string& text) {
    // Each entry point makes its own Edit, so the lock is held for the whole change and observers
    // hear of it once the lock is released. Text sent here is never typed ahead, so a Space
    // presses a focused button.
    Edit edit;
    if (WindowObject* w = InputTarget(window)) {
        TypeInto(edit, w, text, false);
    }
}

void PressKey(Hwnd window, Key key) {
    Edit edit;
    if (WindowObject* w = InputTarget(window)) {
        ApplyKey(edit, w, key);
    }
}

void ClickButton(Hwnd window, int controlId) {
    Edit edit;
    WindowObject* w = InputTarget(window);
    if (w == nullptr) {
        return;
    }
    // A message box has only its OK button. Any other id does nothing, and so does an id that is
    // missing from a dialog or is not a button.
    if (w->isMessageBox) {
        if (controlId == kControlOk) {
            Dismiss(edit, w);
        }
        return;
    }
    Control* c = state::FindControl(w, controlId);
    if (c != nullptr && IsButton(c->layout->kind)) {
        Press(edit, w, *c);
    }
}

void ClickControl(Hwnd window, int controlId, int position) {
    Edit edit;
    WindowObject* w = InputTarget(window);
    // A null window falls through to a null control below and returns.
    if (w != nullptr && w->isMessageBox) {
        if (controlId == kControlOk) {
            Dismiss(edit, w);
        }
        return;
    }
    Control* c = w != nullptr ? state::FindControl(w, controlId) : nullptr;
    // Controls that cannot take the focus ignore clicks.
    if (c == nullptr || !CanTakeFocus(c->layout->kind)) {
        return;
    }
    ControlKind kind = c->layout->kind;
    if (IsButton(kind)) {
        Press(edit, w, *c);
        return;
    }
    if (kind == ControlKind::DropDownList) {
        // A click on a list that is open and focused folds it up. A click on any other list
        // focuses it and opens it.
        bool wasOpen = c->listOpen && Focused(w) == c;
        state::Focus(edit, w, IndexOf(w, c), false);
        if (wasOpen) {
            controls::ListFold(*c, false);
        } else {
            controls::ListOpen(*c);
        }
        return;
    }
    // Focus puts the caret at the end of the text, and the click position then moves it, or picks
    // the address field.
    state::Focus(edit, w, IndexOf(w, c), false);
    if (kind == ControlKind::AddressEntry) {
        controls::AddressPickField(*c, position);
    } else if (IsEditControl(kind)) {
        controls::EditPlaceCaret(*c, position);
    }
}

void ChooseListEntry(Hwnd window, int controlId, int index) {
    Edit edit;
    WindowObject* w = InputTarget(window);
    Control* c = w != nullptr ? state::FindControl(w, controlId) : nullptr;
    // An index outside the list's items, or a control that is not a drop-down list, does nothing.
    if (c != nullptr && c->layout->kind == ControlKind::DropDownList && index >= 0 &&
        index < static_cast<int>(c->items.size())) {
        state::Focus(edit, w, IndexOf(w, c), false);
        controls::ListSelect(*c, index);
        controls::ListFold(*c, false);
    }
}

void CloseBox(Hwnd window) {
    // The close box travels as the CloseBox key, so it dismisses a message box and posts Cancel in
    // any other window, modal or not.
    PressKey(window, Key::CloseBox);
}

void DismissMessageBox(Hwnd box) {
    Edit edit;
    // Dismiss changes only a message box, so a dialog handle passed here has no effect.
    if (WindowObject* w = InputTarget(box)) {
        Dismiss(edit, w);
    }
}

Hwnd ActiveWindow() {
    // FindActive needs the lock held, so these readers take it themselves.
    std::lock_guard lock(D().mutex);
    return state::FindActive();
}

std::uint64_t KeyboardSerial() {
    std::lock_guard lock(D().mutex);
    // The serial rises whenever a changing Edit finds a different active window. A caller records
    // it when a key is typed and passes it back with the key.
    return D().keyboardSerial;
}

void KeyboardKey(Key key, std::uint64_t typedAt) {
    Edit edit;
    WindowObject* w = InputTarget(state::FindActive());
    // A key read under an older serial cannot press a button of the window that is now active, so
    // Enter typed for one window never confirms the one that took its place. Other keys still
    // apply.
    if (w == nullptr || (typedAt != D().keyboardSerial && PressesButton(w, key))) {
        return;
    }
    ApplyKey(edit, w, key);
}

void KeyboardText(const std::string& text, std::uint64_t typedAt) {
    Edit edit;
    if (WindowObject* w = InputTarget(state::FindActive())) {
        // Text typed ahead still edits the active window, but its Spaces press no button.
        TypeInto(edit, w, text, typedAt != D().keyboardSerial);
    }
}

}  // namespace platform::desktop
