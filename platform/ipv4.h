// IPv4 addresses as the utility holds them: unsigned 32-bit numbers in host order, first octet
// most significant, 0 for none (or, when binding, any local address); their dotted text, and the
// platform's socket address made from one with a port, and read back.
#pragma once

#include <cstdint>
#include <cstdio>

#include "platform/net.h"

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

inline void MakeSocketAddress(std::uint32_t address, std::uint16_t port,
                              platform::SocketAddress* out) {
    out->family = platform::kAddressFamilyIPv4;
    out->addressNetworkOrder = platform::HostToNetwork32(address);
    out->portNetworkOrder = platform::HostToNetwork16(port);
}

inline void ReadSocketAddress(const platform::SocketAddress& in, std::uint32_t* address,
                              std::uint16_t* port) {
    *address = platform::NetworkToHost32(in.addressNetworkOrder);
    *port = platform::NetworkToHost16(in.portNetworkOrder);
}
