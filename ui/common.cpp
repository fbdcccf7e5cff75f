// The routines every dialog shares: the OK and Cancel ending, the upgrade title and centring.
#include "ui/common.h"

#include <cstdio>

#include "resources/ids.h"

// Any command other than OK or Cancel, such as a field's change notice, returns 0 and leaves the
// dialog open.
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
    // snprintf cuts a long name so that the title keeps at most 63 characters and its NUL.
    std::snprintf(title, sizeof title, "%s Firmware Upgrade", displayName);
    platform::SetWindowTitle(dialog, title);
}

int CenteredCoordinate(int low, int high, int screenExtent) {
    // A window spanning 100..500 on a 1024-wide screen gives (100 - 500 + 1024) >> 1 = 312,
    // leaving 312 on each side; one spanning 0..1100 gives (-76) >> 1 = -38, overhanging both
    // edges.
    return (low - high + screenExtent) >> 1;
}

void CenterWindow(platform::Hwnd window) {
    platform::Rect rect;
    // When the rectangle cannot be read the window stays where it is.
    if (!platform::GetWindowRectangle(window, &rect)) {
        return;
    }
    int width = 0;
    int height = 0;
    platform::GetPrimaryScreenSize(&width, &height);
    platform::MoveWindowTo(window, CenteredCoordinate(rect.left, rect.right, width),
                           CenteredCoordinate(rect.top, rect.bottom, height));
}
