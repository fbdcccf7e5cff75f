// The modeless progress dialogs: connecting (105), waiting for the download request (114), and
// uploading and flashing (110). The thread that opens one pumps it and destroys it; Cancel in any
// of them closes it and notes the cancel for that thread (ui/cancel.h).
#pragma once

#include <cstdint>

#include "platform/dialogs.h"

// The connecting dialog's bar runs from 0 to this.
inline constexpr int kConnectingBarMaximum = 100;
// The waiting dialog's heartbeat runs from 0 to this.
inline constexpr int kHeartbeatRange = 1000;

// "Connecting with ZEB@<the device as typed>", its bar at 0 of kConnectingBarMaximum.
platform::Hwnd OpenConnectingDialog(platform::Instance instance);
// Its handler: Cancel closes the dialog and notes the cancel.
std::intptr_t ConnectingDialogProc(platform::Hwnd dialog, std::uint32_t message,
                                   std::uintptr_t wParam, std::intptr_t lParam);

// The waiting dialog's explanation, shown the first time the dialog comes up.
extern const char* const kWaitingExplanation;

// The waiting dialog, its bar at 0 of kHeartbeatRange, with its explanation when `explain`.
platform::Hwnd OpenWaitingDialog(platform::Instance instance, bool explain);

// The uploading dialog, with the template's title and a bar of `finalBlock`.
platform::Hwnd OpenUploadingDialog(platform::Instance instance, std::uint32_t finalBlock);
// The transfer's progress: the bar at `nextBlock`, the title "Uploading <stage> Firmware to
// ZEB@<device> <bytes>/<totalBytes> Bytes".
void ShowUploadProgress(platform::Hwnd dialog, const char* stageName, std::uint32_t nextBlock,
                        std::uint32_t bytes, std::uint32_t totalBytes);
// The same dialog turned to the flashing wait: a bar of `ticks` at 0, the title "Updating
// <stage> Firmware to ZEB@<device>".
void ShowFlashingStart(platform::Hwnd dialog, const char* stageName, std::uint32_t ticks);
