// The order of the whole upgrade as the user meets it, and the handlers of its own dialogs.
#include "app/upgrade_sequence.h"

#include <cstdio>
#include <cstring>
#include <optional>
#include <string>

#include "app/failure.h"
#include "app/outcome.h"
#include "app/verification.h"
#include "platform/clock.h"
#include "platform/ipv4.h"
#include "platform/local_addresses.h"
#include "platform/net.h"
#include "platform/process.h"
#include "platform/thread.h"
#include "platform/trace.h"
#include "resources/ids.h"
#include "state/upgrade_state.h"
#include "tftp/tftp_listener.h"
#include "tftp/tftp_session.h"
#include "ui/address_dialog.h"
#include "ui/common.h"
#include "web/device_contract.h"
#include "web/http_exchange.h"

const char* const kWarningText =
    "WARNING: Forcing a firmware upgrade on your ZEB\r\n"
    "without prior approval from your service provider or\r\n"
    "network administrator may cause interruption to your\r\n"
    "service.  If your ZEB is managed by a service\r\n"
    "provider who retains administrative control of the\r\n"
    "device, please contact the service provider for\r\n"
    "authorization before proceeding.  In such cases, the\r\n"
    "most current, approved for service firmware is\r\n"
    "automatically provided by your service provider without\r\n"
    "any onus on the end user to upgrade manually.";

namespace {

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

// A two-stage run looks at the stage this often while the first transfer runs.
constexpr std::uint32_t kIdleStepMs = 10;

// With no local address to choose from, take the one the system routes to the device through,
// so that the device is never told to fetch from 0.0.0.0.
void SettleLocalAddress() {
    UpgradeState& s = gUpgradeState;
    if (s.localAddress == 0) {
        s.localAddress = platform::NetworkToHost32(
            platform::LocalAddressToward(platform::HostToNetwork32(s.deviceAddress)));
        TraceWithAddresses({s.localAddress}, "+++ routed via %x\n", s.localAddress);
    }
}

// Tells the device where to fetch the image; whatever it answers, the listener keeps waiting.
void SendUpgradeRequest(std::uint16_t port) {
    char path[128];
    BuildUpgradePath(port, path, sizeof path);
    gRunOutcome.FetchRequested();
    const std::optional<Failed> failure =
        RequestDevicePage(gUpgradeState.localAddress, gUpgradeState.deviceAddress, path).failure;
    if (failure && failure->failure == Failure::BindHttpSocket) {
        gRunOutcome.FetchNotSent();  // no port, so nothing reached the device
    }
    EndOnFailure(failure);
}

// The second half, on the listener's thread, carries the upgrade to its end and ends the
// process; until then this thread sleeps without waking.
[[noreturn]] void IdleUntilTheProcessEnds() {
    platform::WaitForProcessEnd();
}

}  // namespace

std::intptr_t WarningDialogProc(platform::Hwnd dialog, std::uint32_t message, std::uintptr_t wParam,
                                std::intptr_t) {
    if (message == platform::kMessageInitDialog) {
        SetUpgradeTitle(dialog, gUpgradeState.profile.displayName);
        platform::SetControlText(dialog, kControlWarningText, kWarningText);
        // Cancel keeps the focus (and is the default button): Enter stops the upgrade.
        platform::SetControlFocus(dialog, kControlCancel);
        CenterWindow(dialog);
        return 0;
    }
    if (message == platform::kMessageCommand) {
        return EndOnOkOrCancel(dialog, wParam);
    }
    return 0;
}

void BuildUpgradePath(std::uint16_t port, char* path, int capacity) {
    std::uint32_t a = gUpgradeState.localAddress;
    std::snprintf(path, static_cast<std::size_t>(capacity), kUpgradeCommandFormat, a >> 24,
                  (a >> 16) & 0xffu, (a >> 8) & 0xffu, a & 0xffu, unsigned{port},
                  gUpgradeState.transferFileName.Get());
}

void RunUpgrade() {
    UpgradeState& s = gUpgradeState;

    // 1. Warning.
    if (platform::RunModalDialog(s.instance, kDialogWarning, WarningDialogProc, 0) ==
        kDialogCancel) {
        gRunOutcome.Cancelled("the warning");
        return;
    }

    // 2. Address.
    int addressDialog = s.profile.handset ? kDialogAddressHandset : kDialogAddressAdapter;
    if (platform::RunModalDialog(s.instance, addressDialog, AddressDialogProc, 0) ==
            kDialogCancel ||
        s.deviceAddress == 0) {
        gRunOutcome.Cancelled("the address entry");
        return;
    }

    // 3. Query.
    const DeviceAnswer status = QueryDeviceStatus(s.localAddress, s.deviceAddress);
    EndOnFailure(status.failure);
    if (status.bytes < 1) {
        ReportFailure({Failure::NoResponse, status.cause});
        return;
    }

    {
        // What the device says after flashing must come from this device.
        auto lock = LockDeviceRecords();
        s.deviceInfoBefore = s.deviceInfo;
    }

    // 4. Confirm.
    int confirmDialog = s.stage.load() == Target ? kDialogConfirmSingle : kDialogConfirmTwoStage;
    if (platform::RunModalDialog(s.instance, confirmDialog, ConfirmDialogProc, 0) ==
        kDialogCancel) {
        ReportFailure({Failure::UserAbort, {}});
        return;
    }

    // 5. Listener, started before the device is told to fetch anything.
    SettleLocalAddress();
    std::uint16_t port = StartSecondHalf(s.localAddress);

    // 6. Upgrade request.
    SendUpgradeRequest(port);

    // 7. In a two-stage build, ask for the Target image once the first transfer has ended.
    if (s.stage.load() != Target) {
        while (s.stage.load() != Target) {
            platform::SleepMilliseconds(kIdleStepMs);
        }
        MakeTransferFileName(Target);
        SendUpgradeRequest(port);
    }
    IdleUntilTheProcessEnds();
}

