// The routines every dialog of the utility shares: the OK and Cancel ending, the upgrade title and
// centring.
#pragma once

#include <cstdint>

#include "platform/dialogs.h"

// What a modal dialog that ends on OK or Cancel returns.
inline constexpr std::intptr_t kDialogOk = 1;
inline constexpr std::intptr_t kDialogCancel = 0;

// Ends a modal dialog with kDialogOk on OK (Continue, Upgrade) and with kDialogCancel on Cancel,
// Escape and the close box. Returns 1 when the command was one of those, else 0.
std::intptr_t EndOnOkOrCancel(platform::Hwnd dialog, std::uintptr_t wParam);

// Sets the title of the warning and address dialogs: "%s Firmware Upgrade" with the name.
void SetUpgradeTitle(platform::Hwnd dialog, const char* displayName);

// Moves a window to the middle of the primary screen without resizing it.
void CenterWindow(platform::Hwnd window);
// The left (or top) coordinate that centres the span low..high on a screen `screenExtent` wide:
// (low - high + screenExtent) halved by an arithmetic shift, so it rounds toward minus infinity.
int CenteredCoordinate(int low, int high, int screenExtent);
