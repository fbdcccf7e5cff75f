// The steps after a transfer: the wait while the device writes the image, the status request
// again, and the success dialog. The second half of the upgrade (app/upgrade_sequence.h) runs
// them in order.
#pragma once

#include <cstdint>
#include <optional>

#include "platform/dialogs.h"
#include "state/failures.h"
#include "web/request_runner.h"

// The flashing wait lasts this many ticks of 32 ms (29.984 seconds).
inline constexpr std::uint32_t kFlashWaitTicks = 937;

// Waits while the device writes the image, showing the time on the progress bar of `dialog`
// (the transfer's dialog, which stays up and answers Cancel: User Abort, the dialog gone).
std::optional<Failed> WaitForFlashing(platform::Hwnd dialog);

// The number of status requests after flashing.
inline constexpr int kQueryAttempts = 10;

// Reads the status page again from the device at `deviceAddress` (host order), from
// `localAddress`, in up to kQueryAttempts attempts at least 3.5 s apart: the first answer, or
// none with why the last attempt came to nothing, or the failure that stops the upgrade.
DeviceAnswer QueryRestartedDevice(std::uint32_t localAddress, std::uint32_t deviceAddress);

std::intptr_t SuccessDialogProc(platform::Hwnd dialog, std::uint32_t message, std::uintptr_t wParam,
                                std::intptr_t lParam);