std::intptr_t ConfirmDialogProc(platform::Hwnd dialog, std::uint32_t message, std::uintptr_t wParam,
                                std::intptr_t) {
    const UpgradeState& s = gUpgradeState;
    if (message == platform::kMessageInitDialog) {
        char text[512];
        std::snprintf(text, sizeof text, "Confirm Upgrade to Ver. %s",
                      s.targetImage.header.Version());
        platform::SetWindowTitle(dialog, text);
        if (s.stage.load() == Target) {
            platform::SetControlText(dialog, kControlMainText, kConfirmExplanation);
        } else {
            std::snprintf(text, sizeof text, kTwoStageNoteFormat, kConfirmExplanation,
                          s.transitionImage.header.Version());
            platform::SetControlText(dialog, kControlMainText, text);
        }
        const DeviceInfo& info = s.deviceInfo;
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

std::uint16_t StartSecondHalf(std::uint32_t localAddress) {
    ListenerStart start = OpenTftpListener(localAddress);
    EndOnFailure(start.failure);
    platform::ReleaseThread(platform::StartThread(RunSecondHalf, start.listener));
    return start.listener->port;
}

std::int32_t RunSecondHalf(void* argument) {
    TftpListener& listener = *static_cast<TftpListener*>(argument);
    UpgradeState& s = gUpgradeState;
    for (bool firstStage = true;; firstStage = false) {
        // 8. The waiting dialog, until the device asks for the transfer file name.
        AcceptedRequest request{};
        EndOnFailure(WaitForReadRequest(listener, firstStage, &request));

        // 9. The transfer, in the uploading dialog.
        const TransferEnd transfer =
            ServeFirmware(listener.socket, listener.localAddress, listener.port, request.address,
                          request.port, request.name, StageImage());
        if (transfer.how == TransferEnd::How::Stopped) {
            EndWithFailure(transfer.failure);
        }

        // 10. The flashing wait, in the same dialog, whether or not every block was acknowledged.
        EndOnFailure(WaitForFlashing(transfer.dialog));
        platform::DestroyDialogWindow(transfer.dialog);

        // 11. The status request again, to the address the read request came from, in up to ten
        // spaced attempts; only the device's own page counts.
        RestartedDevice found{};
        if (transfer.how == TransferEnd::How::Complete) {
            found = QueryRestartedDevice(listener.localAddress, request.address, s.deviceAddress,
                                         s.deviceInfoBefore);
            EndOnFailure(found.answer.failure);
        }
        const DeviceAnswer& answer = found.answer;
        const char* device = s.deviceAddressText;
        const char* imageVersion = StageImage().header.Version();
        const char* deviceVersion = s.deviceInfo.softwareVersion;
        const std::int32_t stage = s.stage.load();
        if (answer.bytes > 0) {
            Trace("[%d]%s %s\n", static_cast<int>(stage), imageVersion, deviceVersion);
        }
        const bool versionAccepted =
            s.profile.handset || std::strcmp(imageVersion, deviceVersion) == 0;
        if (transfer.how == TransferEnd::How::Incomplete) {
            ReportFailure(transfer.failure);
        } else {
            switch (JudgeRestartedDevice(found, versionAccepted)) {
                case CheckEnding::NoAnswer:
                    if (!answer.cause.empty()) {
                        gRunOutcome.FailureCause(answer.cause.c_str());
                    }
                    gRunOutcome.UnansweredAfterFlashing(device, Dotted(request.address).text,
                                                        imageVersion, kQueryAttempts);
                    ReportFailure({Failure::NoResponse, {}});
                    break;
                case CheckEnding::Unverified:
                    gRunOutcome.LeftUnverified();
                    ReportFailure(
                        {UnverifiedFailure(found),
                         UnverifiedCause(found, device, s.deviceInfoBefore, imageVersion)});
                    break;
                case CheckEnding::WrongVersion: {
                    // 12. The version check, not for handsets.
                    gRunOutcome.ReadAfterFlashing(deviceVersion);
                    std::string cause = std::string("ZEB@") + device + " reports version " +
                                        deviceVersion + "; the image sent is " + imageVersion;
                    if (std::string note = OtherDeviceNote(found, device, s.deviceInfoBefore);
                        !note.empty()) {
                        cause += "; " + note;
                    }
                    ReportFailure({Failure::VersionMismatch, cause});
                    break;
                }
                case CheckEnding::Verified:
                    // 13. The device reports the new version: in the last stage, the success
                    // dialog.
                    gRunOutcome.DeviceReported(device, deviceVersion, imageVersion,
                                               stage == Target);
                    if (stage == Target) {
                        platform::RunModalDialog(s.instance, kDialogSuccess, SuccessDialogProc, 0);
                    }
                    break;
            }
        }

        // 14. The end, or the second stage: the main thread then asks for the Target image.
        if (s.stage.load() == Target) {
            platform::CloseSocket(listener.socket);
            platform::EndProcess(0);
        }
        s.stage.store(Target);
    }
}
