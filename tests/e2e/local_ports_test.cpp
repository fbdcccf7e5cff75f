// The local ports of the HTTP exchanges, 23456 to 23556, shared by every exchange of the program
// and, in the many-devices mode, by all its device processes: ports its own earlier exchanges
// left in TIME_WAIT serve again, and a port failure is never taken for the device's verdict.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "resources/ids.h"
#include "tests/e2e/fleet_run.h"
#include "tests/e2e/upgrade_run.h"
#include "tests/support/loopback.h"
#include "tests/support/simulated_device.h"
#include "web/device_contract.h"
#include "web/http_exchange.h"

using ::testing::HasSubstr;
using testsupport::ProgramResult;

namespace {

constexpr std::uint16_t kFirstPort = kRequestBasePort;
constexpr int kPorts = kLocalPortTries;

std::string Describe(const ProgramResult& r) {
    return "status " + std::to_string(r.status) + (r.timedOut ? " (timed out)" : "") +
           "\nstdout:\n" + r.out + "\nstderr:\n" + r.err;
}

// Connections in TIME_WAIT from `local`'s ports of the range to `peer`:`peerPort` (host order),
// as the system lists them.
int TimeWaitPorts(std::uint32_t local, std::uint32_t peer, std::uint16_t peerPort) {
    std::ifstream table("/proc/net/tcp");
    std::string line;
    std::getline(table, line);  // the column names
    int count = 0;
    while (std::getline(table, line)) {
        unsigned localAddress = 0, localPort = 0, remoteAddress = 0, remotePort = 0, state = 0;
        if (std::sscanf(line.c_str(), " %*d: %8X:%4X %8X:%4X %2X", &localAddress, &localPort,
                        &remoteAddress, &remotePort, &state) == 5 &&
            state == 6 && localAddress == htonl(local) && remoteAddress == htonl(peer) &&
            remotePort == peerPort && localPort >= kFirstPort && localPort < kFirstPort + kPorts) {
            ++count;
        }
    }
    return count;
}

// Leaves every port of the range on `local` in TIME_WAIT, as the program's exchanges do when
// they close first: the program's own exchange code connects from each port to a listener of the
// test, and this side closes first. Returns how many ports it left so.
int LeaveEveryPortInTimeWait(std::uint32_t local, int peerLast) {
    int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(Loopback(peerLast));
    socklen_t length = sizeof at;
    if (::bind(listener, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0 ||
        ::listen(listener, 2 * kPorts) != 0 ||
        ::getsockname(listener, reinterpret_cast<sockaddr*>(&at), &length) != 0) {
        ::close(listener);
        return 0;
    }
    const std::uint16_t port = ntohs(at.sin_port);
    std::vector<platform::Socket> clients;
    for (int i = 0; i < kPorts; ++i) {
        DeviceConnection c = OpenDeviceConnection(local, kFirstPort, Loopback(peerLast), port, 0);
        if (c.failure || c.socket == platform::kInvalidSocket) {
            break;
        }
        clients.push_back(c.socket);
    }
    std::vector<int> served;
    for (std::size_t i = 0; i < clients.size(); ++i) {
        served.push_back(::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC));
    }
    for (platform::Socket c : clients) {
        platform::CloseSocket(c);  // this side first
    }
    for (int s : served) {
        char byte;
        [[maybe_unused]] ssize_t end = ::recv(s, &byte, 1, 0);  // the client's close
        ::close(s);
    }
    ::close(listener);
    return TimeWaitPorts(local, Loopback(peerLast), port);
}

// Every port of the range on `local` held by a listening socket of another program.
class HeldPorts {
  public:
    explicit HeldPorts(std::uint32_t local) {
        for (int i = 0; i < kPorts; ++i) {
            int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_in at{};
            at.sin_family = AF_INET;
            at.sin_addr.s_addr = htonl(local);
            at.sin_port = htons(static_cast<std::uint16_t>(kFirstPort + i));
            if (::bind(s, reinterpret_cast<sockaddr*>(&at), sizeof at) == 0 &&
                ::listen(s, 1) == 0) {
                held_.push_back(s);
            } else {
                ::close(s);
            }
        }
    }
    ~HeldPorts() {
        for (int s : held_) {
            ::close(s);
        }
    }
    HeldPorts(const HeldPorts&) = delete;
    HeldPorts& operator=(const HeldPorts&) = delete;
    int Count() const { return static_cast<int>(held_.size()); }

