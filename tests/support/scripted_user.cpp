// The scripted test user: bounded waits on the virtual desktop's snapshots, and input through
// the desktop's driver calls.
#include "tests/support/scripted_user.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <sstream>

#include "platform/process.h"
#include "tests/support/child_process.h"

namespace desktop = platform::desktop;
using desktop::WindowView;

namespace {

// Gives the word used for each control kind in timeout dumps. Kinds that share a look share a
// word, and a value outside the enumeration gives "?".
const char* KindName(resources::ControlKind kind) {
    switch (kind) {
        case resources::ControlKind::DefaultButton:
            return "default button";
        case resources::ControlKind::Button:
            return "button";
        case resources::ControlKind::TextPanel:
            return "text panel";
        case resources::ControlKind::PlainValue:
            return "value line";
        case resources::ControlKind::ValueField:
        case resources::ControlKind::CentredValueField:
            return "value field";
        case resources::ControlKind::InputField:
            return "input field";
        case resources::ControlKind::PasswordField:
            return "password field";
        case resources::ControlKind::LabelLeft:
        case resources::ControlKind::LabelRight:
        case resources::ControlKind::LabelCentred:
            return "label";
        case resources::ControlKind::Icon:
            return "icon";
        case resources::ControlKind::DropDownList:
            return "drop-down list";
        case resources::ControlKind::AddressEntry:
            return "address entry";
        case resources::ControlKind::ProgressBar:
            return "progress bar";
    }
    return "?";
}

// Lists one fresh snapshot, bottom window first. A message box takes one line with its title and
// text. A dialog takes one line plus an indented line per control, with a progress bar's position
// over its maximum and a drop-down list's entry count and selection added.
std::string DumpDesktop() {
    std::ostringstream out;
    std::vector<WindowView> windows = desktop::Snapshot();
    out << "visible windows (bottom to top): " << windows.size() << "\n";
    for (const WindowView& w : windows) {
        if (w.isMessageBox) {
            out << "  box \"" << w.title << "\" \"" << w.text << "\"\n";
            continue;
        }
        out << "  dialog " << w.templateId << " \"" << w.title << "\""
            << (w.enabled ? "" : " (disabled)") << " thread " << w.ownerThread << "\n";
        for (const auto& c : w.controls) {
            out << "    " << c.id << " " << KindName(c.kind) << " \"" << c.text << "\"";
            if (c.kind == resources::ControlKind::ProgressBar) {
                out << " " << c.position << "/" << c.rangeMax;
            }
            if (c.kind == resources::ControlKind::DropDownList) {
                out << " " << c.items.size() << " entries, selected " << c.selection;
            }
            out << (c.focused ? " [focus]" : "") << "\n";
        }
    }
    return out.str();
}

// True when no window above `index` in the bottom-to-top list has the same owner thread. For
// example, with owners [A, B, A], index 0 is covered by index 2, while index 1 is on top of B's
// windows.
bool OnTopOfItsThread(const std::vector<WindowView>& windows, std::size_t index) {
    for (std::size_t i = index + 1; i < windows.size(); ++i) {
        if (windows[i].ownerThread == windows[index].ownerThread) {
            return false;
        }
    }
    return true;
}

}  // namespace

// The dump is taken at the moment of the timeout, so it shows what was visible instead of what the
// script was waiting for.
void ScriptedUser::TimedOut(const std::string& what) {
    std::string dump = DumpDesktop();
    if (InChildProcess()) {
        TranscriptLine("TIMEOUT waiting for %s", what.c_str());
        TranscriptLine("%s", dump.c_str());
        platform::EndProcess(kExitScriptTimeout);
    }
    failed_ = true;
    ADD_FAILURE() << "TIMEOUT waiting for " << what << "\n" << dump;
}

