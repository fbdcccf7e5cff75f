// Whether a status page is the device's own: the fields that tell one device from another.
#pragma once

#include <string>

#include "state/device_info.h"

// Whether `page` is another device's status page than the one `known` was read from: its MAC
// address or its serial number is on both and differs, compared without regard to letter case
// and to the separators between its letters and digits. A field missing from either is no
// conflict.
bool IsAnotherDevice(const DeviceInfo& known, const DeviceInfo& page);

// "serial ZEB0012345, MAC 02:5A:45:42:00:01": the fields that tell devices apart, as the device
// wrote them, those it left empty left out; "" when it gave neither.
std::string IdentityText(const DeviceInfo& info);
