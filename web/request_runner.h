// Every request to the device: a worker thread per attempt behind the connecting dialog, with
// the password dialog and the automatic retry.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/dialogs.h"
#include "state/failures.h"
#include "web/http_exchange.h"

// How a request to the device ended: the bytes of the answer (at least 1), or 0 when there was
// none, with why when that is known; or the failure that stops the upgrade (no socket, no free
// local port, or the user's Cancel, which closes the dialog).
struct DeviceAnswer {
    std::int32_t bytes;
    std::string cause;  // why no answer came (web/device_cause.h); empty when unknown
    std::optional<Failed> failure;
};

DeviceAnswer RunDeviceRequest(platform::Instance instance, std::uint32_t localAddress,
                              std::uint16_t localBasePort, std::uint32_t deviceAddress,
                              std::uint16_t devicePort, const char* path, char* responseArea,
                              std::int32_t capacity);

// Keeps the connecting dialog up for `milliseconds` while nothing is sent, as between attempts
// at a device that is not back yet. User Abort when the user cancels.
std::optional<Failed> WaitWithConnectingDialog(platform::Instance instance,
                                               std::uint32_t milliseconds);

std::int32_t DeviceRequestWorker(void* request);  // argument: a DeviceRequest
std::intptr_t ConnectingDialogProc(platform::Hwnd dialog, std::uint32_t message,
                                   std::uintptr_t wParam, std::intptr_t lParam);
std::intptr_t PasswordDialogProc(platform::Hwnd dialog, std::uint32_t message,
                                 std::uintptr_t wParam, std::intptr_t lParam);
