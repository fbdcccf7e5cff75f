// The system's IPv4 socket address to and from the platform's, for the POSIX and Win32 sockets.
#pragma once

#ifdef _WIN32
#include <winsock.h>
#else
#include <netinet/in.h>
#endif

#include <cstring>

#include "platform/net.h"

namespace platform {

inline sockaddr_in ToSockaddr(const SocketAddress& a) {
    sockaddr_in sa;
    std::memset(&sa, 0, sizeof sa);
    sa.sin_family = AF_INET;
    sa.sin_port = a.portNetworkOrder;
    sa.sin_addr.s_addr = a.addressNetworkOrder;
    return sa;
}

inline SocketAddress FromSockaddr(const sockaddr_in& sa) {
    SocketAddress a;
    a.portNetworkOrder = sa.sin_port;
    a.addressNetworkOrder = sa.sin_addr.s_addr;
    return a;
}

}  // namespace platform
