// The modal dialogs of the upgrade sequence. What each shows reaches its handler as the dialog's
// creation parameter.
#include "ui/sequence_dialogs.h"

#include <cstdio>

#include "resources/ids.h"
#include "ui/common.h"

namespace {

// Shown alone in the single-stage confirmation, and as the first %s of kTwoStageNoteFormat in the
// two-stage one.
constexpr const char* kConfirmExplanation =
    "The following information was extracted\r\n"
    "from your ZEB. Please click \"Upgrade\"\r\n"
    "if you would like to proceed. If you would\r\n"
    "like to quit click \"Cancel\".";
// The note's lines are broken so that each fits the panel, which does not wrap, in the dialog
// font, with room for a version longer than x.x.xx.xxxx.
constexpr const char* kTwoStageNoteFormat =
    "%s\r\n\r\nNote: Since your current firmware version\r\nis older than %s, this\r\n"
    "upgrade procedure requires additional\r\nsteps and will be slightly longer.\r\n";

// Written into the main text at every showing of the password dialog.
constexpr const char* kPasswordExplanation =
    "This ZEB requires a password in order to be\r\nupgraded. If you do not have "
    "administrator's\r\nprivileges for this unit, please contact your\r\nService Provider or "
    "network administrator,\r\nbefore proceeding.\r\n\r\nYou must provide the ZEB "
    "administrator's\r\npassword to upgrade. If you are the administrator\r\nand forgot the "
    "password, you may perform a\r\nfactory reset by entering * * * *, option 46251#,\r\nand "
    "value 1 from a telephone connected to the\r\nunit to be upgraded.\r\n\r\n* * * * * * * * * "
    "* *  Warning  * * * * * * * * * * *\r\nAll settings will revert to default values\r\nafter "
    "factory reset!  You may not be able to\r\nreestablish service after completing this "
    "upgrade\r\nwithout first reentering service configuration\r\ninformation.";
// The fields take this many characters including the NUL.
constexpr int kCredentialLimit = kMaxCredentialLength + 1;

constexpr const char* kSuccessText =
    "Your ZEB has been successfully\r\nupgraded to the version shown\r\nbelow.";
// The longest dotted address makes a 39-character title, within these 80 bytes; a longer text as
// typed is cut by snprintf.
constexpr int kSuccessTitleSize = 80;

// Turns the creation parameter back into the view that ParameterOf made; nothing checks the type,
// so it must be the one the Run function passed.
template <typename View>
const View& ViewOf(std::intptr_t lParam) {
    return *reinterpret_cast<const View*>(lParam);
}

// The view lives in the Run function's frame; the handlers read it only during init, while that
// function is still inside RunModalDialog.
template <typename View>
std::intptr_t ParameterOf(const View& view) {
    return reinterpret_cast<std::intptr_t>(&view);
}

}  // namespace

std::intptr_t WarningDialogProc(platform::Hwnd dialog, std::uint32_t message, std::uintptr_t wParam,
                                std::intptr_t lParam) {
    if (message == platform::kMessageInitDialog) {
        const WarningView& view = ViewOf<WarningView>(lParam);
        SetUpgradeTitle(dialog, view.productName);
        platform::SetControlText(dialog, kControlWarningText, view.text);
        // Cancel keeps the focus (and is the default button): Enter stops the upgrade.
        platform::SetControlFocus(dialog, kControlCancel);
        CenterWindow(dialog);
        // Returning 0 keeps the focus set just above instead of letting the platform choose one.
        return 0;
    }
    if (message == platform::kMessageCommand) {
        // OK ends with kDialogOk, which RunWarningDialog counts as going on.
        return EndOnOkOrCancel(dialog, wParam);
    }
    return 0;
}

std::intptr_t ConfirmDialogProc(platform::Hwnd dialog, std::uint32_t message, std::uintptr_t wParam,
                                std::intptr_t lParam) {
    if (message == platform::kMessageInitDialog) {
        const ConfirmView& view = ViewOf<ConfirmView>(lParam);
        // One buffer serves the title and then the note, so the title must be set before the
        // buffer is overwritten.
        char text[512];
        std::snprintf(text, sizeof text, "Confirm Upgrade to Ver. %s", view.targetVersion);
        platform::SetWindowTitle(dialog, text);
        // A null transitionVersion is the single-stage case; RunConfirmDialog picks the template
        // by the same test, so the text and the template agree.
        if (view.transitionVersion == nullptr) {
            platform::SetControlText(dialog, kControlMainText, kConfirmExplanation);
        } else {
            // The explanation, the note and the version together are cut to 511 characters.
            std::snprintf(text, sizeof text, kTwoStageNoteFormat, kConfirmExplanation,
                          view.transitionVersion);
            platform::SetControlText(dialog, kControlMainText, text);
        }
        // identity must not be null; RunConfirmDialog takes it from a reference.
        const DeviceInfo& info = *view.identity;
        platform::SetControlText(dialog, kControlSerialNumber, info.serialNumber);
        platform::SetControlText(dialog, kControlMacAddress, info.macAddress);
        platform::SetControlText(dialog, kControlSoftwareVersion, info.softwareVersion);
        platform::SetControlText(dialog, kControlHardwareVersion, info.hardwareVersion);
        platform::SetControlText(dialog, kControlProductName, info.productName);
        CenterWindow(dialog);
        return 1;  // the dialog's default focus: the Upgrade button
    }
    if (message == platform::kMessageCommand) {
        return EndOnOkOrCancel(dialog, wParam);
    }
    return 0;
}

