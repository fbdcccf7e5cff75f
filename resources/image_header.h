// The layout of a firmware image's 128-byte header: the product tag at offset 0 and the
// NUL-terminated version text at offset 92; the rest of the image is opaque.
#pragma once

#include <cstdint>

inline constexpr int kImageHeaderSize = 128;
inline constexpr int kImageTagOffset = 0;
inline constexpr int kImageVersionOffset = 92;

// A copy of the first 128 bytes of an image.
struct ImageHeader {
    std::uint8_t bytes[kImageHeaderSize];

    const char* Tag() const { return reinterpret_cast<const char*>(bytes + kImageTagOffset); }
    // NUL-terminated inside the header in every image the build embeds.
    const char* Version() const {
        return reinterpret_cast<const char*>(bytes + kImageVersionOffset);
    }
};
