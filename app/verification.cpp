#include "app/verification.h"

#include "app/front_end_watches.h"
#include "platform/clock.h"
#include "web/device_contract.h"

namespace {

// Attempts start at least this far apart, so that ten of them give a device that is still
// restarting 31.5 s more after the flashing wait.
constexpr std::uint32_t kQuerySpacingMs = 3500;

constexpr std::uint32_t kTickShift = 5;  // a tick is 32 ms of the millisecond clock
static_assert(1u << kTickShift == kFlashTickMilliseconds);
constexpr std::uint32_t kTickWrap = 1u << (32 - kTickShift);  // ticks when the clock wraps

std::uint32_t CurrentTick() {
    return platform::MillisecondClock() >> kTickShift;
}

// Waits `milliseconds` before the next attempt, the front end pausing meanwhile. User Abort when
// the front end stops the run.
std::optional<Failed> PauseBeforeNextAttempt(UpgradeFrontEnd& front, std::uint32_t milliseconds) {
    front.PausingAfterFlashing(milliseconds);
    const std::uint32_t start = platform::MillisecondClock();
    while (platform::MillisecondClock() - start < milliseconds) {
        if (front.Cancelled()) {
            front.EndActivity();
            return Failed{Failure::UserAbort, {}};
        }
        platform::SleepMilliseconds(1);
    }
    front.EndActivity();
    return std::nullopt;
}

}  // namespace

std::optional<Failed> WaitForFlashing(UpgradeFrontEnd& front, UpgradeStage stage) {
    const std::uint32_t start = CurrentTick();
    for (;;) {
        std::uint32_t now = CurrentTick();
        if (now < start) {
            now += kTickWrap;
        }
        front.Flashing(stage, now - start, kFlashWaitTicks);
        if (front.Cancelled()) {
            return Failed{Failure::UserAbort, {}};
        }
        if (now >= start + kFlashWaitTicks) {
            return std::nullopt;
        }
        platform::SleepMilliseconds(kFlashTickMilliseconds);
    }
}

// Only the page counts: an error status, a redirect or a page without the version is no answer.
// A device still restarting refuses at once, so an attempt that fails early waits out its turn.
DeviceAnswer QueryRestartedDevice(UpgradeFrontEnd& front, UpgradeStage stage,
                                  std::uint32_t localAddress, std::uint32_t deviceAddress) {
    RequestWatchOf watch(front, RequestKind::StatusAfterFlashing);
    DeviceAnswer answer{};
    for (int attempt = 0; attempt < kQueryAttempts; ++attempt) {
        front.Verifying(stage, attempt + 1, kQueryAttempts);
        const std::uint32_t start = platform::MillisecondClock();
        answer = ReadStatusPage(watch, localAddress, deviceAddress);
        if (answer.bytes > 0 || answer.failure) {
            return answer;
        }
        const std::uint32_t spent = platform::MillisecondClock() - start;
        if (attempt + 1 < kQueryAttempts && spent < kQuerySpacingMs) {
            if (std::optional<Failed> cancelled =
                    PauseBeforeNextAttempt(front, kQuerySpacingMs - spent)) {
                return {0, {}, cancelled};
            }
        }
    }
    return answer;
}
