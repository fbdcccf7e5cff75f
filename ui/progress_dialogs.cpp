// The modeless progress dialogs and their titles.
#include "ui/progress_dialogs.h"

#include <cstdio>

#include "resources/ids.h"
#include "state/upgrade_state.h"
#include "ui/cancel.h"
#include "ui/common.h"

// Written into the waiting dialog's text control only when OpenWaitingDialog is called with
// `explain`; otherwise the template's own text stays.
const char* const kWaitingExplanation =
    "Firmware upload will begin when the ZEB is idle, where the ZEB will request to download the "
    "firmware from this PC using TFTP at the first available UDP port starting at port number "
    "69.\r\n\r\nIf firmware download does not start, please check that you have done the "
    "following: a) Hangup properly all the phones attached to the ZEB, b) Disable any firewall "
    "software (such as Internet Connection Firewall) on this PC, and c) Make sure that this PC "
    "and the ZEB are on the same LAN subnet; it will not work for example if this PC is behind a "
    "router while the ZEB is in front of it.";

std::intptr_t ConnectingDialogProc(platform::Hwnd dialog, std::uint32_t message,
                                   std::uintptr_t wParam, std::intptr_t) {
    if (message == platform::kMessageInitDialog) {
        char title[64];
        // The address as the person typed it, so the title matches the entry; snprintf cuts it to
        // 63 characters.
        std::snprintf(title, sizeof title, "Connecting with ZEB@%s",
                      gUpgradeState.deviceAddressText);
        platform::SetWindowTitle(dialog, title);
        CenterWindow(dialog);
        // Only the range is set here; the bar's position is left to whatever drives the
        // connection.
        platform::ProgressSetRange(dialog, kControlProgress, kConnectingBarMaximum);
        return 1;
    }
    if (message == platform::kMessageCommand && platform::CommandId(wParam) == kControlCancel) {
        // The request's worker is not waited for: the run ends, which stops it wherever it is.
        platform::DestroyDialogWindow(dialog);
        // The note belongs to this thread, so only the thread pumping this dialog sees it through
        // TakeCancel.
        NoteCancel();
    }
    return 0;
}

namespace {

// Creation parameter 0, as these handlers read nothing from it; the caller keeps the handle and
// destroys it, unless Cancel has destroyed it already.
platform::Hwnd OpenShown(platform::Instance instance, int templateId,
                         platform::DialogHandler handler) {
    platform::Hwnd dialog = platform::CreateModelessDialog(instance, templateId, handler, 0);
    platform::ShowDialogWindow(dialog);
    return dialog;
}

}  // namespace

platform::Hwnd OpenConnectingDialog(platform::Instance instance) {
    return OpenShown(instance, kDialogConnecting, ConnectingDialogProc);
}

platform::Hwnd OpenWaitingDialog(platform::Instance instance, bool explain) {
    platform::Hwnd dialog = OpenShown(instance, kDialogWaiting, CancelOnlyDialogProc);
    platform::ProgressSetRange(dialog, kControlProgress, kHeartbeatRange);
    // Position 0 starts the heartbeat from the left at every opening.
    platform::ProgressSetPosition(dialog, kControlProgress, 0);
    if (explain) {
        platform::SetControlText(dialog, kControlWaitingText, kWaitingExplanation);
    }
    return dialog;
}

platform::Hwnd OpenUploadingDialog(platform::Instance instance, std::uint32_t finalBlock) {
    platform::Hwnd dialog = OpenShown(instance, kDialogUploading, CancelOnlyDialogProc);
    // The bar counts blocks, so ShowUploadProgress must be given block numbers from 0 to
    // `finalBlock`.
    platform::ProgressSetRange(dialog, kControlProgress, static_cast<int>(finalBlock));
    return dialog;
}

void ShowUploadProgress(platform::Hwnd dialog, const char* stageName, std::uint32_t nextBlock,
                        std::uint32_t bytes, std::uint32_t totalBytes) {
    // For example, block 12 of a 40-block bar with 6144 of 20480 bytes sent puts the bar at 12 and
    // ends the title "6144/20480 Bytes"; the byte counts go through %d as int.
    platform::ProgressSetPosition(dialog, kControlProgress, static_cast<int>(nextBlock));
    char title[256];
    std::snprintf(title, sizeof title, "Uploading %s Firmware to ZEB@%s %d/%d Bytes", stageName,
                  gUpgradeState.deviceAddressText, static_cast<int>(bytes),
                  static_cast<int>(totalBytes));
    platform::SetWindowTitle(dialog, title);
}

void ShowFlashingStart(platform::Hwnd dialog, const char* stageName, std::uint32_t ticks) {
    // The range turns from blocks to ticks, and the position goes back to 0 so that the last block
    // number does not show against the new range.
    platform::ProgressSetRange(dialog, kControlProgress, static_cast<int>(ticks));
    platform::ProgressSetPosition(dialog, kControlProgress, 0);
    char title[256];
    std::snprintf(title, sizeof title, "Updating %s Firmware to ZEB@%s", stageName,
                  gUpgradeState.deviceAddressText);
    platform::SetWindowTitle(dialog, title);
}
