// Cancel in the progress dialogs.
#include "ui/cancel.h"

#include "resources/ids.h"
#include "ui/common.h"

namespace {

thread_local bool gCancelled = false;

}  // namespace

void NoteCancel() {
    gCancelled = true;
}

bool TakeCancel() {
    bool cancelled = gCancelled;
    gCancelled = false;
    return cancelled;
}

std::intptr_t CancelOnlyDialogProc(platform::Hwnd dialog, std::uint32_t message,
                                   std::uintptr_t wParam, std::intptr_t) {
    if (message == platform::kMessageInitDialog) {
        CenterWindow(dialog);
        return 1;  // the platform focuses the first tab stop, the Cancel button
    }
    if (message == platform::kMessageCommand && platform::CommandId(wParam) == kControlCancel) {
        platform::DestroyDialogWindow(dialog);
        NoteCancel();
    }
    return 0;
}
