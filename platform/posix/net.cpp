// POSIX sockets behind platform/net.h.
#include "platform/net.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <cstring>

#include "platform/common/socket_address.h"
#include "platform/os.h"

namespace platform {
namespace {

// SOCK_CLOEXEC closes the socket in any program this process execs.
Socket OpenSocket(int type) {
    int fd = ::socket(AF_INET, type | SOCK_CLOEXEC, 0);
    return fd < 0 ? kInvalidSocket : fd;
}

}  // namespace

bool os::StartSocketLayer() {
    return true;  // nothing to start on POSIX
}

Socket OpenTcpSocket() {
    return OpenSocket(SOCK_STREAM);
}
Socket OpenUdpSocket() {
    return OpenSocket(SOCK_DGRAM);
}

// The setsockopt result is ignored; if it failed, the port is simply not shared and that shows up
// at bind.
void ShareLocalPort(Socket s) {
    int on = 1;
    ::setsockopt(static_cast<int>(s), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
}

// On failure errno stays as bind left it, for LastSocketErrorText.
int BindSocket(Socket s, const SocketAddress& local) {
    sockaddr_in sa = ToSockaddr(local);
    return ::bind(static_cast<int>(s), reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0 ? 0 : -1;
}

// Blocking connect, retried when a signal interrupts it.
int ConnectSocket(Socket s, const SocketAddress& remote) {
    sockaddr_in sa = ToSockaddr(remote);
    int r;
    do {
        r = ::connect(static_cast<int>(s), reinterpret_cast<sockaddr*>(&sa), sizeof sa);
    } while (r != 0 && errno == EINTR);
    if (r == 0) {
        return 0;
    }
    // Linux says EADDRNOTAVAIL when a connection with the same four-tuple still exists.
    return errno == EADDRNOTAVAIL || errno == EADDRINUSE ? kConnectPairInUse : -1;
}

// The socket is switched to non-blocking and connect started. ppoll waits for it to become
// writable within the limit, and SO_ERROR tells success from refusal. The original flags are then
// restored with errno preserved.
int os::ConnectWithinMicroseconds(Socket s, const SocketAddress& remote,
                                  std::uint64_t microseconds) {
    const int fd = static_cast<int>(s);
    const int flags = ::fcntl(fd, F_GETFL, 0);
    // If the flags cannot be read or set, -1 is returned before any connect and the socket is
    // unchanged.
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) {
        return -1;
    }
    sockaddr_in sa = ToSockaddr(remote);
    int result = 0;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
        int error = errno;
        if (error == EINPROGRESS || error == EINTR) {
            // Made, refused or out of time: poll says which of the first two, SO_ERROR why.
            const timespec limit{static_cast<time_t>(microseconds / 1000000u),
                                 static_cast<long>(microseconds % 1000000u) * 1000};
            pollfd p{fd, POLLOUT, 0};
            int ready;
            do {
                ready = ::ppoll(&p, 1, &limit, nullptr);
            } while (ready < 0 && errno == EINTR);
            // `error` doubles as SO_ERROR's buffer, replacing connect's EINPROGRESS with the
            // outcome.
            socklen_t length = sizeof error;
            if (ready == 0) {
                error = ETIMEDOUT;
            } else if (ready < 0 || ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0) {
                error = errno;
            }
            // Example: ppoll returns 0 → kConnectTimedOut; SO_ERROR 0 → 0; SO_ERROR ECONNREFUSED →
            // -1.
            result = ready == 0 ? kConnectTimedOut : error == 0 ? 0 : -1;
        } else {
            result = -1;
        }
        // Only a plain failure is remapped; a time-out keeps kConnectTimedOut.
        if (result == -1 && (error == EADDRNOTAVAIL || error == EADDRINUSE)) {
            result = kConnectPairInUse;  // as ConnectSocket says it
        }
        // errno is left at the real cause, ETIMEDOUT after a time-out, so LastSocketErrorText can
        // name it.
        errno = error;
    }
    // The fcntl that restores the flags may itself change errno, so errno is saved around it.
    const int saved = errno;
    ::fcntl(fd, F_SETFL, flags);
    errno = saved;
    return result;
}

// MSG_NOSIGNAL turns a send to a closed peer into -1 with EPIPE instead of SIGPIPE. A single send
// may accept fewer than `length` bytes.
int SendBytes(Socket s, const void* data, int length) {
    ssize_t n = ::send(static_cast<int>(s), data, static_cast<size_t>(length), MSG_NOSIGNAL);
    return n < 0 ? -1 : static_cast<int>(n);
}

// A signal-interrupted receive is retried, so -1 always means a real error or no data on a
// non-blocking socket.
int ReceiveBytes(Socket s, void* buffer, int capacity) {
    ssize_t n;
    do {
        n = ::recv(static_cast<int>(s), buffer, static_cast<size_t>(capacity), 0);
    } while (n < 0 && errno == EINTR);
    return n < 0 ? -1 : static_cast<int>(n);
}

// MSG_NOSIGNAL, as in SendBytes.
int SendDatagram(Socket s, const void* data, int length, const SocketAddress& to) {
    sockaddr_in sa = ToSockaddr(to);
    ssize_t n = ::sendto(static_cast<int>(s), data, static_cast<size_t>(length), MSG_NOSIGNAL,
                         reinterpret_cast<sockaddr*>(&sa), sizeof sa);
    return n < 0 ? -1 : static_cast<int>(n);
}

int ReceiveDatagram(Socket s, void* buffer, int capacity, SocketAddress* from) {
    sockaddr_in sa;
    socklen_t len = sizeof sa;
    // Zeroed so that FromSockaddr reads zeros in any field recvfrom left unfilled; `from` may be
    // null when the sender is not wanted.
    std::memset(&sa, 0, sizeof sa);
    ssize_t n = ::recvfrom(static_cast<int>(s), buffer, static_cast<size_t>(capacity), 0,
                           reinterpret_cast<sockaddr*>(&sa), &len);
    if (n < 0) {
        return -1;
    }
    if (from != nullptr) {
        *from = FromSockaddr(sa);
    }
    // recvfrom already cuts a longer datagram to the capacity and returns the stored length.
    return static_cast<int>(n);
}

bool SetNonBlocking(Socket s, bool on) {
    int fd = static_cast<int>(s);
    int flags = ::fcntl(fd, F_GETFL, 0);
    if (flags < 0) {
        return false;
    }
    // Only O_NONBLOCK changes; the other status flags are written back as read.
    flags = on ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK);
    return ::fcntl(fd, F_SETFL, flags) == 0;
}