  private:
    std::vector<int> held_;
};

// The JSON report lines by device.
std::map<std::string, nlohmann::json> Reports(const std::string& out) {
    std::map<std::string, nlohmann::json> reports;
    for (const std::string& line : LinesStartingWith(out, "{")) {
        nlohmann::json report = nlohmann::json::parse(line, nullptr, false);
        if (!report.is_discarded()) {
            reports[report["device"]] = report;
        }
    }
    return reports;
}

// The SHA-256 of every image a simulator fetched, in order.
std::vector<std::string> FetchedImages(const SimulatedDevice& device) {
    std::vector<std::string> images;
    for (const std::string& line : LinesStartingWith(device.Log(), "")) {
        const std::size_t at = line.find("fetch complete");
        const std::size_t sha = line.find("sha256=", at == std::string::npos ? line.size() : at);
        if (sha != std::string::npos) {
            images.push_back(line.substr(sha + 7, 64));
        }
    }
    return images;
}

TEST(LocalPortsEndToEnd, AnUpgradeOverPortsLeftInTimeWaitSucceeds) {
    ASSERT_EQ(LeaveEveryPortInTimeWait(Loopback(1), 240), kPorts);
    SimulatedDevice device;
    ASSERT_TRUE(device.Start({"--address", "127.0.0.232", "--flash-seconds", "1"}));
    ChildResult run = RunUpgradeProgram([](ScriptedUser& user) {
        PassWarningAndAddress(user, "127.0.0.232", kDialogAddressAdapter);
        user.WaitForDialog(kDialogConfirmSingle);
        user.Click(kControlOk);
        user.SetTimeout(45000);
        user.WaitForDialog(kDialogSuccess);
        user.Click(kControlOk);
    });
    EXPECT_FALSE(run.timedOut) << run.transcript;
    EXPECT_THAT(run.transcript, HasSubstr("outcome upgraded=1 zebupgrade: ZEB@127.0.0.232 reports "
                                          "version " ZEB_DEFAULT_IMAGE_VERSION ": upgraded in "));
    EXPECT_EQ(FetchedImages(device), std::vector<std::string>{Sha256OfFile(ZEB_TEST_TARGET_IMAGE)});
}

// Twenty devices, twice back to back (the second run forced, as an administrator would repeat
// it), over ports that the program's own earlier connections left in TIME_WAIT. Ten at a time:
// every exchange meets a port in TIME_WAIT however many run at once, and twenty transfers at
// once on the test clock can miss their time-outs on a loaded machine (a sanitizer's build).
TEST(LocalPortsEndToEnd, TwoRunsBackToBackOverPortsLeftInTimeWaitUpgradeEveryDevice) {
    ASSERT_EQ(LeaveEveryPortInTimeWait(Loopback(1), 241), kPorts);
    std::vector<std::unique_ptr<SimulatedDevice>> devices;
    std::vector<std::string> args = {"--yes", "--json", "--jobs", "10"};
    for (int i = 1; i <= 20; ++i) {
        const std::string address = "127.0.5." + std::to_string(i);
        devices.push_back(std::make_unique<SimulatedDevice>());
        ASSERT_TRUE(devices.back()->Start({"--address", address, "--flash-seconds", "1"}));
        args.push_back(address);
    }
    for (const char* run : {"first", "second"}) {
        SCOPED_TRACE(run);
        if (std::string(run) == "second") {
            args.push_back("--force");  // the devices now report the version carried
        }
        ProgramResult r = RunFleetCommand(args, WithTimeout(90000));
        ASSERT_FALSE(r.timedOut) << Describe(r);
        EXPECT_EQ(r.status, 0) << Describe(r);
        EXPECT_THAT(r.err, HasSubstr("zebupgrade: 20 devices: 20 upgraded in ")) << Describe(r);
        auto reports = Reports(r.out);
        EXPECT_EQ(reports.size(), 20u) << Describe(r);
        for (auto& [device, report] : reports) {
            EXPECT_EQ(report["status"], "upgraded") << report.dump();
        }
    }
    const std::string image = Sha256OfFile(ZEB_TEST_TARGET_IMAGE);
    for (const auto& device : devices) {
        EXPECT_EQ(FetchedImages(*device), (std::vector<std::string>{image, image}))
            << device->Log();
    }
}

// Every port of the range held by another program's listening sockets, before the device is
// contacted or from its flashing on: the device is left not started, or reported unverified;
// never failed, never upgraded.
struct HeldCase {
    const char* name;
    const char* device;
    bool fromTheStart;  // else from the device's flashing on
    const char* status;
    std::vector<std::string> causeParts;
    const char* recap;
    bool fetched;
};

void PrintTo(const HeldCase& c, std::ostream* out) {
    *out << c.name;
}

class HeldPortsTest : public ::testing::TestWithParam<HeldCase> {};

TEST_P(HeldPortsTest, APortFailureIsNeverTheDevicesVerdict) {
    const HeldCase& c = GetParam();
    // A local address of its own, so that the ports held touch no other test.
    const std::uint32_t local = 0x7f000901;  // 127.0.9.1
    SimulatedDevice device;
    ASSERT_TRUE(device.Start({"--address", c.device, "--flash-seconds", "1"}));
    std::unique_ptr<HeldPorts> held;
    if (c.fromTheStart) {
        held = std::make_unique<HeldPorts>(local);
        ASSERT_EQ(held->Count(), kPorts);
    }
    std::vector<SignalAt> signals;
    if (!c.fromTheStart) {
        // Signal 0 sends nothing: the ports are taken the moment the flashing shows.
        signals.push_back({std::string(c.device) + ": flashing", 0,
                           [&held](pid_t) { held = std::make_unique<HeldPorts>(0x7f000901); }});
    }
    ProgramResult r = RunFleetCommand({"--yes", "--json", "--local-address", "127.0.9.1", c.device},
                                      WithTimeout(60000), signals, {0x7f000001, local});
    ASSERT_FALSE(r.timedOut) << Describe(r);
    ASSERT_NE(held, nullptr) << Describe(r);
    EXPECT_EQ(held->Count(), kPorts);
    EXPECT_EQ(r.status, 1) << Describe(r);
    nlohmann::json report = Reports(r.out)[c.device];
    EXPECT_EQ(report["status"], c.status) << Describe(r);
    EXPECT_EQ(report["verified"], false);
    EXPECT_EQ(report["error"], "Upgrade Failed: Can't bind HTTP socket") << report.dump();
    for (const std::string& part : c.causeParts) {
        EXPECT_THAT(report["cause"].get<std::string>(), HasSubstr(part)) << report.dump();
    }
    EXPECT_THAT(r.err, HasSubstr(c.recap)) << Describe(r);
    if (std::string(c.status) == "not-started") {
        // What to do, once, in the recap.
        EXPECT_THAT(r.err, HasSubstr("; 1 not started: no local port from 23456 to 23556 was free "
                                     "(wait a minute, or lower --jobs, and run again)"));
    }
    if (c.fetched) {
        EXPECT_EQ(FetchedImages(device),
                  std::vector<std::string>{Sha256OfFile(ZEB_TEST_TARGET_IMAGE)});
    } else {
        EXPECT_EQ(device.Log().find("request GET"), std::string::npos) << device.Log();
    }
}

const HeldCase kHeldCases[] = {
    {"BeforeTheDeviceIsContacted",
     "127.0.9.2",
     true,
     "not-started",
     {"no local port from 23456 to 23556 was free on this computer",
      "the device was not told to fetch the firmware"},
     "1 device: 1 not-started in ",
     false},
    {"AfterTheWholeImageWasSent",
     "127.0.9.3",
     false,
     "unverified",
     {"ZEB@127.0.9.3 was sent the whole image, and it could not be asked for its version after "
      "flashing: 10 of the 10 status requests could not be sent (no local port from 23456 to "
      "23556 was free on this computer); whether it now runs " ZEB_DEFAULT_IMAGE_VERSION
      " is unknown"},
     "1 device: 1 unverified in ",
     true},
};

INSTANTIATE_TEST_SUITE_P(EveryPortHeld, HeldPortsTest, ::testing::ValuesIn(kHeldCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
