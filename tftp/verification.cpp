#include "tftp/verification.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "app/outcome.h"
#include "app/upgrade_state.h"
#include "platform/clock.h"
#include "resources/ids.h"
#include "ui/common.h"
#include "web/device_cause.h"
#include "web/device_contract.h"
#include "web/request_runner.h"

namespace {

constexpr const char* kSuccessText =
    "Your ZEB has been successfully\r\nupgraded to the version shown\r\nbelow.";
constexpr int kSuccessTitleSize = 80;
constexpr int kQueryAttempts = 10;
// Attempts start at least this far apart, so that ten of them give a device that is still
// restarting 31.5 s more after the flashing wait.
constexpr std::uint32_t kQuerySpacingMs = 3500;

constexpr std::uint32_t kTickShift = 5;  // a tick is 32 ms of the millisecond clock
constexpr std::uint32_t kTickMilliseconds = 1u << kTickShift;
constexpr std::uint32_t kTickWrap = 1u << (32 - kTickShift);  // ticks when the clock wraps

std::uint32_t CurrentTick() {
    return platform::MillisecondClock() >> kTickShift;
}

}  // namespace

void WaitForFlashing(platform::Hwnd dialog) {
    std::uint32_t start = CurrentTick();
    platform::ProgressSetRange(dialog, kControlProgress, static_cast<int>(kFlashWaitTicks));
    platform::ProgressSetPosition(dialog, kControlProgress, 0);
    char title[256];
    std::snprintf(title, sizeof title, "Updating %s Firmware to ZEB@%s", StageName(),
                  gUpgradeState.deviceAddressText);
    platform::SetWindowTitle(dialog, title);
    for (;;) {
        std::uint32_t now = CurrentTick();
        if (now < start) {
            now += kTickWrap;
        }
        platform::ProgressSetPosition(dialog, kControlProgress, static_cast<int>(now - start));
        while (platform::DispatchOneMessage(dialog)) {
        }
        if (now >= start + kFlashWaitTicks) {
            return;
        }
        platform::SleepMilliseconds(kTickMilliseconds);
    }
}

namespace {

// Reads the status page in up to 10 attempts; false when none brought it. Only the page counts:
// an error status, a redirect or a page without the version is no answer. A device still
// restarting refuses at once, so an attempt that fails early waits out its turn with the
// connecting dialog up.
bool QueryRestartedDevice(std::uint32_t localAddress, std::uint32_t deviceAddress) {
    for (int attempt = 0; attempt < kQueryAttempts; ++attempt) {
        const std::uint32_t start = platform::MillisecondClock();
        if (ReadStatusPage(localAddress, deviceAddress)) {
            return true;
        }
        const std::uint32_t spent = platform::MillisecondClock() - start;
        if (attempt + 1 < kQueryAttempts && spent < kQuerySpacingMs) {
            WaitWithConnectingDialog(gUpgradeState.instance, kQuerySpacingMs - spent);
        }
    }
    return false;
}

}  // namespace

void VerifyNewFirmware(std::uint32_t localAddress, std::uint32_t deviceAddress) {
    const char* device = gUpgradeState.deviceAddressText;
    const char* imageVersion = StageImage().header.Version();
    if (!QueryRestartedDevice(localAddress, deviceAddress)) {
        NoteLastDeviceCause();
        gRunOutcome.UnansweredAfterFlashing(device, Dotted(deviceAddress).text, imageVersion,
                                            kQueryAttempts);
        ShowFailure(Failure::NoResponse);
        return;
    }
    const char* deviceVersion = gUpgradeState.deviceInfo.softwareVersion;
    std::int32_t stage = gUpgradeState.stage.load();
    Trace("[%d]%s %s\n", static_cast<int>(stage), imageVersion, deviceVersion);
    if (!gUpgradeState.profile.handset && std::strcmp(imageVersion, deviceVersion) != 0) {
        std::string mismatch = std::string("ZEB@") + device + " reports version " + deviceVersion +
                               "; the image sent is " + imageVersion;
        gRunOutcome.FailureCause(mismatch.c_str());
        ShowFailure(Failure::VersionMismatch);
        return;
    }
    gRunOutcome.DeviceReported(device, deviceVersion, imageVersion, stage == Target);
    if (stage == Target) {
        platform::RunModalDialog(gUpgradeState.instance, kDialogSuccess, SuccessDialogProc, 0);
    }
}

std::intptr_t SuccessDialogProc(platform::Hwnd dialog, std::uint32_t message, std::uintptr_t wParam,
                                std::intptr_t) {
    if (message == platform::kMessageInitDialog) {
        char title[kSuccessTitleSize];
        std::snprintf(title, sizeof title, "ZEB@%s Upgrade Successful!",
                      gUpgradeState.deviceAddressText);
        platform::SetWindowTitle(dialog, title);
        platform::SetControlText(dialog, kControlMainText, kSuccessText);
        platform::SetControlText(dialog, kControlSoftwareVersion,
                                 gUpgradeState.deviceInfo.softwareVersion);
        CenterWindow(dialog);
        return 1;
    }
    if (message == platform::kMessageCommand) {
        return EndOnOkOrCancel(dialog, wParam);
    }
    return 0;
}