bool LocalSocketAddress(Socket s, SocketAddress* local) {
    sockaddr_in sa;
    socklen_t length = sizeof sa;
    std::memset(&sa, 0, sizeof sa);
    if (::getsockname(static_cast<int>(s), reinterpret_cast<sockaddr*>(&sa), &length) != 0) {
        return false;
    }
    *local = FromSockaddr(sa);
    return true;
}

// POLLERR and POLLHUP count as readable, so the next receive reports the error or the close
// instead of the caller waiting again. An interrupted ppoll (-1) gives false, the same as a
// time-out.
bool os::WaitReadableMicroseconds(Socket s, std::uint64_t micros) {
    timespec limit{static_cast<time_t>(micros / 1000000u),
                   static_cast<long>(micros % 1000000u) * 1000};
    pollfd p{static_cast<int>(s), POLLIN, 0};
    int r = ::ppoll(&p, 1, &limit, nullptr);
    return r > 0 && (p.revents & (POLLIN | POLLERR | POLLHUP)) != 0;
}

// Reads errno as it stands, so it must come before any other call that could change it.
const char* LastSocketErrorText() {
    return std::strerror(errno);
}

// kInvalidSocket is ignored, so a socket that never opened can be passed here.
void CloseSocket(Socket s) {
    if (s != kInvalidSocket) {
        ::close(static_cast<int>(s));
    }
}

}  // namespace platform
