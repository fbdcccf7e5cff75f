// Loopback addresses for the tests, which use nothing else: 127.0.0.`last`, host order.
#pragma once

#include <cstdint>

constexpr std::uint32_t Loopback(int last) {
    return 0x7f000000u | static_cast<std::uint32_t>(last);
}
