// The exchange's two failures that stop the upgrade, handed up as the connection's failure.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <vector>

#include "state/failures.h"
#include "tests/support/loopback_server.h"
#include "web/http_exchange.h"

namespace {

// The client, the test server and every port taken below share this one loopback address, so the
// ports held here are exactly the ones the connection would try.
constexpr int kLast = 59;  // 127.0.0.59

// Holds a port on that address by binding a socket to it without listening. Returns the
// descriptor, or -1 after closing the socket when the bind fails.
int BindLocalPort(std::uint16_t port) {
    int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(webtest::Loopback(kLast));
    sa.sin_port = htons(port);
    if (::bind(s, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0) {
        return s;
    }
    ::close(s);
    return -1;
}

// Counts the entries of /proc/self/fd, one per open descriptor, so a socket left open shows up as
// a difference between two counts.
std::size_t OpenDescriptors() {
    std::size_t count = 0;
    for ([[maybe_unused]] const auto& entry :
         std::filesystem::directory_iterator("/proc/self/fd")) {
        ++count;
    }
    return count;
}

void CloseAll(const std::vector<int>& descriptors) {
    for (int d : descriptors) {
        if (d >= 0) {
            ::close(d);
        }
    }
}

}  // namespace

// Ports 23456 through 23555 are taken, so the search must go 100 ports past the base to connect
// from 23556. Once 23556 is taken as well, it gives up with the bind failure and leaves no socket
// open.
TEST(DeviceConnectionFatalTest, LastFreePortIsUsedThenNoneIsLeft) {
    std::vector<int> taken;
    for (int port = 23456; port < 23556; ++port) {
        taken.push_back(BindLocalPort(static_cast<std::uint16_t>(port)));
        EXPECT_GE(taken.back(), 0) << "could not take " << port;
    }
    webtest::LoopbackServer server(kLast);
    server.ServeOnce("HTTP/1.1 200 OK\r\n\r\n");
    DeviceConnection connection = OpenDeviceConnection(webtest::Loopback(kLast), 23456,
                                                       webtest::Loopback(kLast), server.port, 0);
    EXPECT_FALSE(connection.failure.has_value());
    platform::CloseSocket(connection.socket);
    server.Wait();
    EXPECT_EQ(server.clientPort, 23556);

    taken.push_back(BindLocalPort(23556));
    const std::size_t open = OpenDescriptors();
    connection = OpenDeviceConnection(webtest::Loopback(kLast), 23456, webtest::Loopback(kLast),
                                      server.port, 0);
    EXPECT_EQ(OpenDescriptors(), open);  // the socket that found no port is closed
    CloseAll(taken);
    EXPECT_EQ(connection.socket, platform::kInvalidSocket);
    ASSERT_TRUE(connection.failure.has_value());
    EXPECT_STREQ(FailureText(*connection.failure), "Upgrade Failed: Can't bind HTTP socket");
}

TEST(DeviceConnectionFatalTest, NoSocketLeft) {
    // Use up every descriptor the process may have, so that no socket can be made.
    std::vector<int> taken;
    // dup fails once the descriptor limit is reached, so after this loop socket() cannot get a
    // descriptor.
    for (int d = ::dup(0); d >= 0; d = ::dup(0)) {
        taken.push_back(d);
    }
    DeviceConnection connection =
        OpenDeviceConnection(webtest::Loopback(kLast), 23456, webtest::Loopback(kLast), 80, 0);
    CloseAll(taken);
    EXPECT_EQ(connection.socket, platform::kInvalidSocket);
    ASSERT_TRUE(connection.failure.has_value());
    EXPECT_STREQ(FailureText(*connection.failure), "Upgrade Failed: Can't open HTTP socket");
}
