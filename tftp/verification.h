// After a transfer: the wait while the device writes the image, the new status request, the
// check of the version the device then reports, and the success dialog.
#pragma once

#include <cstdint>

#include "platform/dialogs.h"

// The flashing wait lasts this many ticks of 32 ms (29.984 seconds).
inline constexpr std::uint32_t kFlashWaitTicks = 937;

// Waits while the device writes the image, showing the time on the progress bar of `dialog`
// (the transfer's dialog, which stays up and answers Cancel).
void WaitForFlashing(platform::Hwnd dialog);

// Reads the status page again from the device at `deviceAddress` (host order), from
// `localAddress`, in up to 10 attempts at least 3.5 s apart. For an adapter the device must then
// report the version of the image just sent; in stage Target the success dialog follows. A
// device that never answers, and a wrong version, are reported as failures. Each ending is noted
// in the run's outcome (state/outcome.h).
void VerifyNewFirmware(std::uint32_t localAddress, std::uint32_t deviceAddress);

std::intptr_t SuccessDialogProc(platform::Hwnd dialog, std::uint32_t message, std::uintptr_t wParam,
                                std::intptr_t lParam);
