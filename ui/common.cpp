// The routines every dialog shares: the common error box, centring and the handler of the
// cancel-only progress dialogs.
#include "ui/common.h"

#include <cstdio>

#include "platform/process.h"
#include "resources/ids.h"
#include "state/outcome.h"

int ShowFailure(const char* message, const char* caption) {
    return platform::ShowMessageBox(nullptr, message,
                                    caption != nullptr ? caption : kFailureCaption,
                                    platform::kMessageBoxOk | platform::kMessageBoxTaskModal);
}

int ShowFailure(Failure failure) {
    gRunOutcome.FailureShown(failure);
    return ShowFailure(FailureText(failure));
}

void FailAndEndProcess(Failure failure) {
    ShowFailure(failure);
    platform::EndProcess(0);
}

std::intptr_t EndOnOkOrCancel(platform::Hwnd dialog, std::uintptr_t wParam) {
    switch (platform::CommandId(wParam)) {
        case kControlOk:
            platform::EndModalDialog(dialog, kDialogOk);
            return 1;
        case kControlCancel:
            platform::EndModalDialog(dialog, kDialogCancel);
            return 1;
        default:
            return 0;
    }
}

void SetUpgradeTitle(platform::Hwnd dialog, const char* displayName) {
    char title[64];
    std::snprintf(title, sizeof title, "%s Firmware Upgrade", displayName);
    platform::SetWindowTitle(dialog, title);
}

int CenteredCoordinate(int low, int high, int screenExtent) {
    return (low - high + screenExtent) >> 1;
}

void CenterWindow(platform::Hwnd window) {
    platform::Rect rect;
    if (!platform::GetWindowRectangle(window, &rect)) {
        return;
    }
    int width = 0;
    int height = 0;
    platform::GetPrimaryScreenSize(&width, &height);
    platform::MoveWindowTo(window, CenteredCoordinate(rect.left, rect.right, width),
                           CenteredCoordinate(rect.top, rect.bottom, height));
}

std::intptr_t CancelOnlyDialogProc(platform::Hwnd dialog, std::uint32_t message,
                                   std::uintptr_t wParam, std::intptr_t) {
    if (message == platform::kMessageInitDialog) {
        CenterWindow(dialog);
        return 1;  // the platform focuses the first tab stop, the Cancel button
    }
    if (message == platform::kMessageCommand && platform::CommandId(wParam) == kControlCancel) {
        platform::DestroyDialogWindow(dialog);
        FailAndEndProcess(Failure::UserAbort);
    }
    return 0;
}
