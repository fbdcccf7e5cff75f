// Message boxes: sized to their text, centred, disabling the windows they are modal to until
// the user dismisses them.
#include <algorithm>

#include "platform/desktop/state.h"
#include "resources/ids.h"

namespace platform {

using desktop::state::D;
using desktop::state::Edit;

namespace {

constexpr int kMinimumWidth = 150;
constexpr int kButtonRoom = 64;

// One line per "\n", six pixels a character, room for the button.
void SizeToText(WindowObject* box) {
    // The width starts from the title's length and takes the longest run of characters between
    // newlines. Example: title "Hi" and text "ab\ncdef" give 2 lines and a longest run of 4, so
    // width = clamp(4·6+48 = 72, 150, screen) = 150 and height = 2·13 + 6 + 19 + 64 = 115.
    int lines = 1;
    int longest = static_cast<int>(box->title.size());
    int run = 0;
    for (char ch : box->text) {
        run = ch == '\n' ? 0 : run + 1;
        lines += ch == '\n';
        longest = std::max(longest, run);
    }
    box->width = std::clamp(longest * 6 + 48, kMinimumWidth, desktop::kScreenWidth);
    box->height = lines * 13 + 2 * desktop::state::kFramePixels + desktop::state::kCaptionPixels +
                  kButtonRoom;
    // The box is centred by integer halving of the free space.
    box->left = (desktop::kScreenWidth - box->width) / 2;
    box->top = (desktop::kScreenHeight - box->height) / 2;
}

}  // namespace

int ShowMessageBox(Hwnd owner, const char* text, const char* caption, std::uint32_t flags) {
    WindowObject* box;
    {
        Edit edit;
        box = desktop::state::NewMessageBox(edit);
        box->text = text != nullptr ? text : "";
        box->title = caption != nullptr ? caption : "Error";
        box->flags = flags;
        SizeToText(box);
        for (const auto& w : D().windows) {
            // The owner is disabled, and with the task-modal flag so is every other live window of
            // this thread. Each disabled window is recorded so that exactly those are enabled
            // again afterwards.
            bool ofThisThread = w->owner == box->owner && (flags & kMessageBoxTaskModal) != 0;
            if (w->alive && w.get() != box && (ofThisThread || w.get() == owner)) {
                ++w->disabledCount;
                box->disabledByBox.push_back(w.get());
            }
        }
        desktop::state::MakeVisible(edit, box);
    }
    Edit edit;
    // The first Edit has already ended, so observers have seen the box and the lock was released.
    // This wait retakes the lock and sleeps until the box is dismissed or destroyed.
    D().wake.wait(edit.lock, [box] { return box->ended || !box->alive; });
    for (WindowObject* w : box->disabledByBox) {
        --w->disabledCount;
    }
    int result = static_cast<int>(box->result);
    if (box->alive) {
        desktop::state::Destroy(edit, box);
    }
    // A box destroyed without being dismissed keeps result 0 and reports OK.
    return result != 0 ? result : kControlOk;
}

}  // namespace platform
