// Windows Sockets 1.1 behind platform/net.h.
#include "platform/net.h"

#include <winsock.h>

#include <cstdio>
#include <cstring>

#include "platform/common/socket_address.h"
#include "platform/os.h"

namespace platform {
namespace {

// Posted to a dialog by WSAAsyncSelect while a datagram is waiting; its handler ignores it.
constexpr UINT kDatagramWaitingMessage = WM_APP + 1;

SOCKET Native(Socket s) {
    return static_cast<SOCKET>(s);
}

Socket OpenSocket(int type) {
    SOCKET s = ::socket(AF_INET, type, 0);
    return s == INVALID_SOCKET ? kInvalidSocket : static_cast<Socket>(s);
}

}  // namespace

bool os::StartSocketLayer() {
    WSADATA data;
    return ::WSAStartup(0x0101, &data) == 0;
}

Socket OpenTcpSocket() {
    return OpenSocket(SOCK_STREAM);
}
Socket OpenUdpSocket() {
    return OpenSocket(SOCK_DGRAM);
}

void ShareLocalPort(Socket) {
    // SO_REUSEADDR on Windows takes ports that other sockets hold: the bind stays exclusive.
}

int BindSocket(Socket s, const SocketAddress& local) {
    sockaddr_in sa = ToSockaddr(local);
    return ::bind(Native(s), reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0 ? 0 : -1;
}

int ConnectSocket(Socket s, const SocketAddress& remote) {
    sockaddr_in sa = ToSockaddr(remote);
    return ::connect(Native(s), reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0 ? 0 : -1;
}

int os::ConnectWithinMicroseconds(Socket s, const SocketAddress& remote,
                                  std::uint64_t microseconds) {
    u_long on = 1;
    if (::ioctlsocket(Native(s), FIONBIO, &on) != 0) {
        return -1;
    }
    sockaddr_in sa = ToSockaddr(remote);
    int result = 0;
    if (::connect(Native(s), reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
        result = -1;
        if (::WSAGetLastError() == WSAEWOULDBLOCK) {
            // Writable once made; in the exceptions once refused; neither when out of time.
            fd_set made;
            fd_set failed;
            FD_ZERO(&made);
            FD_ZERO(&failed);
            FD_SET(Native(s), &made);
            FD_SET(Native(s), &failed);
            timeval timeout;
            timeout.tv_sec = static_cast<long>(microseconds / 1000000u);
            timeout.tv_usec = static_cast<long>(microseconds % 1000000u);
            const int ready = ::select(0, nullptr, &made, &failed, &timeout);
            result = ready == 0                                ? kConnectTimedOut
                     : ready > 0 && FD_ISSET(Native(s), &made) ? 0
                                                               : -1;
        }
    }
    u_long off = 0;
    ::ioctlsocket(Native(s), FIONBIO, &off);
    return result;
}

int SendBytes(Socket s, const void* data, int length) {
    int n = ::send(Native(s), static_cast<const char*>(data), length, 0);
    return n == SOCKET_ERROR ? -1 : n;
}

int ReceiveBytes(Socket s, void* buffer, int capacity) {
    int n = ::recv(Native(s), static_cast<char*>(buffer), capacity, 0);
    return n == SOCKET_ERROR ? -1 : n;
}

int SendDatagram(Socket s, const void* data, int length, const SocketAddress& to) {
    sockaddr_in sa = ToSockaddr(to);
    int n = ::sendto(Native(s), static_cast<const char*>(data), length, 0,
                     reinterpret_cast<sockaddr*>(&sa), sizeof sa);
    return n == SOCKET_ERROR ? -1 : n;
}

int ReceiveDatagram(Socket s, void* buffer, int capacity, SocketAddress* from) {
    sockaddr_in sa;
    int len = sizeof sa;
    std::memset(&sa, 0, sizeof sa);
    int n = ::recvfrom(Native(s), static_cast<char*>(buffer), capacity, 0,
                       reinterpret_cast<sockaddr*>(&sa), &len);
    if (n == SOCKET_ERROR) {
        // Winsock fills the buffer with the first `capacity` bytes of a longer datagram, drops
        // the rest and reports WSAEMSGSIZE: that is a datagram cut to the capacity.
        if (::WSAGetLastError() != WSAEMSGSIZE) {
            return -1;
        }
        n = capacity;
    }
    if (from != nullptr) {
        *from = FromSockaddr(sa);
    }
    return n;
}

bool SetNonBlocking(Socket s, bool on) {
    u_long mode = on ? 1 : 0;
    return ::ioctlsocket(Native(s), FIONBIO, &mode) == 0;
}

bool LocalSocketAddress(Socket s, SocketAddress* local) {
    sockaddr_in sa;
    int length = sizeof sa;
    std::memset(&sa, 0, sizeof sa);
    if (::getsockname(Native(s), reinterpret_cast<sockaddr*>(&sa), &length) != 0) {
        return false;
    }
    *local = FromSockaddr(sa);
    return true;
}

bool os::WaitReadableMicroseconds(Socket s, std::uint64_t micros) {
    fd_set readable;
    FD_ZERO(&readable);
    FD_SET(Native(s), &readable);
    timeval timeout;
    timeout.tv_sec = static_cast<long>(micros / 1000000u);
    timeout.tv_usec = static_cast<long>(micros % 1000000u);
    return ::select(0, &readable, nullptr, nullptr, &timeout) > 0;
}

// Winsock 1.1 posts a message to the dialog while a datagram is waiting (WSAAsyncSelect), so
// that MsgWaitForMultipleObjects sleeps until a datagram or a message arrives. The selection is
// undone before returning; the socket stays non-blocking, as the callers want it.
bool os::WaitDatagramOrMessageMicroseconds(Hwnd dialog, Socket s, std::uint64_t micros) {
    HWND window = reinterpret_cast<HWND>(dialog);
    if (::WSAAsyncSelect(Native(s), window, kDatagramWaitingMessage, FD_READ) != 0) {
        return WaitReadableMicroseconds(s, micros);
    }
    const std::uint64_t deadline = ClockMicroseconds() + micros;
    // A message for another window of the thread ends MsgWaitForMultipleObjects too; the wait
    // then goes on. Looking at the queue makes the messages in it no longer new.
    bool arrived = false;
    for (;;) {
        MSG pending;
        if (::PeekMessageA(&pending, window, 0, 0, PM_NOREMOVE)) {
            arrived = true;
            break;
        }
        const std::uint64_t now = ClockMicroseconds();
        if (now >= deadline) {
            break;
        }
        // Rounded up, so that a wait shorter than a millisecond still sleeps.
        const DWORD left = static_cast<DWORD>((deadline - now + 999u) / 1000u);
        if (::MsgWaitForMultipleObjects(0, nullptr, FALSE, left, QS_ALLINPUT) != WAIT_OBJECT_0) {
            break;
        }
    }
    ::WSAAsyncSelect(Native(s), window, 0, 0);
    return arrived;
}

const char* LastSocketErrorText() {
    thread_local char text[32];
    std::snprintf(text, sizeof text, "Winsock error %d", ::WSAGetLastError());
    return text;
}

void CloseSocket(Socket s) {
    if (s != kInvalidSocket) {
        ::closesocket(Native(s));
    }
}

}  // namespace platform
