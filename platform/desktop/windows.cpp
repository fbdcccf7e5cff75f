// The windows of the desktop and their loops: dialogs built from templates, modal loops and
// modeless dialogs pumped by the thread that made them, one message queue per thread, titles
// and geometry. Handlers are never called with the lock held, since they call back in.
#include <algorithm>

#include "platform/desktop/state.h"

namespace platform {

using desktop::state::D;
using desktop::state::Edit;
using desktop::state::Live;
using desktop::state::Message;

namespace {

// Dialog units of 8-point "MS Sans Serif" (base units 6 x 13) to pixels.
int PixelsX(int units) {
    // Integer division truncates: 100 horizontal units give 150 pixels, and 100 vertical units
    // give 162.
    return units * 6 / 4;
}
int PixelsY(int units) {
    return units * 13 / 8;
}

WindowObject* CreateFromTemplate(int templateId, DialogHandler handler, bool modal) {
    const DialogTemplate* layout = FindDialogTemplate(templateId);
    // An unknown template or a missing handler gives null before any record is added.
    if (layout == nullptr || handler == nullptr) {
        return nullptr;
    }
    // The record is added under the lock but stays hidden, so no change is marked until it is
    // shown.
    Edit edit;
    D().windows.push_back(std::make_unique<WindowObject>());
    WindowObject* w = D().windows.back().get();
    w->owner = std::this_thread::get_id();
    w->templateId = templateId;
    w->layout = layout;
    w->handler = handler;
    w->modal = modal;
    w->title = layout->caption;
    w->left = PixelsX(layout->x);
    w->top = PixelsY(layout->y);
    w->width = PixelsX(layout->width) + 2 * desktop::state::kFramePixels;
    w->height =
        PixelsY(layout->height) + 2 * desktop::state::kFramePixels + desktop::state::kCaptionPixels;
    for (int i = 0; i < layout->controlCount; ++i) {
        desktop::state::Control c;
        c.layout = &layout->controls[i];
        // Address entries and progress bars start with empty text, and every other control copies
        // its template text.
        if (c.layout->kind != ControlKind::AddressEntry &&
            c.layout->kind != ControlKind::ProgressBar) {
            c.text = c.layout->text;
        }
        w->controls.push_back(std::move(c));
    }
    return w;
}

// Sends the init message on the calling thread; TRUE gives the focus to the first tab stop.
void Initialise(WindowObject* w, std::intptr_t param) {
    // The handler runs without the lock, since it may call back in. The init handler may end or
    // destroy the window, and focus is then set only if the window is still alive.
    std::intptr_t focusFirst = w->handler(w, kMessageInitDialog, 0, param);
    Edit edit;
    if (focusFirst != 0 && w->alive) {
        desktop::state::Focus(edit, w, desktop::state::FirstTabStop(w), true);
    }
}

void Show(Edit& edit, WindowObject* w) {
    w->visible = true;
    // Each show takes the next zCounter, which puts the window on top.
    w->zOrder = ++D().zCounter;
    edit.MarkChanged();
}

void Dispatch(const Message& m) {
    DialogHandler handler = nullptr;
    {
        // The lock is dropped before the handler runs. A message whose window has been destroyed
        // is dropped here.
        std::lock_guard lock(D().mutex);
        if (WindowObject* w = Live(m.target)) {
            handler = w->handler;
        }
    }
    if (handler != nullptr) {
        handler(m.target, m.message, m.wParam, m.lParam);
    }
}

}  // namespace

namespace desktop::state {

void Destroy(Edit& edit, WindowObject* w) {
    // The record stays in the list, marked dead, so Live resolves its handle to null. The window's
    // pending messages leave its owner's queue.
    w->alive = false;
    w->visible = false;
    auto& queue = D().queues[w->owner];
    queue.erase(
        std::remove_if(queue.begin(), queue.end(), [w](const Message& m) { return m.target == w; }),
        queue.end());
    edit.MarkChanged();
}

WindowObject* NewMessageBox(Edit& edit) {
    (void)edit;
    // The box starts hidden and modal, and no change is marked until MakeVisible shows it.
    D().windows.push_back(std::make_unique<WindowObject>());
    WindowObject* box = D().windows.back().get();
    box->owner = std::this_thread::get_id();
    box->isMessageBox = true;
    box->modal = true;
    return box;
}

void MakeVisible(Edit& edit, WindowObject* w) {
    Show(edit, w);
}

}  // namespace desktop::state

bool RegisterAppWindowClass(Instance, const char* className) {
    // A null or empty name is refused. Registering the same name again succeeds, since the set
    // keeps one copy.
    if (className == nullptr || *className == '\0') {
        return false;
    }
    std::lock_guard lock(D().mutex);
    D().classes.insert(className);
    return true;
}

void InitCommonControls(std::uint32_t) {}

std::intptr_t RunModalDialog(Instance, int templateId, DialogHandler handler, std::intptr_t param) {
    // −1 is returned when the template or handler is missing.
    WindowObject* w = CreateFromTemplate(templateId, handler, true);
    if (w == nullptr) {
        return -1;
    }
    Initialise(w, param);
    {
        Edit edit;
        // A dialog that was ended or destroyed during init is never shown.
        if (!w->ended && w->alive) {
            Show(edit, w);
        }
    }
    const std::thread::id me = std::this_thread::get_id();
    for (;;) {
        Message m;
        {
            Edit edit;
            auto& queue = D().queues[me];
            // The loop sleeps until the dialog ends, is destroyed, or this thread's queue holds a
            // message. It dispatches messages for any of this thread's windows, not only w's. The
            // result is read before Destroy, so it survives the window.
            D().wake.wait(edit.lock, [&] { return w->ended || !w->alive || !queue.empty(); });
            if (w->ended || !w->alive) {
                std::intptr_t result = w->result;
                if (w->alive) {
                    desktop::state::Destroy(edit, w);
                }
                return result;
            }
            // The message is taken off the queue under the lock and dispatched after the lock is
            // released.
            m = queue.front();
            queue.pop_front();
        }
        Dispatch(m);
    }
}

void EndModalDialog(Hwnd dialog, std::intptr_t result) {
    std::lock_guard lock(D().mutex);
    if (WindowObject* w = Live(dialog)) {
        // The dialog is only marked here. Its modal loop notices, destroys it on its own thread,
        // and returns the result.
        w->ended = true;
        w->result = result;
        D().wake.notify_all();
    }
}

Hwnd CreateModelessDialog(Instance, int templateId, DialogHandler handler, std::intptr_t param) {
    // The dialog stays hidden until ShowDialogWindow is called.
    WindowObject* w = CreateFromTemplate(templateId, handler, false);
    if (w != nullptr) {
        Initialise(w, param);
    }
    return w;
}

void ShowDialogWindow(Hwnd dialog) {
    Edit edit;
    // Showing a window that is already visible does not raise it.
    if (WindowObject* w = Live(dialog); w != nullptr && !w->visible) {
        Show(edit, w);
    }
}

void DestroyDialogWindow(Hwnd dialog) {
    Edit edit;
    if (WindowObject* w = Live(dialog)) {
        desktop::state::Destroy(edit, w);
    }
}

bool DispatchOneMessage(Hwnd dialog) {
    Message m;
    {
        std::lock_guard lock(D().mutex);
        // Only this thread's first message for `dialog` is taken, and messages for other windows
        // stay queued in order. The result is false when there is none.
        auto& queue = D().queues[std::this_thread::get_id()];
        auto it = std::find_if(queue.begin(), queue.end(),
                               [dialog](const Message& q) { return q.target == dialog; });
        if (it == queue.end()) {
            return false;
        }
        m = *it;
        queue.erase(it);
    }
    Dispatch(m);
    return true;
}

void SetWindowTitle(Hwnd window, const char* title) {
    Edit edit;
    if (WindowObject* w = Live(window)) {
        const char* text = title != nullptr ? title : "";
        if (w->title != text) {
            w->title = text;
            edit.MarkChanged();  // the same title again shows nothing new
        }
    }
}

void GetPrimaryScreenSize(int* width, int* height) {
    *width = desktop::kScreenWidth;
    *height = desktop::kScreenHeight;
}

bool GetWindowRectangle(Hwnd window, Rect* rect) {
    std::lock_guard lock(D().mutex);
    const WindowObject* w = Live(window);
    // A null rect gives false, just as a dead handle does.
    if (w == nullptr || rect == nullptr) {
        return false;
    }
    *rect = Rect{w->left, w->top, w->left + w->width, w->top + w->height};
    return true;
}

void MoveWindowTo(Hwnd window, int x, int y) {
    Edit edit;
    if (WindowObject* w = Live(window)) {
        w->left = x;
        w->top = y;
        // Moving a window also raises it to the top.
        w->zOrder = ++D().zCounter;
        edit.MarkChanged();
    }
}

}  // namespace platform
