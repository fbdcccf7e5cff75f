// Snapshots for observers: every visible window with all a renderer draws, and the change
// count and observer through which they learn that something changed.
#include <algorithm>

#include "platform/desktop/controls.h"

namespace platform::desktop {

using state::Control;
using state::D;

namespace {

// Fields that do not apply to a control's kind read −1 or false: caret outside edit controls,
// field outside address entries, highlight while the list is closed. An address entry's text is
// rebuilt from its fields rather than taken from its text.
ControlView ViewOf(const WindowObject* w, const Control& c, int index, int defaultIndex) {
    const ControlTemplate& t = *c.layout;
    ControlView v{};
    v.id = t.id;
    v.kind = t.kind;
    v.text = t.kind == ControlKind::AddressEntry ? controls::AddressFieldsAsShown(c) : c.text;
    v.x = t.x;
    v.y = t.y;
    v.width = t.width;
    v.height = t.height;
    v.tabStop = t.tabStop;
    v.focused = w->focus == index;
    v.iconId = t.iconId;
    v.items = c.items;
    v.selection = c.selection;
    v.rangeMax = c.rangeMax;
    v.position = c.position;
    v.isDefault = index == defaultIndex;
    v.caret = IsEditControl(t.kind) ? c.caret : -1;
    v.allSelected = IsEditControl(t.kind) && c.allSelected;
    v.field = t.kind == ControlKind::AddressEntry ? c.field : -1;
    v.listOpen = c.listOpen;
    v.highlight = c.listOpen ? c.highlight : -1;
    return v;
}

WindowView ViewOf(const WindowObject* w, const WindowObject* active) {
    WindowView v{};
    v.handle = const_cast<WindowObject*>(w);
    v.templateId = w->templateId;
    v.isMessageBox = w->isMessageBox;
    v.modal = w->modal;
    v.visible = w->visible;
    v.enabled = w->disabledCount == 0;
    v.active = w == active;
    v.title = w->title;
    v.text = w->text;
    v.flags = w->flags;
    v.rect = Rect{w->left, w->top, w->left + w->width, w->top + w->height};
    v.ownerThread = std::hash<std::thread::id>{}(w->owner);
    // The default button is found once per window. It follows the focus among buttons, so a
    // renderer's default marking moves with Tab and arrows.
    int defaultIndex = state::DefaultButtonIndex(w);
    for (std::size_t i = 0; i < w->controls.size(); ++i) {
        v.controls.push_back(ViewOf(w, w->controls[i], static_cast<int>(i), defaultIndex));
    }
    return v;
}

}  // namespace

std::vector<WindowView> Snapshot() {
    std::lock_guard lock(D().mutex);
    std::vector<const WindowObject*> shown;
    for (const auto& w : D().windows) {
        if (w->alive && w->visible) {
            shown.push_back(w.get());
        }
    }
    // Ascending zOrder puts the topmost window last. zOrder rises each time a window is shown or
    // moved.
    std::sort(shown.begin(), shown.end(),
              [](const WindowObject* a, const WindowObject* b) { return a->zOrder < b->zOrder; });
    const WindowObject* active = state::FindActive();
    std::vector<WindowView> views;
    for (const WindowObject* w : shown) {
        views.push_back(ViewOf(w, active));
    }
    return views;
}

std::uint64_t ChangeCount() {
    std::lock_guard lock(D().mutex);
    return D().changeCount;
}

std::uint64_t WaitForChange(std::uint64_t seen, int timeoutMs) {
    std::unique_lock lock(D().mutex);
    // The wait returns at once when the count already differs from `seen`, and a negative timeout
    // acts as zero. The current count comes back either way, so callers compare it with `seen` to
    // tell a change from a timeout.
    D().changed.wait_for(lock, std::chrono::milliseconds(std::max(timeoutMs, 0)),
                         [seen] { return D().changeCount != seen; });
    return D().changeCount;
}

void SetChangeObserver(std::function<void()> observer) {
    std::lock_guard lock(D().mutex);
    // The observer runs from Edit's destructor after the lock is released, so it may itself call
    // Snapshot.
    D().observer = std::move(observer);
}

}  // namespace platform::desktop
