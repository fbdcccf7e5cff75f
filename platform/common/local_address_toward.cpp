// The local address toward a remote one, on the platform's own sockets.
#include "platform/local_addresses.h"
#include "platform/net.h"

namespace platform {

std::uint32_t LocalAddressToward(std::uint32_t remoteNetworkOrder) {
    // Connecting a UDP socket sends nothing; it only makes the system choose the route.
    Socket s = OpenUdpSocket();
    if (s == kInvalidSocket) {
        return 0;
    }
    SocketAddress remote;
    remote.portNetworkOrder = HostToNetwork16(9);  // any nonzero port will do
    remote.addressNetworkOrder = remoteNetworkOrder;
    SocketAddress local;
    bool found = ConnectSocket(s, remote) == 0 && LocalSocketAddress(s, &local);
    CloseSocket(s);
    return found ? local.addressNetworkOrder : 0;
}

}  // namespace platform
