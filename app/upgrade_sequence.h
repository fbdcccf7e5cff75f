// The order of the whole upgrade: the first half on the main thread after start-up, from the
// warning to the upgrade command; the second half on the TFTP listener's thread, from the wait
// for the device's fetch to the verdict and the end of the process. Both meet their user only
// through the front end they are given (app/front_end.h).
#pragma once

#include <cstdint>

#include "app/front_end.h"

// The warning's text ("\r\n" between lines), also shown where consent is given otherwise.
extern const char* const kWarningText;

// The first half. Returns only when the run stops before the TFTP listener is started;
// otherwise the second half ends the process.
void RunUpgrade(UpgradeFrontEnd& front);

// Opens the TFTP listener and starts the second half on a thread of its own, with `front`
// (which lives until the process ends). Returns the listener's port; ends the run when no
// listener can be opened.
std::uint16_t StartSecondHalf(UpgradeFrontEnd& front, std::uint32_t localAddress);

// The upgrade command's path (kUpgradeCommandFormat) from the local address, `port` and the
// current transfer file name.
void BuildUpgradePath(std::uint16_t port, char* path, int capacity);
