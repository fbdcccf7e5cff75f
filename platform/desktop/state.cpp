// The desktop's records, its lock, and the focus and Tab order rules every part of it shares.
#include "platform/desktop/state.h"

namespace platform::desktop::state {

Desktop& D() {
    // The desktop is allocated on first use and never deleted. Initialising a function-local
    // static is thread-safe.
    static Desktop* desktop = new Desktop;
    return *desktop;
}

void Edit::MarkChanged() {
    // One Edit raises the change count at most once, however many changes it marks.
    if (!changed) {
        changed = true;
        ++D().changeCount;
    }
}

Edit::~Edit() {
    if (!changed) {
        return;
    }
    // The active window is worked out once for each changing Edit. When it differs from the last
    // one recorded, keyboardSerial rises, which KeyboardKey and KeyboardText compare against.
    if (WindowObject* active = FindActive(); active != D().active) {
        D().active = active;
        ++D().keyboardSerial;
    }
    // The observer is copied under the lock and called only after unlocking, so it can take the
    // lock again.
    std::function<void()> observer = D().observer;
    D().changed.notify_all();
    lock.unlock();
    if (observer) {
        observer();
    }
}

WindowObject* FindActive() {
    WindowObject* top = nullptr;
    WindowObject* topBox = nullptr;
    for (const auto& w : D().windows) {
        if (!w->alive || !w->visible) {
            continue;
        }
        // A visible message box wins over every other window, whatever their zOrder. Among the
        // rest, only enabled windows count.
        if (w->isMessageBox && (topBox == nullptr || w->zOrder > topBox->zOrder)) {
            topBox = w.get();
        }
        if (w->disabledCount == 0 && (top == nullptr || w->zOrder > top->zOrder)) {
            top = w.get();
        }
    }
    return topBox != nullptr ? topBox : top;
}

WindowObject* Live(Hwnd window) {
    for (const auto& w : D().windows) {
        if (w.get() == window) {
            return w->alive ? w.get() : nullptr;
        }
    }
    return nullptr;
}

Control* FindControl(WindowObject* w, int id) {
    if (w == nullptr) {
        return nullptr;
    }
    for (Control& c : w->controls) {
        if (c.layout->id == id) {
            return &c;
        }
    }
    return nullptr;
}

int IndexOf(const WindowObject* w, const Control* c) {
    // This is a pointer difference, so c must point into w->controls.
    return static_cast<int>(c - w->controls.data());
}

Control* Focused(WindowObject* w) {
    return w->focus >= 0 ? &w->controls[w->focus] : nullptr;
}

void PostCommand(Edit& edit, WindowObject* w, int id) {
    (void)edit;  // the caller holds the lock
    // The id is narrowed to 16 bits in wParam. notify_all wakes modal loops waiting on `wake`.
    // WakeQueue reaches a thread blocked in the socket wait once that thread has made its
    // descriptor.
    D().queues[w->owner].push_back(Message{w, kMessageCommand, static_cast<std::uint16_t>(id), 0});
    D().wake.notify_all();
    if (auto it = D().queueWakes.find(w->owner); it != D().queueWakes.end()) {
        WakeQueue(it->second);
    }
}

void Focus(Edit& edit, WindowObject* w, int index, bool byKeyboard) {
    // The list that had the focus folds up only when the focus moves to another control, so
    // refocusing the same list keeps it open.
    if (w->focus >= 0 && w->focus != index) {
        w->controls[w->focus].listOpen = false;
    }
    w->focus = index;
    if (index >= 0) {
        Control& c = w->controls[index];
        // The whole text is selected only when a non-empty edit control gets the focus by
        // keyboard. The caret always goes to the end.
        c.allSelected = byKeyboard && IsEditControl(c.layout->kind) && !c.text.empty();
        c.caret = static_cast<int>(c.text.size());
    }
    edit.MarkChanged();
}

int FirstTabStop(const WindowObject* w) {
    for (std::size_t i = 0; i < w->controls.size(); ++i) {
        if (w->controls[i].layout->tabStop) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

int NextTabStop(const WindowObject* w, int step) {
    int n = static_cast<int>(w->controls.size());
    // With no focus, step 1 starts from −1 so the search reaches index 0 first, and step −1 starts
    // from 0 so it reaches the last index first. Example: n = 4 gives index 3 first. Because k
    // reaches n, the focused control itself is tried last, and the focus is kept when nothing is a
    // tab stop.
    int start = w->focus < 0 ? (step > 0 ? -1 : 0) : w->focus;
    for (int k = 1; k <= n; ++k) {
        int i = ((start + step * k) % n + n) % n;
        if (w->controls[i].layout->tabStop) {
            return i;
        }
    }
    return w->focus;
}

int DefaultButtonIndex(const WindowObject* w) {
    // A focused button outranks the template's DefaultButton.
    if (w->focus >= 0 && IsButton(w->controls[w->focus].layout->kind)) {
        return w->focus;
    }
    for (std::size_t i = 0; i < w->controls.size(); ++i) {
        if (w->controls[i].layout->kind == ControlKind::DefaultButton) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

}  // namespace platform::desktop::state
