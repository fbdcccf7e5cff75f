// The simulated device's upgrade: told over HTTP to fetch an image, it fetches it from a small
// TFTP server played by the test, refuses HTTP while flashing, then reports the new version.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "state/upgrade_state.h"
#include "tests/support/loopback.h"
#include "tests/support/simulated_device.h"
#include "web/device_cause.h"
#include "web/http_exchange.h"

namespace {

// The device's web port is shared by every test in this file, while the loopback address differs
// per test.
constexpr std::uint16_t kDevicePort = 18080;
// This port also appears in UpgradePath, so the upgrade command points the device at ServeImage's
// listener.
constexpr std::uint16_t kTftpPort = 18069;

// An image of 1300 bytes (three blocks) whose header carries `version` at offset 92.
std::string MakeImage(const char* version) {
    // 1300 bytes split into TFTP blocks of 512, 512 and 276 bytes.
    std::string image(1300, '\0');
    std::memcpy(image.data(), "zeb6600", 7);
    // The version is copied without its NUL. It stays terminated only because the bytes from 92 up
    // to 128 start out zero.
    std::memcpy(image.data() + 92, version, std::strlen(version));
    for (std::size_t i = 128; i < image.size(); ++i) {
        // i * 7 truncated to a char fills the body with varying bytes, so a misplaced block would
        // change the image.
        image[i] = static_cast<char>(i * 7);
    }
    return image;
}

// Port 0 lets the system pick a free port. A failed bind closes the socket and returns -1.
int UdpSocket(std::uint32_t address, std::uint16_t port) {
    int s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(address);
    sa.sin_port = htons(port);
    if (::bind(s, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
        ::close(s);
        return -1;
    }
    return s;
}

// Returns false on a timeout, a poll error, or a datagram under 4 bytes. Callers can therefore
// read packet[1] to packet[3] without checking the length. Datagrams longer than the 1024-byte
// buffer are cut short.
bool Receive(int s, std::string* packet, sockaddr_in* from, int timeoutMs) {
    pollfd p{s, POLLIN, 0};
    if (::poll(&p, 1, timeoutMs) <= 0) {
        return false;
    }
    char buffer[1024];
    socklen_t length = sizeof *from;
    ssize_t n = ::recvfrom(s, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(from), &length);
    if (n < 4) {
        return false;
    }
    packet->assign(buffer, static_cast<std::size_t>(n));
    return true;
}

// Serves one read request on 127.0.0.`last`:kTftpPort: an OACK with tsize and timeout, then the
// blocks in lock-step. Returns the file name asked for ("" when none came or the transfer
// failed). Bounded: each wait lasts at most five seconds.
std::string ServeImage(int last, const std::string& image) {
    // The listener on kTftpPort takes only the read request. The transfer itself runs from a
    // second socket on a fresh port, and the device has to follow the reply to that port.
    int listener = UdpSocket(Loopback(last), kTftpPort);
    std::string packet;
    sockaddr_in device{};
    // packet[1] must be 1, the read-request opcode. Anything else, or no packet within 5 s, ends
    // the serve with an empty name.
    if (listener < 0 || !Receive(listener, &packet, &device, 5000) || packet[1] != 1) {
        ::close(listener);
        return "";
    }
    // The name is read from offset 2 up to its terminating NUL; the mode and options after it are
    // ignored.
    std::string name = packet.c_str() + 2;
    ::close(listener);
    int s = UdpSocket(Loopback(last), 0);
    auto send = [&](const std::string& bytes) {
        ::sendto(s, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&device),
                 sizeof device);
    };
    // The tsize option is the image's exact length, so a device that checks the size sees it
    // match. The literal is split where a digit follows \0 so no longer octal escape forms.
    std::string oack = std::string("\0\6tsize\0", 8) + std::to_string(image.size()) +
                       std::string(
                           "\0timeout\0"
                           "5\0",
                           11);
    send(oack);
    // block is the number the next ACK must carry: ACK 0 answers the OACK, and ACK n answers block
    // n, after which block n + 1 goes out.
    for (unsigned block = 0;; ++block) {
        sockaddr_in from{};
        // A missing ACK, a packet that is not an ACK (opcode 4), or an ACK for the wrong block
        // clears the name, so the caller sees the transfer failed.
        if (!Receive(s, &packet, &from, 5000) || packet[1] != 4 ||
            static_cast<unsigned>(static_cast<unsigned char>(packet[2]) << 8 |
                                  static_cast<unsigned char>(packet[3])) != block) {
            name.clear();
            break;
        }
        // For 1300 bytes, ACK 0 sends offset 0, ACK 1 sends 512, and ACK 2 sends 1024 (276 bytes).
        // ACK 3 gives 1536, which is above 1300, so the serve ends. An image whose size is an
        // exact multiple of 512 gets an empty last block, because offset == size is not above it.
        std::size_t offset = block * 512u;
        if (offset > image.size()) {
            break;  // the last ACK
        }
        std::string data = {'\0', '\3', static_cast<char>((block + 1) >> 8),
                            static_cast<char>(block + 1)};
        data += image.substr(offset, 512);
        send(data);
    }
    ::close(s);
    return name;
}

// The request uses the same address at both ends and local port 23456, and the answer lands in
// gUpgradeState.responseArea. These tests read DeviceGet's result as positive for an answer and 0
// for none.
std::int32_t Get(int last, const std::string& path) {
    DeviceRequest request{Loopback(last),   23456,        Loopback(last),
                          kDevicePort,      path.c_str(), gUpgradeState.responseArea,
                          kResponseCapacity};
    return DeviceGet(request);
}

// "--flash-seconds 1" keeps the flashing phase to about one second, well inside the log waits
// below.
std::vector<std::string> DeviceArguments(int last, std::vector<std::string> extra) {
    std::vector<std::string> arguments = {"--address",       "127.0.0." + std::to_string(last),
                                          "--port",          std::to_string(kDevicePort),
                                          "--flash-seconds", "1"};
    arguments.insert(arguments.end(), extra.begin(), extra.end());
    return arguments;
}

// The URL's port is kTftpPort, so the device fetches from ServeImage.
std::string UpgradePath(int last) {
    return "/admin/upgrade?tftp://127.0.0." + std::to_string(last) + ":18069/zeb3a7.bi1";
}

}  // namespace

