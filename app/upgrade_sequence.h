// The order of the whole upgrade: the first half on the main thread after start-up, from the
// warning to the upgrade request; the second half on the TFTP listener's thread, from the
// waiting dialog to the success dialog and the end of the process.
#pragma once

#include <cstdint>

#include "platform/dialogs.h"

// The warning dialog's text ("\r\n" between lines), also shown where consent is given otherwise.
extern const char* const kWarningText;

// The first half. Returns only when the run stops before the TFTP listener is started.
void RunUpgrade();

// Opens the TFTP listener and starts the second half on a thread of its own. Returns the
// listener's port; ends the run when no listener can be opened.
std::uint16_t StartSecondHalf(std::uint32_t localAddress);

// The second half, the body of the listener's thread (argument: its TftpListener). Never
// returns: it ends the process after the last stage, or a failure that stops the upgrade does.
std::int32_t RunSecondHalf(void* listener);
// The upgrade command's path (kUpgradeCommandFormat) from the local address, `port` and the
// current transfer file name.
void BuildUpgradePath(std::uint16_t port, char* path, int capacity);

std::intptr_t WarningDialogProc(platform::Hwnd dialog, std::uint32_t message, std::uintptr_t wParam,
                                std::intptr_t lParam);
std::intptr_t ConfirmDialogProc(platform::Hwnd dialog, std::uint32_t message, std::uintptr_t wParam,
                                std::intptr_t lParam);
