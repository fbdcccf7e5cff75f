// The steps after a transfer: the wait while the device writes the image and the status request
// again. The second half of the upgrade (app/upgrade_sequence.h) runs them in order.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "app/front_end.h"
#include "state/device_info.h"
#include "state/failures.h"
#include "web/request_runner.h"

// Waits while the device writes the image (kFlashWaitTicks), telling `front` each tick. User Abort
// when the front end stops the run.
std::optional<Failed> WaitForFlashing(UpgradeFrontEnd& front, UpgradeStage stage);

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
// Each request is told to `front` (Verifying), and each pause between two (PausingAfterFlashing).
RestartedDevice QueryRestartedDevice(UpgradeFrontEnd& front, UpgradeStage stage,
                                     std::uint32_t localAddress, std::uint32_t readRequestAddress,
                                     std::uint32_t namedAddress, const DeviceInfo& known);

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