TEST(ZebdeviceFlashTest, FetchFlashThenReportTheImageVersion) {
    // Each test has its own address, so devices and TFTP servers from different tests never share
    // a socket.
    const int last = 39;  // 127.0.0.39
    ResetUpgradeState();
    SimulatedDevice device;
    ASSERT_TRUE(device.Start(DeviceArguments(last, {})));
    std::thread server;
    std::string served;
    // The server thread starts before the upgrade command, so a listener can already be waiting
    // when the device asks for the image.
    server = std::thread([&] { served = ServeImage(last, MakeImage("9.8.7.0001")); });
    EXPECT_GT(Get(last, UpgradePath(last)), 0);
    // join waits until the whole transfer has been served or has failed, so served is final when
    // it is checked.
    server.join();
    EXPECT_EQ(served, "/zeb3a7.bi1");
    EXPECT_TRUE(device.WaitForLog("upgrade tftp://127.0.0.39:18069/zeb3a7.bi1", 2000));
    ASSERT_TRUE(device.WaitForLog("flashing 1 s", 5000)) << device.Log();
    // While flashing, the device gives the utility no answer at all, which DeviceGet reports as 0.
    EXPECT_EQ(Get(last, "/admin/advanced"), 0);  // no answer while flashing
    ASSERT_TRUE(device.WaitForLog("flashed version 9.8.7.0001", 5000)) << device.Log();
    EXPECT_GT(Get(last, "/admin/advanced"), 0);
    // The status page now shows the version written into the image header at offset 92.
    EXPECT_STREQ(gUpgradeState.deviceInfo.softwareVersion, "9.8.7.0001");
}

