// A silent address for the tests: a TCP listener on 127.0.0.0/8 whose queue of connections not
// yet accepted is full, so that the system drops every further connection request to it. A
// client's connection is then neither accepted nor refused, as with a host that does not answer.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

namespace testsupport {

class SilentListener {
  public:
    // On `address` (host order) and port `wanted` (0: a free one); the port is in `port`.
    SilentListener(std::uint32_t address, std::uint16_t wanted) {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        int on = 1;
        ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        sockaddr_in at{};
        at.sin_family = AF_INET;
        at.sin_addr.s_addr = htonl(address);
        at.sin_port = htons(wanted);
        socklen_t length = sizeof at;
        // A backlog of 0 leaves room for one connection not yet accepted: the filler.
        if (::bind(listener_, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0 ||
            ::listen(listener_, 0) != 0 ||
            ::getsockname(listener_, reinterpret_cast<sockaddr*>(&at), &length) != 0) {
            return;
        }
        port = ntohs(at.sin_port);
        filler_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        ok = ::connect(filler_, reinterpret_cast<sockaddr*>(&at), sizeof at) == 0;
    }
    ~SilentListener() {
        ::close(filler_);
        ::close(listener_);
    }
    SilentListener(const SilentListener&) = delete;
    SilentListener& operator=(const SilentListener&) = delete;

    // Whether a connection to it is still pending after `ms`: the listener is silent.
    bool Silent(int ms) const {
        int s = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        sockaddr_in at{};
        at.sin_family = AF_INET;
        socklen_t length = sizeof at;
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&at), &length);
        bool pending = false;
        if (::connect(s, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0 &&
            errno == EINPROGRESS) {
            pollfd p{s, POLLOUT, 0};
            pending = ::poll(&p, 1, ms) == 0;
        }
        ::close(s);
        return pending;
    }

    bool ok = false;
    std::uint16_t port = 0;

  private:
    int listener_ = -1;
    int filler_ = -1;
};

}  // namespace testsupport
