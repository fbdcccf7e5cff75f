// This computer's IPv4 addresses on Windows: the host name resolved by the system's resolver, in
// the resolver's order.
#include <winsock.h>

#include <cstring>

#include "platform/os.h"

namespace platform::os {
namespace {

constexpr int kHostNameBytes = 128;  // the name and its terminator

}  // namespace

int ListLocalIPv4Addresses(std::uint32_t* networkOrder, int max) {
    char name[kHostNameBytes] = {};
    // A failure leaves the name empty; resolving "" then gives this computer's addresses or
    // nothing, and either way the list is what the resolver says.
    ::gethostname(name, kHostNameBytes);
    name[kHostNameBytes - 1] = '\0';
    const hostent* host = ::gethostbyname(name);
    if (host == nullptr || host->h_addrtype != AF_INET || host->h_length != 4) {
        return 0;
    }
    int n = 0;
    for (char** entry = host->h_addr_list; *entry != nullptr && n < max; ++entry) {
        std::memcpy(&networkOrder[n++], *entry, 4);
    }
    return n;
}

}  // namespace platform::os
