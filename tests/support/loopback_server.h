// A one-connection HTTP server on a loopback address for the exchange tests: it records the
// request bytes and the client's port, sends a canned answer and closes the connection, at once
// or once the client has closed its side (as a web server that keeps connections alive would).
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>

#include "tests/support/loopback.h"

namespace webtest {

using ::Loopback;

struct LoopbackServer {
    int listener = -1;
    std::uint16_t port = 0;  // host order, chosen by the system
    std::string request;     // bytes received up to the blank line
    std::uint16_t clientPort = 0;
    bool clientClosedFirst = false;
    std::atomic<bool> firstSent{false};
    std::thread thread;

    // Listens on 127.0.0.`last` with a free port.
    explicit LoopbackServer(int last) {
        listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        int on = 1;
        ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_addr.s_addr = htonl(Loopback(last));
        ::bind(listener, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
        ::listen(listener, 4);
        socklen_t len = sizeof sa;
        ::getsockname(listener, reinterpret_cast<sockaddr*>(&sa), &len);
        port = ntohs(sa.sin_port);
    }

    // Serves one connection on a thread: reads the request (bounded in size and time), then
    // sends `answer` (in pieces of `pieceBytes` a millisecond apart when not 0) and closes, after
    // waiting up to `holdMs` for the client to close first. `clientClosedFirst` tells which.
    void ServeOnce(std::string answer, int holdMs = 0, std::size_t pieceBytes = 0) {
        thread = std::thread([this, answer = std::move(answer), holdMs, pieceBytes] {
            pollfd p{listener, POLLIN, 0};
            if (::poll(&p, 1, 5000) <= 0) {
                return;
            }
            sockaddr_in peer{};
            socklen_t len = sizeof peer;
            int c = ::accept(listener, reinterpret_cast<sockaddr*>(&peer), &len);
            if (c < 0) {
                return;
            }
            clientPort = ntohs(peer.sin_port);
            char buffer[4096];
            while (request.find("\r\n\r\n") == std::string::npos && request.size() < 65536) {
                pollfd q{c, POLLIN, 0};
                if (::poll(&q, 1, 5000) <= 0) {
                    break;
                }
                ssize_t n = ::recv(c, buffer, sizeof buffer, 0);
                if (n <= 0) {
                    break;
                }
                request.append(buffer, static_cast<std::size_t>(n));
            }
            for (std::size_t sent = 0; sent < answer.size();) {
                std::size_t piece = answer.size() - sent;
                if (pieceBytes > 0 && piece > pieceBytes) {
                    piece = pieceBytes;
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                }
                ssize_t n = ::send(c, answer.data() + sent, piece, MSG_NOSIGNAL);
                if (n <= 0) {
                    break;
                }
                sent += static_cast<std::size_t>(n);
            }
            if (holdMs > 0) {
                pollfd q{c, POLLIN, 0};
                clientClosedFirst = ::poll(&q, 1, holdMs) > 0 && ::recv(c, buffer, 1, 0) == 0;
            }
            ::close(c);
        });
    }

    // Serves one connection on a thread as a device that holds its answer open: reads the request,
    // sends `first` (then `firstSent` is set), waits for `*release` (ten seconds at most), sends
    // `rest` and closes.
    void ServeHeld(std::string first, std::string rest, const std::atomic<bool>* release) {
        thread = std::thread([this, first = std::move(first), rest = std::move(rest), release] {
            int c = AcceptWithRequest();
            if (c < 0) {
                return;
            }
            ::send(c, first.data(), first.size(), MSG_NOSIGNAL);
            firstSent = true;
            for (int i = 0; i < 1000 && !*release; ++i) {
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
            ::send(c, rest.data(), rest.size(), MSG_NOSIGNAL);
            ::close(c);
        });
    }

    // Serves one connection on a thread: reads the first bytes of the request, then breaks the
    // connection off (a reset).
    void ResetOnce() {
        thread = std::thread([this] {
            int c = AcceptWithRequest();
            if (c < 0) {
                return;
            }
            linger abort{1, 0};
            ::setsockopt(c, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
            ::close(c);
        });
    }

    // Accepts the next connection and reads the first bytes of its request (each wait five
    // seconds at most). The connection, or -1 when none came.
    int AcceptWithRequest() {
        pollfd p{listener, POLLIN, 0};
        if (::poll(&p, 1, 5000) <= 0) {
            return -1;
        }
        int c = ::accept(listener, nullptr, nullptr);
        if (c < 0) {
            return -1;
        }
        char buffer[4096];
        pollfd q{c, POLLIN, 0};
        if (::poll(&q, 1, 5000) > 0) {
            ::recv(c, buffer, sizeof buffer, 0);
        }
        return c;
    }

    void Wait() {
        if (thread.joinable()) {
            thread.join();
        }
    }

    ~LoopbackServer() {
        Wait();
        ::close(listener);
    }
};

}  // namespace webtest
