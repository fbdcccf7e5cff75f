// An embedded firmware image: a view of its bytes and a copy of its header
// (resources/image_header.h).
#pragma once

#include <cstdint>

#include "resources/image_header.h"

struct FirmwareImage {
    const std::uint8_t* bytes;  // view of the embedded resource; null when absent
    std::uint32_t size;         // 0 when absent
    ImageHeader header;         // all zero when absent
};
