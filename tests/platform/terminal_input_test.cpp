/*
 * Checks the terminal front end's keyboard mapping without a terminal: hand-built window views and
 * keystrokes go into terminal::DecideActions and terminal::InputWindow, and the actions or the
 * window they return are compared. Window and Control build the views. Describe flattens an action
 * list into one string of space-ended tokens, so a whole sequence is checked with a single
 * EXPECT_EQ, and Press builds the same token for one key press. Each table case carries a name so
 * that a failure reports which keystroke went wrong.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/terminal/input.h"

namespace {

using platform::desktop::ControlView;
using platform::desktop::Key;
using platform::desktop::WindowView;
using resources::ControlKind;
using terminal::Action;
using terminal::InputKey;
using Type = Action::Type;

// Value-initialises the view so that every field not set here starts zeroed; selection alone is
// set to -1.
ControlView Control(int id, ControlKind kind, bool focused) {
    ControlView c{};
    c.id = id;
    c.kind = kind;
    c.focused = focused;
    c.selection = -1;
    return c;
}

// A window whose focus is on a control of the given kind (id 7), beside a Cancel button.
WindowView Window(bool modal, ControlKind focusedKind) {
    WindowView w{};
    w.modal = modal;
    w.visible = true;
    w.enabled = true;
    // Cancel (id 2) is focused only for a Button kind, and control 7 is focused otherwise, so
    // exactly one control holds the focus.
    w.controls = {Control(2, ControlKind::Button, focusedKind == ControlKind::Button),
                  Control(7, focusedKind, focusedKind != ControlKind::Button)};
    // With a Button kind, control 7 would be a second, unfocused button, so it is dropped and
    // Cancel stands alone with the focus; that is why the modeless Enter on Cancel case expects
    // click2.
    if (focusedKind == ControlKind::Button) {
        w.controls.pop_back();
    }
    return w;
}

// Each action becomes a token ended by a space, so an empty list gives an empty string. For
// example, a fold followed by a Tab press gives "fold press<n> ", where n is Key::Tab's integer
// value.
std::string Describe(const std::vector<Action>& actions) {
    std::string text;
    for (const Action& a : actions) {
        switch (a.type) {
            case Type::PressKey:
                text += "press" + std::to_string(static_cast<int>(a.key)) + " ";
                break;
            case Type::TypeText:
                text += "type'" + a.text + "' ";
                break;
            case Type::ClickButton:
                text += "click" + std::to_string(a.controlId) + " ";
                break;
            case Type::CloseBox:
                text += "close ";
                break;
            case Type::DismissMessageBox:
                text += "dismiss ";
                break;
            case Type::OpenList:
                text += "open" + std::to_string(a.controlId) + " ";
                break;
            case Type::CloseList:
                text += "fold ";
                break;
        }
    }
    return text;
}

// Must build exactly the PressKey token that Describe writes, since the expected strings are made
// with it.
std::string Press(Key key) {
    return "press" + std::to_string(static_cast<int>(key)) + " ";
}

TEST(TerminalInputTest, KeysBecomeDesktopActions) {
    // A message box with no controls: only its isMessageBox and modal flags decide what the keys
    // do.
    WindowView box{};
    box.isMessageBox = true;
    box.modal = true;
    struct Case {
        const char* name;
        WindowView window;
        terminal::Keystroke stroke;
        bool listOpen;
        std::string actions;
    };
    const Case cases[] = {
        // Modal dialogs: the desktop's dialog keyboard handling does the work.
        {"modal Enter",
         Window(true, ControlKind::InputField),
         {InputKey::Enter, 0},
         false,
         Press(Key::Enter)},
        {"modal Escape",
         Window(true, ControlKind::InputField),
         {InputKey::Escape, 0},
         false,
         Press(Key::Escape)},
        {"modal Tab",
         Window(true, ControlKind::Button),
         {InputKey::ShiftTab, 0},
         false,
         Press(Key::ShiftTab)},
        {"Ctrl-C is the close box",
         Window(true, ControlKind::Button),
         {InputKey::Interrupt, 0},
         false,
         "close "},
        // Modeless progress dialogs have no dialog keys of their own.
        {"modeless Escape",
         Window(false, ControlKind::Button),
         {InputKey::Escape, 0},
         false,
         "close "},
        {"modeless Enter on Cancel",
         Window(false, ControlKind::Button),
         {InputKey::Enter, 0},
         false,
         "click2 "},
        {"modeless Enter elsewhere",
         Window(false, ControlKind::TextPanel),
         {InputKey::Enter, 0},
         false,
         ""},
        {"modeless Space",
         Window(false, ControlKind::Button),
         {InputKey::Space, 0},
         false,
         Press(Key::Space)},
        // Message boxes: Enter, Space, Escape and Ctrl-C dismiss; nothing else does.
        {"box Enter", box, {InputKey::Enter, 0}, false, "dismiss "},
        {"box Escape", box, {InputKey::Escape, 0}, false, "dismiss "},
        {"box Ctrl-C", box, {InputKey::Interrupt, 0}, false, "dismiss "},
        {"box Tab", box, {InputKey::Tab, 0}, false, ""},
        {"box letter", box, {InputKey::Character, 'x'}, false, ""},
        // Typing.
        {"letter in input",
         Window(true, ControlKind::InputField),
         {InputKey::Character, 'a'},
         false,
         "type'a' "},
        {"space in password",
         Window(true, ControlKind::PasswordField),
         {InputKey::Space, 0},
         false,
         "type' ' "},
        {"digit in address",
         Window(true, ControlKind::AddressEntry),
         {InputKey::Character, '7'},
         false,
         "type'7' "},
        {"dot in address",
         Window(true, ControlKind::AddressEntry),
         {InputKey::Character, '.'},
         false,
         "type'.' "},
        {"letter in address",
         Window(true, ControlKind::AddressEntry),
         {InputKey::Character, 'x'},
         false,
         ""},
        {"letter on button",
         Window(true, ControlKind::Button),
         {InputKey::Character, 'x'},
         false,
         ""},
        {"Backspace",
         Window(true, ControlKind::AddressEntry),
         {InputKey::Backspace, 0},
         false,
         Press(Key::Backspace)},
        // Drop-down list: F4 drops it down; while down the arrows move, Enter and Escape fold.
        {"F4 on list",
         Window(true, ControlKind::DropDownList),
         {InputKey::OpenList, 0},
         false,
         "open7 "},
        {"F4 elsewhere", Window(true, ControlKind::InputField), {InputKey::OpenList, 0}, false, ""},
        {"Down on closed list",
         Window(true, ControlKind::DropDownList),
         {InputKey::Down, 0},
         false,
         Press(Key::Down)},
        {"Down in open list",
         Window(true, ControlKind::DropDownList),
         {InputKey::Down, 0},
         true,
         Press(Key::Down)},
        {"Enter folds",
         Window(true, ControlKind::DropDownList),
         {InputKey::Enter, 0},
         true,
         "fold "},
        {"Escape folds, no Cancel",
         Window(true, ControlKind::DropDownList),
         {InputKey::Escape, 0},
         true,
         "fold "},
        {"Tab folds and moves",
         Window(true, ControlKind::DropDownList),
         {InputKey::Tab, 0},
         true,
         "fold " + Press(Key::Tab)},
    };
    // listOpen tells DecideActions whether the drop-down is already down; the case name is printed
    // with any mismatch.
    for (const Case& c : cases) {
        EXPECT_EQ(Describe(terminal::DecideActions(c.window, c.stroke, c.listOpen)), c.actions)
            << c.name;
    }
}

TEST(TerminalInputTest, TheTopMessageBoxOrEnabledWindowTakesTheKeyboard) {
    WindowView waiting = Window(false, ControlKind::Button);
    // The templateId values serve here only to tell which window InputWindow returned.
    waiting.templateId = 114;
    WindowView connecting = Window(false, ControlKind::Button);
    connecting.templateId = 105;
    WindowView box{};
    box.isMessageBox = true;
    box.templateId = 0;
    WindowView disabled = Window(true, ControlKind::Button);
    disabled.enabled = false;
    disabled.templateId = 101;

    // With no windows there is no keyboard owner, so the result is nullptr rather than a window.
    EXPECT_EQ(terminal::InputWindow({}), nullptr);
    // The last window in the vector is the top one, so connecting, listed after waiting, takes the
    // keys.
    EXPECT_EQ(terminal::InputWindow({waiting, connecting})->templateId, 105);
    // A box shown earlier still holds the keyboard when a dialog of another thread comes up.
    std::vector<WindowView> windows = {waiting, box, connecting};
    EXPECT_TRUE(terminal::InputWindow(windows)->isMessageBox);
    // The top window is disabled (its thread shows a task-modal box): the next one down.
    windows = {waiting, disabled};
    EXPECT_EQ(terminal::InputWindow(windows)->templateId, 114);
    windows = {disabled};
    // With the only window disabled and no message box, nothing takes the keyboard.
    EXPECT_EQ(terminal::InputWindow(windows), nullptr);
}

}  // namespace
