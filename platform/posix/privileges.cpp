// The check for the privilege to bind ports below the kernel's first unprivileged port.
#include "platform/posix/privileges.h"

#include <errno.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <climits>
#include <cstring>
#include <fstream>
#include <string>

namespace posix {
namespace {

constexpr int kCapNetBindService = 10;  // the capability's bit in the kernel's sets

// Whether the effective capability set, as /proc/self/status shows it, holds the capability.
bool HasBindCapability() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("CapEff:", 0) == 0) {
            unsigned long long set = std::strtoull(line.c_str() + 7, nullptr, 16);
            return (set >> kCapNetBindService) & 1u;
        }
    }
    return false;
}

std::string FirstUnprivilegedPort() {
    std::ifstream file("/proc/sys/net/ipv4/ip_unprivileged_port_start");
    std::string value;
    return file >> value ? value : "unknown";
}

}  // namespace

std::string LowPortRefusal(std::uint16_t port) {
    int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return {};  // the listener reports a socket it cannot open in its own words
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    // The kernel checks the privilege before it looks for the port's users, so EACCES means
    // the privilege is missing whatever else holds the port.
    bool refused =
        ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 && errno == EACCES;
    ::close(fd);
    if (!refused) {
        return {};
    }
    return std::string(::geteuid() == 0 ? "root" : "not root") + ", " +
           (HasBindCapability() ? "CAP_NET_BIND_SERVICE" : "no CAP_NET_BIND_SERVICE") +
           ", net.ipv4.ip_unprivileged_port_start is " + FirstUnprivilegedPort();
}

std::string ProgramPath() {
    char path[PATH_MAX];
    ssize_t length = ::readlink("/proc/self/exe", path, sizeof path - 1);
    return length > 0 ? std::string(path, static_cast<std::size_t>(length)) : "zebupgrade";
}

}  // namespace posix
