#include "app/verification.h"

#include <algorithm>

#include "app/front_end_watches.h"
#include "platform/clock.h"
#include "platform/ipv4.h"
#include "platform/trace.h"
#include "state/upgrade_state.h"
#include "web/device_contract.h"
#include "web/device_identity.h"
#include "web/http_exchange.h"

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

// How long a wait with its own `step` sleeps before its next turn, `left` before its end: the
// step, or a longer turn the front end allows, never past the end.
std::uint32_t Turn(UpgradeFrontEnd& front, std::uint32_t step, std::uint32_t left) {
    return std::max(step, std::min(front.TurnMs(), left));
}

// Waits `milliseconds` before the next attempt, the front end pausing meanwhile. User Abort when
// the front end stops the run.
std::optional<Failed> PauseBeforeNextAttempt(UpgradeFrontEnd& front, std::uint32_t milliseconds) {
    front.PausingAfterFlashing(milliseconds);
    const std::uint32_t start = platform::MillisecondClock();
    for (std::uint32_t spent; (spent = platform::MillisecondClock() - start) < milliseconds;) {
        if (front.Cancelled()) {
            front.EndActivity();
            return Failed{Failure::UserAbort, {}};
        }
        platform::SleepMilliseconds(Turn(front, 1, milliseconds - spent));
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
        platform::SleepMilliseconds(Turn(front, kFlashTickMilliseconds,
                                         (start + kFlashWaitTicks - now) * kFlashTickMilliseconds));
    }
}

// Only the page counts: an error status, a redirect or a page without the version is no answer,
// and neither is another device's page. A device still restarting refuses at once, so a request
// that fails early waits out its turn.
RestartedDevice QueryRestartedDevice(UpgradeFrontEnd& front, UpgradeStage stage,
                                     std::uint32_t localAddress, std::uint32_t readRequestAddress,
                                     std::uint32_t namedAddress, const DeviceInfo& known) {
    RequestWatchOf watch(front, RequestKind::StatusAfterFlashing);
    RestartedDevice found;
    found.readRequestAddress = readRequestAddress;
    std::uint32_t address = readRequestAddress;
    for (int attempt = 0; attempt < kQueryAttempts; ++attempt) {
        front.Verifying(stage, attempt + 1, kQueryAttempts);
        const std::uint32_t start = platform::MillisecondClock();
        DeviceAnswer answer = ReadStatusPage(watch, localAddress, address);
        if (answer.failure && answer.failure->failure == Failure::BindHttpSocket) {
            // This computer's want of a port says nothing of the device: the next request follows.
            ++found.unsent;
            found.unsentCause = answer.failure->cause;
        } else if (answer.failure) {
            found.answer = answer;
            return found;
        } else if (answer.bytes > 0) {
            DeviceInfo page;
            {
                auto lock = LockDeviceRecords();
                page = gUpgradeState.deviceInfo;
            }
            if (!IsAnotherDevice(known, page)) {
                found.answer = answer;
                return found;
            }
            // Another device answers at this address: what it says is not this device's, and
            // the requests left go to the device's own address.
            TraceWithAddresses({address}, "status page of another device at %x: %s\n", address,
                               IdentityText(page).c_str());
            {
                auto lock = LockDeviceRecords();
                gUpgradeState.deviceInfo = DeviceInfo{};
            }
            found.otherDevice = true;
            found.other = page;
            found.otherAddress = address;
            address = namedAddress;
        } else {
            ++found.unanswered;
            found.answer = answer;
        }
        const std::uint32_t spent = platform::MillisecondClock() - start;
        if (attempt + 1 < kQueryAttempts && spent < kQuerySpacingMs) {
            if (std::optional<Failed> cancelled =
                    PauseBeforeNextAttempt(front, kQuerySpacingMs - spent)) {
                found.answer = {0, {}, cancelled};
                return found;
            }
        }
    }
    found.answer.bytes = 0;
    return found;
}

CheckEnding JudgeRestartedDevice(const RestartedDevice& found, bool versionAccepted) {
    if (found.answer.bytes > 0) {
        return versionAccepted ? CheckEnding::Verified : CheckEnding::WrongVersion;
    }
    // Silence is the device's; a request never sent, or a neighbour's page, is not.
    return found.unsent > 0 || found.otherDevice ? CheckEnding::Unverified : CheckEnding::NoAnswer;
}

Failure UnverifiedFailure(const RestartedDevice& found) {
    return found.unsent > 0 ? Failure::BindHttpSocket : Failure::NoResponse;
}

std::string OtherDeviceNote(const RestartedDevice& found, const char* device,
                            const DeviceInfo& known) {
    if (!found.otherDevice) {
        return "";
    }
    std::string note = std::string("the status page read at ") + Dotted(found.otherAddress).text;
    if (found.otherAddress == found.readRequestAddress) {
        note += " (where the firmware request came from)";
    }
    return note + " after flashing is another device's (" + IdentityText(found.other) +
           "), not ZEB@" + device + "'s (" + IdentityText(known) + ")";
}

std::string UnverifiedCause(const RestartedDevice& found, const char* device,
                            const DeviceInfo& known, const char* sent) {
    std::string cause = std::string("ZEB@") + device + " was sent the whole image, and " +
                        (found.otherDevice ? "no status page of its own could be read"
                                           : "it could not be asked for its version") +
                        " after flashing: ";
    std::string parts = OtherDeviceNote(found, device, known);
    auto add = [&parts](const std::string& part) { parts += (parts.empty() ? "" : "; ") + part; };
    if (found.unsent > 0) {
        std::string part = std::to_string(found.unsent) + " of the " +
                           std::to_string(kQueryAttempts) + " status requests could not be sent";
        if (!found.unsentCause.empty()) {
            part += " (" + found.unsentCause + ")";
        }
        add(part);
    }
    if (found.unanswered > 0) {
        std::string part = std::to_string(found.unanswered) + " went unanswered";
        if (!found.answer.cause.empty()) {
            part += " (" + found.answer.cause + ")";
        }
        add(part);
    }
    return cause + parts + "; whether it now runs " + sent + " is unknown";
}
