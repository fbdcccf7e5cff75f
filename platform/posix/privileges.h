// Whether this process may bind the low UDP ports its TFTP server needs, asked before anything
// is shown or sent.
#pragma once

#include <cstdint>
#include <string>

namespace posix {

// Empty when a UDP socket may be bound to `port` on every local address, or when the port is
// merely in use. Otherwise why not: whether the user is root, whether the process has
// CAP_NET_BIND_SERVICE, and the kernel's first unprivileged port. Tries a bind and closes the
// socket again; nothing is sent.
std::string LowPortRefusal(std::uint16_t port);

// The absolute path of the running program ("zebupgrade" when it cannot be read).
std::string ProgramPath();

}  // namespace posix
