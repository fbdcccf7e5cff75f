// The records of the virtual desktop and the one lock they live under, shared by the files that
// serve the dialog operations, the input driver and the snapshots.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/desktop/desktop.h"

namespace platform {

using resources::ControlKind;
using resources::ControlTemplate;
using resources::DialogTemplate;
using resources::FindDialogTemplate;

namespace desktop::state {

struct Control {
    const ControlTemplate* layout;
    std::string text;
    int caret = 0;             // edit controls: insertion point
    bool allSelected = false;  // edit controls: the whole text is selected (focus came by keyboard)
    std::vector<std::string> items;
    int selection = -1;
    bool listOpen = false;
    int highlight = -1;  // drop-down list: the entry under the highlight while dropped down
    int rangeMax = 100;  // the progress bar's default range, as on Windows
    int position = 0;
    std::string fields[4];  // address entry: the four fields as typed
    int field = 0;          // address entry: the field the caret is in
};

}  // namespace desktop::state

struct WindowObject {
    bool alive = true;
    bool visible = false;
    bool isMessageBox = false;
    bool modal = false;
    int disabledCount = 0;  // boxes that disable this window and are still up
    int templateId = 0;
    const DialogTemplate* layout = nullptr;
    DialogHandler handler = nullptr;
    std::thread::id owner;
    std::string title;
    std::string text;  // message box text
    std::uint32_t flags = 0;
    int left = 0, top = 0, width = 0, height = 0;  // screen pixels, frame included
    std::vector<desktop::state::Control> controls;
    int focus = -1;  // index into controls
    std::uint64_t zOrder = 0;
    bool ended = false;  // EndModalDialog was called, or the message box was dismissed
    std::intptr_t result = 0;
    std::vector<WindowObject*> disabledByBox;  // message box: the windows it disabled
};

namespace desktop::state {

// A window's frame and caption bar in pixels, around its client area.
inline constexpr int kFramePixels = 3;
inline constexpr int kCaptionPixels = 19;

struct Message {
    Hwnd target;
    std::uint32_t message;
    std::uintptr_t wParam;
    std::intptr_t lParam;
};

struct Desktop {
    std::mutex mutex;
    std::condition_variable wake;     // queues, ended modal loops, dismissed boxes
    std::condition_variable changed;  // anything a snapshot would show
    std::vector<std::unique_ptr<WindowObject>> windows;
    std::map<std::thread::id, std::deque<Message>> queues;
    // Threads that sleep in WaitForDatagramOrMessage: a post to their queue writes to this
    // event descriptor, which their wait watches beside the socket.
    std::map<std::thread::id, int> queueWakes;
    std::uint64_t changeCount = 0;
    std::uint64_t zCounter = 0;
    WindowObject* active = nullptr;  // the window that takes the keyboard
    std::uint64_t keyboardSerial = 0;
    std::function<void()> observer;
    std::set<std::string> classes;
};

// Never destroyed: threads of the utility may still use it while the process ends.
Desktop& D();

// Holds the desktop lock for one edit; once released, tells the observer if anything changed.
struct Edit {
    std::unique_lock<std::mutex> lock{D().mutex};
    bool changed = false;

    void MarkChanged();
    ~Edit();
};

// The window that takes the keyboard: the top message box while one is up, else the top
// enabled window; null when there is none. Caller holds the lock.
WindowObject* FindActive();

WindowObject* Live(Hwnd window);
Control* FindControl(WindowObject* w, int id);
int IndexOf(const WindowObject* w, const Control* c);
Control* Focused(WindowObject* w);

void PostCommand(Edit& edit, WindowObject* w, int id);
// Wakes a thread sleeping in WaitForDatagramOrMessage through its event descriptor.
void WakeQueue(int eventDescriptor);

// Moves the focus, folding up a list that loses it; `byKeyboard` selects an edit control's
// whole text, as the dialog manager does.
void Focus(Edit& edit, WindowObject* w, int index, bool byKeyboard);
int FirstTabStop(const WindowObject* w);
int NextTabStop(const WindowObject* w, int step);
// Window life, served by windows.cpp: a message box record owned by the calling thread, showing
// a window on top, and destroying one (its pending messages go with it).
WindowObject* NewMessageBox(Edit& edit);
void MakeVisible(Edit& edit, WindowObject* w);
void Destroy(Edit& edit, WindowObject* w);

// The button Enter presses: the focused button, else the template's default button.
int DefaultButtonIndex(const WindowObject* w);

}  // namespace desktop::state
}  // namespace platform
