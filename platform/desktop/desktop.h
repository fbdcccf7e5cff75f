// The virtual desktop: an in-process model of every open dialog and message box, serving the
// operations of platform/dialogs.h on POSIX. It owns every behaviour a user meets: the controls'
// editing, the dialog keys, the close box, the mouse. Renderers (the terminal) and the scripted
// test user read it through snapshots, which carry all a renderer draws, and feed it input
// through the calls below; the dialog logic never sees the difference. All calls are
// thread-safe.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/dialogs.h"
#include "resources/dialog_template.h"

namespace platform::desktop {

// Virtual screen in pixels; dialog units map to pixels as for an 8-point "MS Sans Serif" font.
inline constexpr int kScreenWidth = 1024;
inline constexpr int kScreenHeight = 768;

struct ControlView {
    int id;
    resources::ControlKind kind;
    // As shown: the password field's real text (renderers mask it); the address entry's four
    // fields as typed, joined by dots, blank fields empty ("10.1.." while typing, "..." blank).
    std::string text;
    int x, y, width, height;  // dialog units, from the template
    bool tabStop;
    bool focused;
    int iconId;
    std::vector<std::string> items;  // drop-down list entries
    int selection;                   // drop-down list selection, -1 for none
    int rangeMax;                    // progress bar range 0..rangeMax
    int position;                    // progress bar position
    bool isDefault;                  // the button Enter presses
    int caret;         // edit controls: insertion point, a byte index into text; else -1
    bool allSelected;  // edit controls: the whole text is selected
    int field;         // address entry: the field (0..3) the caret is in; else -1
    bool listOpen;     // drop-down list: dropped down
    int highlight;     // drop-down list: the entry highlighted while dropped down, else -1

    bool operator==(const ControlView&) const = default;
};

struct WindowView {
    Hwnd handle;
    int templateId;  // 0 for a message box
    bool isMessageBox;
    bool modal;  // a modal dialog (dialog keys apply) or a message box
    bool visible;
    bool enabled;  // false while a task-modal box of its thread is up
    bool active;   // takes the keyboard (see ActiveWindow)
    std::string title;
    std::string text;     // message box text
    std::uint32_t flags;  // message box flags
    Rect rect;            // screen rectangle in virtual pixels, frame included
    std::uint64_t ownerThread;
    std::vector<ControlView> controls;  // template order
};

// Every visible window, bottom to top (the most recently shown last).
std::vector<WindowView> Snapshot();
// Grows by one on every change a renderer or a test could see.
std::uint64_t ChangeCount();
// Waits until ChangeCount() differs from `seen` or the time is up; returns the new count.
std::uint64_t WaitForChange(std::uint64_t seen, int timeoutMs);
// Called (on the thread that made the change) after every change; keep it short.
void SetChangeObserver(std::function<void()> observer);

enum class Key {
    Tab,
    ShiftTab,
    Enter,
    Escape,
    Space,
    Backspace,
    Delete,
    Left,
    Right,
    Home,
    End,
    Up,
    Down,
    OpenList,  // Alt-Down or F4: drops a drop-down list down, or folds it up again
    CloseBox,  // the close box of the window (Ctrl-C in a terminal)
};

// Input to a given window, as a person gives it; the window's dialog handling applies (dialog
// keys only in modal dialogs). Commands are posted to the window's owning thread and take
// effect when that thread pumps its messages. A window that is disabled takes no input.
void TypeText(Hwnd window, const std::string& text);  // into the focused control
void PressKey(Hwnd window, Key key);
void ClickButton(Hwnd window, int controlId);  // also focuses it, as a mouse click does
// A mouse click on a control: focuses it; a button is pressed; a drop-down list drops down
// (or folds up); `position` places the caret of an edit control (a byte index into its text)
// or picks the address entry's field (0..3); -1 leaves the caret at the end.
void ClickControl(Hwnd window, int controlId, int position = -1);
// A click on an entry of a dropped-down list (or a choice made another way): selects it and
// folds the list up.
void ChooseListEntry(Hwnd window, int controlId, int index);
void CloseBox(Hwnd window);        // the close box: command 2 (Cancel)
void DismissMessageBox(Hwnd box);  // OK

// The keyboard of a terminal. Keys go to the active window: the top message box while one is
// up (it holds the keyboard until dismissed), else the top enabled window. KeyboardSerial()
// changes whenever another window becomes active; a key read while the serial was `typedAt`
// that would press a button (Enter, Escape, Space, the close box) of a window that became
// active since then is dropped, so keys typed ahead for one dialog never press a button of the
// next one. Text typed ahead still reaches the new window's field.
Hwnd ActiveWindow();
std::uint64_t KeyboardSerial();
void KeyboardKey(Key key, std::uint64_t typedAt);
void KeyboardText(const std::string& text, std::uint64_t typedAt);

}  // namespace platform::desktop
