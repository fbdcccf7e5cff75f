// The modal dialogs of the upgrade sequence: the warning, the confirmation, the password and the
// success report. Each runs on the calling thread until the person closes it.
#pragma once

#include <cstdint>
#include <optional>

#include "platform/dialogs.h"
#include "state/device_info.h"
#include "state/digest_state.h"

// The warning (139) titled after the product, showing `text`. False on Cancel, Escape, Enter
// (the focus and the default button are on Cancel) and the close box.
bool RunWarningDialog(platform::Instance instance, const char* productName, const char* text);

// The confirmation: 103 showing the device's identity, or 304 with the two-stage note when
// `transitionVersion` is not null; titled after the Target version. False on Cancel.
bool RunConfirmDialog(platform::Instance instance, const DeviceInfo& identity,
                      const char* targetVersion, const char* transitionVersion);

// The password dialog (104), its user name field showing "admin" and its password field empty at
// every showing: the credentials after OK (at most kMaxCredentialLength characters each), or
// nothing after Cancel.
std::optional<Credentials> RunPasswordDialog(platform::Instance instance);

// The success report (111) for the device as typed, showing the version it reports. Returns when
// it is closed.
void RunSuccessDialog(platform::Instance instance, const char* deviceText, const char* version);

// What the warning, the confirmation and the success report show, as their handlers take it: the
// creation parameter of the dialog, a pointer to the view. The password dialog's parameter is
// the Credentials that OK fills (or null). For code that makes these dialogs itself.
struct WarningView {
    const char* productName;
    const char* text;
};
struct ConfirmView {
    const DeviceInfo* identity;
    const char* targetVersion;
    const char* transitionVersion;  // null in a single-stage run
};
struct SuccessView {
    const char* deviceText;
    const char* version;
};

std::intptr_t WarningDialogProc(platform::Hwnd dialog, std::uint32_t message, std::uintptr_t wParam,
                                std::intptr_t lParam);
std::intptr_t ConfirmDialogProc(platform::Hwnd dialog, std::uint32_t message, std::uintptr_t wParam,
                                std::intptr_t lParam);
std::intptr_t PasswordDialogProc(platform::Hwnd dialog, std::uint32_t message,
                                 std::uintptr_t wParam, std::intptr_t lParam);
std::intptr_t SuccessDialogProc(platform::Hwnd dialog, std::uint32_t message, std::uintptr_t wParam,
                                std::intptr_t lParam);
