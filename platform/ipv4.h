// IPv4 addresses as the utility holds them: unsigned 32-bit numbers in host order, first octet
// most significant, 0 for none (or, when binding, any local address).
#pragma once

#include <cstdint>
#include <cstdio>

// The dotted text of a host-order address, first octet first.
struct DottedText {
    char text[16];
};

inline DottedText Dotted(std::uint32_t a) {
    DottedText dotted;
    std::snprintf(dotted.text, sizeof dotted.text, "%u.%u.%u.%u", a >> 24, (a >> 16) & 0xffu,
                  (a >> 8) & 0xffu, a & 0xffu);
    return dotted;
}