std::intptr_t PasswordDialogProc(platform::Hwnd dialog, std::uint32_t message,
                                 std::uintptr_t wParam, std::intptr_t lParam) {
    // The credentials that OK fills, given as the creation parameter; the dialog is modal on
    // this thread, so they are the thread's own until it closes.
    thread_local Credentials* entered = nullptr;
    if (message == platform::kMessageInitDialog) {
        // The pointer may be null; then OK fills nothing but still ends the dialog with kDialogOk.
        entered = reinterpret_cast<Credentials*>(lParam);
        platform::SetControlText(dialog, kControlMainText, kPasswordExplanation);
        platform::SetControlText(dialog, kControlUserName, "admin");
        platform::SetControlFocus(dialog, kControlPassword);
        CenterWindow(dialog);
        return 0;  // the focus stays in the password field
    }
    if (message != platform::kMessageCommand) {
        return 0;
    }
    // Read only on OK; on Cancel the Credentials stay untouched, and RunPasswordDialog discards
    // them.
    if (platform::CommandId(wParam) == kControlOk && entered != nullptr) {
        // The buffers start as empty strings, and each read is bounded by kCredentialLimit, the
        // buffer size.
        char username[kCredentialLimit] = "";
        char password[kCredentialLimit] = "";
        platform::GetControlText(dialog, kControlUserName, username, kCredentialLimit);
        platform::GetControlText(dialog, kControlPassword, password, kCredentialLimit);
        entered->user = username;
        entered->password = password;
    }
    // Reached for every command, so OK ends the dialog only after the fields have been stored.
    return EndOnOkOrCancel(dialog, wParam);
}

std::intptr_t SuccessDialogProc(platform::Hwnd dialog, std::uint32_t message, std::uintptr_t wParam,
                                std::intptr_t lParam) {
    if (message == platform::kMessageInitDialog) {
        const SuccessView& view = ViewOf<SuccessView>(lParam);
        char title[kSuccessTitleSize];
        std::snprintf(title, sizeof title, "ZEB@%s Upgrade Successful!", view.deviceText);
        platform::SetWindowTitle(dialog, title);
        platform::SetControlText(dialog, kControlMainText, kSuccessText);
        platform::SetControlText(dialog, kControlSoftwareVersion, view.version);
        CenterWindow(dialog);
        // Returning 1 lets the platform give the focus to the dialog's default control.
        return 1;
    }
    if (message == platform::kMessageCommand) {
        return EndOnOkOrCancel(dialog, wParam);
    }
    return 0;
}

// Tested against kDialogCancel, not kDialogOk: any end value other than Cancel counts as going on.
bool RunWarningDialog(platform::Instance instance, const char* productName, const char* text) {
    const WarningView view{productName, text};
    return platform::RunModalDialog(instance, kDialogWarning, WarningDialogProc,
                                    ParameterOf(view)) != kDialogCancel;
}

bool RunConfirmDialog(platform::Instance instance, const DeviceInfo& identity,
                      const char* targetVersion, const char* transitionVersion) {
    const ConfirmView view{&identity, targetVersion, transitionVersion};
    // For example, a transition version of "1.2.3" picks the two-stage template; null picks the
    // single-stage one.
    const int dialog = transitionVersion == nullptr ? kDialogConfirmSingle : kDialogConfirmTwoStage;
    return platform::RunModalDialog(instance, dialog, ConfirmDialogProc, ParameterOf(view)) !=
           kDialogCancel;
}

std::optional<Credentials> RunPasswordDialog(platform::Instance instance) {
    // Lives in this frame; the handler's thread_local pointer aims at it while the dialog runs.
    Credentials entered;
    // Unlike the warning and the confirmation, only exactly kDialogOk yields credentials; any
    // other end value gives nothing.
    if (platform::RunModalDialog(instance, kDialogPassword, PasswordDialogProc,
                                 reinterpret_cast<std::intptr_t>(&entered)) != kDialogOk) {
        return std::nullopt;
    }
    return entered;
}

void RunSuccessDialog(platform::Instance instance, const char* deviceText, const char* version) {
    const SuccessView view{deviceText, version};
    // The result is not used: OK and Cancel alike just close the report.
    platform::RunModalDialog(instance, kDialogSuccess, SuccessDialogProc, ParameterOf(view));
}
