// The routines every dialog of the utility shares: the common error box, centring and the handler
// of the cancel-only progress dialogs.
#pragma once

#include <cstdint>

#include "platform/dialogs.h"
#include "state/failures.h"

inline constexpr const char* kFailureCaption = "ZEB Firwmare Upgrade Error";

// The common error box: no owner, task-modal, OK only, no icon. A null caption means
// kFailureCaption. Returns when the user dismisses it.
int ShowFailure(const char* message, const char* caption = nullptr);
// The error box with the failure's text, recorded as the run's outcome (state/outcome.h).
int ShowFailure(Failure failure);
// ShowFailure(failure), then end the process with exit code 0.
[[noreturn]] void FailAndEndProcess(Failure failure);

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

// Handler of the modeless dialogs 114 and 110: Cancel ends the process after "User Abort".
std::intptr_t CancelOnlyDialogProc(platform::Hwnd dialog, std::uint32_t message,
                                   std::uintptr_t wParam, std::intptr_t lParam);
