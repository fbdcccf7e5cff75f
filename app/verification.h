// The steps after a transfer: the wait while the device writes the image, the status request
// again, and the success dialog. The second half of the upgrade (app/upgrade_sequence.h) runs
// them in order.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/dialogs.h"
#include "state/device_info.h"
#include "state/failures.h"
#include "web/request_runner.h"

// The flashing wait lasts this many ticks of 32 ms (29.984 seconds).
inline constexpr std::uint32_t kFlashWaitTicks = 937;

// Waits while the device writes the image, showing the time on the progress bar of `dialog`
// (the transfer's dialog, which stays up and answers Cancel: User Abort, the dialog gone).
std::optional<Failed> WaitForFlashing(platform::Hwnd dialog);

// The number of status requests after flashing.
inline constexpr int kQueryAttempts = 10;

// What the status requests after flashing found.
struct RestartedDevice {
    // The device's own status page (bytes > 0, DeviceInfo holding what it says); or none, with
    // why the last unanswered request came to nothing; or the failure that stops the upgrade.
    DeviceAnswer answer{};
    int unanswered = 0;  // requests the device did not answer with a page
    int unsent = 0;      // requests that could not be sent: no local port was free
    std::string unsentCause;
    // Another device's page, read in the device's place, and where.
    bool otherDevice = false;
    DeviceInfo other{};
    std::uint32_t otherAddress = 0;
    std::uint32_t readRequestAddress = 0;  // where the firmware request came from
};

// Reads the status page again, from `localAddress`, in up to kQueryAttempts requests at least
// 3.5 s apart, first at `readRequestAddress` (where the firmware request came from; host order).
// Only the device's own page counts: one that another device answered (IsAnotherDevice against
// `known`, what it said before the upgrade) is passed over, and the requests left go to
// `namedAddress`, the device's address as given. A request for which no local port is free
// counts as one without an answer.
RestartedDevice QueryRestartedDevice(std::uint32_t localAddress, std::uint32_t readRequestAddress,
                                     std::uint32_t namedAddress, const DeviceInfo& known);

// How the check after flashing ends.
enum class CheckEnding {
    Verified,      // the device's own page, with the version expected (or a handset's)
    WrongVersion,  // the device's own page, with another version
    NoAnswer,      // no page: the device answered none of the requests
    Unverified,    // no page of its own, and not only for its silence: no version is known
};

// `versionAccepted`: the page read (if any) reports the image's version, or the device is a
// handset, whose version is not compared.
CheckEnding JudgeRestartedDevice(const RestartedDevice& found, bool versionAccepted);

// The failure box of a check that ends unverified: the local ports when some request could not
// be sent, else no response.
Failure UnverifiedFailure(const RestartedDevice& found);

// Why a check ended unverified: what was read where, and the requests left unsent or
// unanswered. `device` is the device as given, `known` what it said before the upgrade, `sent`
// the version of the image sent.
std::string UnverifiedCause(const RestartedDevice& found, const char* device,
                            const DeviceInfo& known, const char* sent);

// When another device answered in the device's place: where, which device, and which the device
// is; "" when none did.
std::string OtherDeviceNote(const RestartedDevice& found, const char* device,
                            const DeviceInfo& known);

std::intptr_t SuccessDialogProc(platform::Hwnd dialog, std::uint32_t message, std::uintptr_t wParam,
                                std::intptr_t lParam);