TEST(ZebdeviceFlashTest, AfterFlashOverrides) {
    const int last = 40;  // 127.0.0.40
    const struct {
        const char* flag;
        const char* value;
        const char* logLine;
        bool answers;
    } kCases[] = {
        {"--after-flash-version", "1.2.3.4", "flashed version 1.2.3.4", true},
        {"--after-flash-silent", nullptr, "flashed, silent from now on", false},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.flag);
        // Each case starts from fresh shared state and a fresh device, so the first case's version
        // cannot satisfy the second.
        ResetUpgradeState();
        std::vector<std::string> extra = {c.flag};
        if (c.value != nullptr) {
            extra.push_back(c.value);
        }
        SimulatedDevice device;
        ASSERT_TRUE(device.Start(DeviceArguments(last, extra)));
        // Starting the server before the command and joining it before the log wait keeps each
        // case's transfer finished before the next case begins.
        std::thread server([&] { ServeImage(last, MakeImage("9.8.7.0001")); });
        EXPECT_GT(Get(last, UpgradePath(last)), 0);
        server.join();
        ASSERT_TRUE(device.WaitForLog(c.logLine, 5000)) << device.Log();
        std::int32_t result = Get(last, "/admin/advanced");
        if (c.answers) {
            EXPECT_GT(result, 0);
            EXPECT_STREQ(gUpgradeState.deviceInfo.softwareVersion, "1.2.3.4");
        } else {
            EXPECT_EQ(result, 0);
        }
    }
}

TEST(ZebdeviceFlashTest, LaterCommandSupersedesAFetchStillWaiting) {
    // The first command names a port where no server answers; while that fetch still waits, a
    // second command names the test's server, and its image is the one flashed.
    const int last = 42;  // 127.0.0.42
    ResetUpgradeState();
    SimulatedDevice device;
    // A 4000 ms fetch timeout keeps the first, unanswered fetch waiting long enough for the second
    // command to arrive while it still runs.
    ASSERT_TRUE(device.Start(DeviceArguments(last, {"--tftp-timeout-ms", "4000"})));
    // Nothing listens on 18068, so this fetch only waits.
    EXPECT_GT(Get(last, "/admin/upgrade?tftp://127.0.0.42:18068/zeb1.bi0"), 0);
    ASSERT_TRUE(device.WaitForLog("upgrade tftp://127.0.0.42:18068/zeb1.bi0", 2000));
    std::string served;
    std::thread server([&] { served = ServeImage(last, MakeImage("9.8.7.0002")); });
    EXPECT_GT(Get(last, UpgradePath(last)), 0);
    server.join();
    EXPECT_EQ(served, "/zeb3a7.bi1");
    EXPECT_TRUE(device.WaitForLog("upgrade replaces fetch 1", 2000)) << device.Log();
    ASSERT_TRUE(device.WaitForLog("flashed version 9.8.7.0002", 5000)) << device.Log();
    // The 6 s wait is longer than the 4000 ms fetch timeout set above.
    ASSERT_TRUE(device.WaitForLog("fetch 1 ended after a later upgrade command", 6000))
        << device.Log();
    EXPECT_GT(Get(last, "/admin/advanced"), 0);
    EXPECT_STREQ(gUpgradeState.deviceInfo.softwareVersion, "9.8.7.0002");
}

TEST(ZebdeviceFlashTest, ComesBackOnlyAfterItsTime) {
    // After the fetch the web server does not even listen: connections are refused until it
    // comes back.
    const int last = 43;  // 127.0.0.43
    ResetUpgradeState();
    SimulatedDevice device;
    // "--come-back-after 2" keeps the web server away for a while after the fetch, long enough for
    // the refused Get below.
    ASSERT_TRUE(device.Start(DeviceArguments(last, {"--come-back-after", "2"})));
    std::thread server([&] { ServeImage(last, MakeImage("9.8.7.0003")); });
    EXPECT_GT(Get(last, UpgradePath(last)), 0);
    server.join();
    ASSERT_TRUE(device.WaitForLog("web server stopped listening", 3000)) << device.Log();
    EXPECT_EQ(Get(last, "/admin/advanced"), 0);
    // The cause tells a refused connection apart from a device that accepts but stays silent.
    EXPECT_EQ(LastDeviceCause(), DeviceCause::NoConnection);
    ASSERT_TRUE(device.WaitForLog("web server back", 4000)) << device.Log();
    EXPECT_GT(Get(last, "/admin/advanced"), 0);
    EXPECT_STREQ(gUpgradeState.deviceInfo.softwareVersion, "9.8.7.0003");
}