bool ScriptedUser::WaitUntil(const std::function<bool(const std::vector<WindowView>&)>& condition,
                             const char* what) {
    // Once failed, returns false without a snapshot, so each later wait takes no time and reports
    // nothing new.
    if (failed_) {
        return false;
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs_);
    for (;;) {
        // The count is read before the snapshot, so a change made after the snapshot leaves it
        // different from `seen` and the wait below does not sleep through that change.
        std::uint64_t seen = desktop::ChangeCount();
        // The condition is tried on a fresh snapshot before the deadline check, so even a timeout
        // of 0 gets one look.
        if (condition(desktop::Snapshot())) {
            return true;
        }
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            TimedOut(what);
            return false;
        }
        // Short slices as well, so that a condition on something outside the desktop is seen.
        desktop::WaitForChange(seen, static_cast<int>(std::min<long long>(left.count(), 50)));
    }
}

WindowView ScriptedUser::WaitForWindow(
    const std::function<const WindowView*(const std::vector<WindowView>&)>& find,
    const std::string& what) {
    // The view is copied out inside the condition, because the snapshot vector it points into
    // lives only for that call.
    WindowView found{};
    WaitUntil(
        [&](const std::vector<WindowView>& windows) {
            if (const WindowView* w = find(windows)) {
                found = *w;
                return true;
            }
            return false;
        },
        what.c_str());
    // After a timeout the view is empty, and `current_` keeps the window of the last wait that
    // succeeded.
    if (found.handle != nullptr) {
        current_ = found.handle;
    }
    return found;
}

WindowView ScriptedUser::WaitForDialog(int templateId) {
    return WaitForWindow(
        [templateId](const std::vector<WindowView>& windows) -> const WindowView* {
            // Scans from the top down. It skips a disabled dialog and one with another window of
            // its own thread above it.
            for (std::size_t i = windows.size(); i-- > 0;) {
                const WindowView& w = windows[i];
                if (!w.isMessageBox && w.templateId == templateId && w.enabled &&
                    OnTopOfItsThread(windows, i)) {
                    return &w;
                }
            }
            return nullptr;
        },
        "dialog " + std::to_string(templateId));
}

WindowView ScriptedUser::WaitForMessageBox() {
    return WaitForWindow(
        [](const std::vector<WindowView>& windows) -> const WindowView* {
            // Takes the topmost message box of any thread.
            for (std::size_t i = windows.size(); i-- > 0;) {
                if (windows[i].isMessageBox) {
                    return &windows[i];
                }
            }
            return nullptr;
        },
        "a message box");
}

WindowView ScriptedUser::WaitForTitle(const std::string& substring) {
    return WaitForWindow(
        [&substring](const std::vector<WindowView>& windows) -> const WindowView* {
            // An empty substring matches every title, so the topmost visible window is taken.
            for (std::size_t i = windows.size(); i-- > 0;) {
                if (windows[i].title.find(substring) != std::string::npos) {
                    return &windows[i];
                }
            }
            return nullptr;
        },
        "a window titled \"" + substring + "\"");
}

void ScriptedUser::Type(const std::string& text) {
    // Each input call does nothing once a wait has failed, so the rest of the script acts on no
    // window.
    if (!failed_) {
        desktop::TypeText(current_, text);
    }
}

void ScriptedUser::Press(desktop::Key key) {
    if (!failed_) {
        desktop::PressKey(current_, key);
    }
}

void ScriptedUser::Click(int controlId) {
    if (!failed_) {
        desktop::ClickButton(current_, controlId);
    }
}

void ScriptedUser::Choose(int controlId, int index) {
    if (!failed_) {
        desktop::ChooseListEntry(current_, controlId, index);
    }
}

void ScriptedUser::Close() {
    if (!failed_) {
        desktop::CloseBox(current_);
    }
}

void ScriptedUser::Dismiss() {
    if (!failed_) {
        desktop::DismissMessageBox(current_);
    }
}

// Unlike the input calls, this is not gated by `failed_`; it reads `current_` either way.
std::string ScriptedUser::Text(int controlId) {
    char text[1024];
    platform::GetControlText(current_, controlId, text, sizeof text);
    return text;
}

std::string ScriptedUser::Title() {
    // Looks `current_` up in a fresh snapshot rather than keeping the title from the wait, so a
    // window renamed since then is read as it is now.
    for (const WindowView& w : desktop::Snapshot()) {
        if (w.handle == current_) {
            return w.title;
        }
    }
    return "";
}
