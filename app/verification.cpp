#include "app/verification.h"

#include <cstdio>
#include <cstring>

#include "platform/clock.h"
#include "resources/ids.h"
#include "state/upgrade_state.h"
#include "ui/cancel.h"
#include "ui/common.h"
#include "web/device_contract.h"

namespace {

constexpr const char* kSuccessText =
    "Your ZEB has been successfully\r\nupgraded to the version shown\r\nbelow.";
constexpr int kSuccessTitleSize = 80;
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

std::optional<Failed> WaitForFlashing(platform::Hwnd dialog) {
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
        if (TakeCancel()) {
            return Failed{Failure::UserAbort, {}};
        }
        if (now >= start + kFlashWaitTicks) {
            return std::nullopt;
        }
        platform::SleepMilliseconds(kTickMilliseconds);
    }
}

// Only the page counts: an error status, a redirect or a page without the version is no answer.
// A device still restarting refuses at once, so an attempt that fails early waits out its turn
// with the connecting dialog up.
DeviceAnswer QueryRestartedDevice(std::uint32_t localAddress, std::uint32_t deviceAddress) {
    DeviceAnswer answer{};
    for (int attempt = 0; attempt < kQueryAttempts; ++attempt) {
        const std::uint32_t start = platform::MillisecondClock();
        answer = ReadStatusPage(localAddress, deviceAddress);
        if (answer.bytes > 0 || answer.failure) {
            return answer;
        }
        const std::uint32_t spent = platform::MillisecondClock() - start;
        if (attempt + 1 < kQueryAttempts && spent < kQuerySpacingMs) {
            if (std::optional<Failed> cancelled =
                    WaitWithConnectingDialog(gUpgradeState.instance, kQuerySpacingMs - spent)) {
                return {0, {}, cancelled};
            }
        }
    }
    return answer;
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
