// The steps after a transfer: the wait while the device writes the image and the status request
// again. The second half of the upgrade (app/upgrade_sequence.h) runs them in order.
#pragma once

#include <cstdint>
#include <optional>

#include "app/front_end.h"
#include "state/failures.h"
#include "web/request_runner.h"

// Waits while the device writes the image (kFlashWaitTicks), telling `front` each tick. User Abort
// when the front end stops the run.
std::optional<Failed> WaitForFlashing(UpgradeFrontEnd& front, UpgradeStage stage);

// The number of status requests after flashing.
inline constexpr int kQueryAttempts = 10;

// Reads the status page again from the device at `deviceAddress` (host order), from
// `localAddress`, in up to kQueryAttempts attempts at least 3.5 s apart: the first answer, or
// none with why the last attempt came to nothing, or the failure that stops the upgrade.
DeviceAnswer QueryRestartedDevice(UpgradeFrontEnd& front, UpgradeStage stage,
                                  std::uint32_t localAddress, std::uint32_t deviceAddress);
