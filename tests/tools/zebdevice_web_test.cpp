// The simulator's web side, driven by the utility's own HTTP exchange: the two are written
// independently (the simulator hashes with OpenSSL), so agreement checks both.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "state/upgrade_state.h"
#include "tests/support/simulated_device.h"
#include "tools/zebdevice/device_state.h"
#include "web/device_cause.h"
#include "web/http_exchange.h"

// environ is handed to posix_spawn so zebdevice runs with this process's environment.
extern char** environ;

namespace {

// Every test runs the simulator on this port. Only the loopback address separates tests.
constexpr std::uint16_t kDevicePort = 18080;

// Each test has its own loopback address, shared by the simulator (port 18080) and the client
// (port 23456 upward), so tests running side by side never meet.
struct Bench {
    int last;  // 127.0.0.last

    // Address is the dotted form of 127.0.0.last, as the simulator's --address flag takes it.
    std::string Address() const { return "127.0.0." + std::to_string(last); }

    // The address and port are always passed, and any extra flags follow them.
    std::vector<std::string> DeviceArguments(std::vector<std::string> extra) const {
        std::vector<std::string> arguments = {"--address", Address(), "--port",
                                              std::to_string(kDevicePort)};
        arguments.insert(arguments.end(), extra.begin(), extra.end());
        return arguments;
    }

    // The default path is the status page the utility scrapes into gUpgradeState.deviceInfo. A
    // result of -1 is a digest challenge, 0 is no answer, and a positive value is an answer.
    std::int32_t Get(const char* path = "/admin/advanced") const {
        // 0x7f000000 | last is 127.0.0.last as a host-order number; with last = 46 that is
        // 0x7f00002e.
        std::uint32_t address = 0x7f000000u | static_cast<std::uint32_t>(last);
        DeviceRequest request{address,          23456, address,
                              kDevicePort,      path,  gUpgradeState.responseArea,
                              kResponseCapacity};
        return DeviceGet(request);
    }
};

// Sends `bytes` as they stand to the simulator and returns its answer (read until it closes,
// five seconds at most).
std::string RawExchange(const Bench& bench, const std::string& bytes) {
    // A raw socket lets tests send requests that the utility's own HTTP code would never build.
    int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(0x7f000000u | static_cast<std::uint32_t>(bench.last));
    sa.sin_port = htons(kDevicePort);
    std::string answer;
    if (::connect(s, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0) {
        ::send(s, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        char buffer[4096];
        // Reading stops when the simulator closes, on an error, or after 5 s of silence, with at
        // most 100 reads.
        for (int i = 0; i < 100; ++i) {
            pollfd p{s, POLLIN, 0};
            ssize_t n = ::poll(&p, 1, 5000) > 0 ? ::recv(s, buffer, sizeof buffer, 0) : 0;
            if (n <= 0) {
                break;
            }
            answer.append(buffer, static_cast<std::size_t>(n));
        }
    }
    ::close(s);
    return answer;
}

// These are the credentials the utility uses for its next digest answer. The nonce and count from
// the last challenge stay in gUpgradeState.digest.
void EnterPassword(const char* password) {
    std::strcpy(gUpgradeState.digest.username, "admin");
    std::strcpy(gUpgradeState.digest.password, password);
}

// Runs zebdevice with `arguments` and returns its exit status, waiting at most five seconds.
int ExitStatusOf(const std::vector<std::string>& arguments) {
    // ZEBDEVICE_PATH must be defined at build time as the simulator binary; it becomes argv[0].
    std::vector<std::string> all = {ZEBDEVICE_PATH};
    all.insert(all.end(), arguments.begin(), arguments.end());
    // posix_spawn takes char*, so pointers into the strings of all are used; all must outlive the
    // spawn.
    std::vector<char*> argv;
    for (std::string& a : all) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);
    // stdout and stderr go to /dev/null, so the expected failures print nothing into the test
    // output.
    posix_spawn_file_actions_t quiet;
    ::posix_spawn_file_actions_init(&quiet);
    ::posix_spawn_file_actions_addopen(&quiet, 1, "/dev/null", O_WRONLY, 0);
    ::posix_spawn_file_actions_addopen(&quiet, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    int spawned = ::posix_spawn(&pid, argv[0], &quiet, nullptr, argv.data(), environ);
    ::posix_spawn_file_actions_destroy(&quiet);
    if (spawned != 0) {
        return -1;
    }
    int status = 0;
    // The child is polled with WNOHANG, 500 times 10 ms, for 5 s in all.
    for (int i = 0; i < 500; ++i) {
        if (::waitpid(pid, &status, WNOHANG) == pid) {
            return status;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
    // A status of -1 has its low seven bits set, so WIFEXITED is false and the callers' checks
    // fail, as they do for a spawn failure.
    return -1;
}

class ZebdeviceWebTest : public ::testing::Test {
  protected:
    // gUpgradeState is global, so each test starts from a clean digest and clean device info.
    void SetUp() override { ResetUpgradeState(); }
};

}  // namespace

TEST_F(ZebdeviceWebTest, StatusPageFromFlagsAndCleanStop) {
    const Bench bench{46};
    SimulatedDevice device;
    ASSERT_TRUE(device.Start(
        bench.DeviceArguments({"--product", "ZEB-7700", "--mac", "00:11:22:33:44:55", "--serial",
                               "S-1", "--hardware", "2.1", "--version", "3.0.1.0001"})));
    EXPECT_GT(bench.Get(), 0);
    // The first 17 bytes of the response area are the status line.
    EXPECT_EQ(std::string(gUpgradeState.responseArea, 17), "HTTP/1.1 200 OK\r\n");
    const DeviceInfo& info = gUpgradeState.deviceInfo;
    EXPECT_STREQ(info.productName, "ZEB-7700");
    EXPECT_STREQ(info.macAddress, "00:11:22:33:44:55");
    EXPECT_STREQ(info.softwareVersion, "3.0.1.0001");
    EXPECT_STREQ(info.hardwareVersion, "2.1");
    EXPECT_STREQ(info.serialNumber, "S-1");
    EXPECT_TRUE(device.WaitForLog("request GET /admin/advanced auth=none", 2000));
    EXPECT_NE(device.Log().find("listening 127.0.0.46:18080"), std::string::npos);
    // Stop returns the simulator's wait status; exit code 0 shows it shut down cleanly.
    int status = device.Stop();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

TEST_F(ZebdeviceWebTest, DigestVariantsAgreeWithTheUtility) {
    const Bench bench{47};
    const std::vector<std::vector<std::string>> kVariants = {
        {"--qop", "auth", "--algorithm", "MD5"},
        {"--qop", "auth", "--algorithm", "MD5-sess", "--opaque", "0pq"},
        {"--qop", "auth-int", "--algorithm", "MD5"},
        {"--qop", "list", "--algorithm", "MD5-sess"},
        {"--qop", "none", "--algorithm", "none"},
    };
    for (const auto& variant : kVariants) {
        // variant[1] is the qop value and variant[3] the algorithm, which names the case in
        // failure output.
        SCOPED_TRACE(variant[1] + " " + variant[3]);
        // A reset per variant throws away the previous variant's nonce and count.
        ResetUpgradeState();
        std::vector<std::string> arguments = {"--password", "s3cret", "--nonce", "fixed",
                                              "--no-fetch"};
        arguments.insert(arguments.end(), variant.begin(), variant.end());
        SimulatedDevice device;
        ASSERT_TRUE(device.Start(bench.DeviceArguments(arguments)));

        // -1 is the challenge; the utility keeps its nonce for the answer that follows.
        EXPECT_EQ(bench.Get(), -1);  // challenge
        EnterPassword("s3cret");
        EXPECT_GT(bench.Get(), 0);
        // With no --version flag, the simulator reports 3.0.18.0411.
        EXPECT_STREQ(gUpgradeState.deviceInfo.softwareVersion, "3.0.18.0411");
        // The same nonce serves the next request with the next count.
        EXPECT_GT(bench.Get("/admin/upgrade?tftp://127.0.0.47:69/zeb1.bi1"), 0);
        EXPECT_TRUE(device.WaitForLog("upgrade tftp://127.0.0.47:69/zeb1.bi1", 2000));
        const std::string log = device.Log();
        // With qop none the answer carries no count, so the nc lines are checked only for the
        // other variants.
        if (variant[1] != "none") {
            EXPECT_NE(log.find("verify ok user=admin nc=000000001"), std::string::npos) << log;
            EXPECT_NE(log.find("verify ok user=admin nc=000000002"), std::string::npos) << log;
        }
        EXPECT_EQ(log.find("verify bad"), std::string::npos) << log;
        // A second "verify ok" after the first shows both requests were verified.
        EXPECT_NE(log.find("verify ok", log.find("verify ok") + 1), std::string::npos) << log;
    }
}

TEST_F(ZebdeviceWebTest, RefusesWrongPasswordAndReplayedCount) {
    const Bench bench{48};
    SimulatedDevice device;
    ASSERT_TRUE(device.Start(bench.DeviceArguments({"--password", "s3cret", "--nonce", "fixed"})));
    EXPECT_EQ(bench.Get(), -1);
    EnterPassword("guess");
    EXPECT_EQ(bench.Get(), -1);
    EXPECT_TRUE(device.WaitForLog("reason=\"wrong response\"", 2000));
    EXPECT_TRUE(device.WaitForLog("auth=bad", 2000));

    EnterPassword("s3cret");
    EXPECT_GT(bench.Get(), 0);
    // Lowering the stored count makes the utility send the last count again, which the device must
    // refuse.
    gUpgradeState.digest.nonceCount -= 1;  // send the last count again
    EXPECT_EQ(bench.Get(), -1);
    EXPECT_TRUE(device.WaitForLog("not above the last", 2000)) << device.Log();
}

TEST_F(ZebdeviceWebTest, FreshNonceWithEveryChallenge) {
    const Bench bench{49};
    SimulatedDevice device;
    // Without --nonce, the simulator picks a new nonce for each challenge.
    ASSERT_TRUE(device.Start(bench.DeviceArguments({"--password", "s3cret"})));
    EXPECT_EQ(bench.Get(), -1);
    const std::string first = gUpgradeState.digest.nonce;
    EnterPassword("guess");
    EXPECT_EQ(bench.Get(), -1);
    EXPECT_NE(first, gUpgradeState.digest.nonce);
    // The utility resets its count for the new nonce, so the next answer uses count 1.
    EXPECT_EQ(gUpgradeState.digest.nonceCount, 0u);  // a new nonce restarts the count
    EnterPassword("s3cret");
    EXPECT_GT(bench.Get(), 0);  // nc 1 with the new nonce
}

TEST_F(ZebdeviceWebTest, HttpFaults) {
    const Bench bench{50};
    const struct {
        const char* fault;
        // -2 is a sentinel only this table uses; no real result takes that value.
        std::int32_t expected;  // -2: any positive count
        const char* productName;
    } kCases[] = {
        {"http10", -2, "ZEB-6600"},  // classified as not HTTP/1.1, still scraped
        {"404", -2, "before"},
        {"oversize", kResponseCapacity, "ZEB-6600"},
        {"silent", 0, "before"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.fault);
        ResetUpgradeState();
        std::strcpy(gUpgradeState.deviceInfo.productName, "before");
        SimulatedDevice device;
        ASSERT_TRUE(device.Start(bench.DeviceArguments({"--fault", c.fault})));
        std::int32_t result = bench.Get();
        if (c.expected == -2) {
            EXPECT_GT(result, 0);
        } else {
            EXPECT_EQ(result, c.expected);
        }
        EXPECT_STREQ(gUpgradeState.deviceInfo.productName, c.productName);
    }
}

TEST_F(ZebdeviceWebTest, StallDelaysTheAnswer) {
    const Bench bench{51};
    SimulatedDevice device;
    ASSERT_TRUE(device.Start(bench.DeviceArguments({"--fault", "stall", "--stall-ms", "300"})));
    auto start = std::chrono::steady_clock::now();
    EXPECT_GT(bench.Get(), 0);
    // The answer cannot arrive before the 300 ms stall has passed.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(300));
}

TEST_F(ZebdeviceWebTest, UpgradeCommandWithoutFetch) {
    const Bench bench{52};
    SimulatedDevice device;
    ASSERT_TRUE(device.Start(bench.DeviceArguments({"--no-fetch"})));
    EXPECT_GT(bench.Get("/admin/upgrade?tftp://127.0.0.52:69/zeb3a7.bi1"), 0);
    EXPECT_TRUE(device.WaitForLog("upgrade tftp://127.0.0.52:69/zeb3a7.bi1", 2000));
    EXPECT_TRUE(device.WaitForLog("fetch skipped", 2000));
    EXPECT_GT(bench.Get("/admin/upgrade?ftp://x"), 0);
    EXPECT_TRUE(device.WaitForLog("upgrade refused", 2000));
    // The status page still answers, so the refused command flashed nothing.
    EXPECT_GT(bench.Get(), 0);  // still answering: nothing was flashed
    EXPECT_STREQ(gUpgradeState.deviceInfo.softwareVersion, "3.0.18.0411");
}

TEST_F(ZebdeviceWebTest, WebServerChallengesAreAnsweredOnConnectionsKeptOpen) {
    // Challenges as web servers write them, answers that keep the connection open for a minute:
    // the utility logs in with the eight digits those servers take and closes each connection
    // itself once the answer's length is in.
    const Bench bench{203};
    const std::vector<std::vector<std::string>> kVariants = {
        {"--challenge", "bare", "--algorithm", "MD5"},
        {"--challenge", "bare", "--algorithm", "MD5-sess", "--opaque", "0pq"},
        {"--challenge", "several", "--algorithm", "MD5"},
    };
    for (const auto& variant : kVariants) {
        SCOPED_TRACE(variant[1] + " " + variant[3]);
        ResetUpgradeState();
        std::vector<std::string> arguments = {"--password", "s3cret", "--keep-alive",
                                              "--nonce",    "fixed",  "--no-fetch"};
        arguments.insert(arguments.end(), variant.begin(), variant.end());
        SimulatedDevice device;
        ASSERT_TRUE(device.Start(bench.DeviceArguments(arguments)));

        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(bench.Get(), -1);
        EnterPassword("s3cret");
        EXPECT_GT(bench.Get(), 0);
        EXPECT_STREQ(gUpgradeState.deviceInfo.softwareVersion, "3.0.18.0411");
        EXPECT_GT(bench.Get("/admin/upgrade?tftp://127.0.0.203:69/zeb1.bi1"), 0);
        // Under 2 s for three requests shows the utility did not wait out the kept-open
        // connections. It closed each one itself.
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
        // "after 1 requests" means each kept-open connection carried only one request.
        EXPECT_TRUE(device.WaitForLog("keep-alive connection ended after 1 requests", 2000));
        const std::string log = device.Log();
        // The "nc=" prefix and the trailing newline pin exactly eight digits. The nine-digit form
        // "nc=000000001" would not match.
        EXPECT_NE(log.find("verify ok user=admin nc=00000001\n"), std::string::npos) << log;
        EXPECT_NE(log.find("verify ok user=admin nc=00000002\n"), std::string::npos) << log;
        EXPECT_EQ(log.find("verify bad"), std::string::npos) << log;
        // A cause of None shows the challenge styles left nothing for the utility to report.
        EXPECT_EQ(LastDeviceCause(), DeviceCause::None);
    }
}

TEST_F(ZebdeviceWebTest, WebServerChallengesRefuseTheDeviceForm) {
    // What the simulator refuses, as those servers do: the device's nine digits, an empty
    // algorithm; and with SHA-256 alone, any MD5 answer.
    const Bench bench{204};
    const struct {
        const char* style;
        // alter changes the utility's digest state after the challenge and before the answer.
        // Captureless lambdas convert to this plain function pointer.
        void (*alter)(DigestState*);
        const char* reason;
    } kCases[] = {
        {"bare", [](DigestState* d) { d->bareAlgorithm = false; },
         "reason=\"nc 000000001 is not eight digits\""},
        {"several", [](DigestState* d) { d->algorithm[0] = '\0'; },
         "reason=\"algorithm  not offered\""},
        {"sha256-only", [](DigestState*) {}, "reason=\"algorithm  not offered\""},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.style);
        ResetUpgradeState();
        SimulatedDevice device;
        ASSERT_TRUE(device.Start(bench.DeviceArguments(
            {"--password", "s3cret", "--nonce", "fixed", "--challenge", c.style})));
        EXPECT_EQ(bench.Get(), -1);
        EnterPassword("s3cret");
        // Applied after the challenge is parsed, so the change reaches only the answer.
        c.alter(&gUpgradeState.digest);
        EXPECT_EQ(bench.Get(), -1);
        EXPECT_TRUE(device.WaitForLog(c.reason, 2000)) << device.Log();
    }
    // The last one: the cause of the refusal is known.
    EXPECT_STREQ(gUpgradeState.digest.unanswerableAlgorithm, "SHA-256");
    EXPECT_EQ(LastDeviceCause(), DeviceCause::AlgorithmNotAnswerable);
}

TEST_F(ZebdeviceWebTest, RefusesRequestsThatCarryMoreThanOneRequest) {
    // The strict device: a second request behind the header block, a control character in it or
    // a line that is no header gets 400, and the log says why.
    const Bench bench{205};
    SimulatedDevice device;
    ASSERT_TRUE(device.Start(bench.DeviceArguments({})));
    const struct {
        std::string request;
        const char* reason;
    } kCases[] = {
        {"GET /admin/advanced HTTP/1.1\r\nHost: 192.168.2.110\r\n\r\n"
         "GET /admin/upgrade?tftp://127.0.0.205:69/x HTTP/1.1\r\n\r\n",
         "request refused: 55 bytes after the header block"},
        {"GET /admin/advanced HTTP/1.1\r\nAuthorization: Digest nonce=\"a\x01\"\r\n\r\n",
         "request refused: control character in line 1"},
        {"GET /admin/advanced HTTP/1.1\r\nHost: x\r\nnonce=\"a\"\r\n\r\n",
         "request refused: line 2 is no header"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.reason);
        // rfind with position 0 can match only at the start, so this checks that the answer begins
        // with a 400 status line.
        EXPECT_EQ(RawExchange(bench, c.request).rfind("HTTP/1.1 400 ", 0), 0u);
        EXPECT_TRUE(device.WaitForLog(c.reason, 2000)) << device.Log();
    }
    // No upgrade was logged, so the smuggled second request never ran.
    EXPECT_EQ(device.Log().find("upgrade tftp://"), std::string::npos);
    EXPECT_GT(bench.Get(), 0);  // the utility's own requests pass
}

TEST_F(ZebdeviceWebTest, UnterminatedChallengeValueSmugglesNothing) {
    // The nonce's line ends without its closing quote and an empty line and a request follow: the
    // utility answers with the nonce up to the line's end, and the device sees one request.
    const Bench bench{206};
    SimulatedDevice device;
    ASSERT_TRUE(device.Start(
        bench.DeviceArguments({"--password", "s3cret", "--fault", "unterminated-challenge"})));
    EXPECT_EQ(bench.Get(), -1);
    const std::string nonce = gUpgradeState.digest.nonce;
    // The nonce the simulator logged equals the one the utility stored, cut at the line's end.
    EXPECT_EQ(device.LogValue("challenge nonce", "nonce"), nonce);
    EnterPassword("s3cret");
    EXPECT_GT(bench.Get(), 0);
    EXPECT_STREQ(gUpgradeState.deviceInfo.softwareVersion, "3.0.18.0411");
    const std::string log = device.Log();
    EXPECT_EQ(log.find("request refused"), std::string::npos) << log;
    EXPECT_EQ(log.find("smuggled"), std::string::npos) << log;
    EXPECT_NE(log.find("verify ok"), std::string::npos) << log;
}

TEST_F(ZebdeviceWebTest, StaleNonceAndMissingOpaqueAreRefused) {
    const Bench bench{207};
    SimulatedDevice device;
    ASSERT_TRUE(device.Start(bench.DeviceArguments(
        {"--password", "s3cret", "--rotate-nonce", "1", "--opaque", "0pq", "--require-opaque"})));
    EXPECT_EQ(bench.Get(), -1);
    EnterPassword("s3cret");
    EXPECT_GT(bench.Get(), 0);
    const std::string first = gUpgradeState.digest.nonce;

    // Once the nonce has had its second, it is stale: a new challenge, and the count starts over.
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    EXPECT_EQ(bench.Get(), -1);
    EXPECT_TRUE(device.WaitForLog("reason=\"stale nonce\"", 2000)) << device.Log();
    EXPECT_TRUE(device.WaitForLog(" stale", 2000)) << device.Log();
    EXPECT_NE(gUpgradeState.digest.nonce, first);
    EXPECT_EQ(gUpgradeState.digest.nonceCount, 0u);
    EXPECT_GT(bench.Get(), 0);

    // An empty opaque leaves it out of the answer, which --require-opaque refuses.
    gUpgradeState.digest.opaque[0] = '\0';
    EXPECT_EQ(bench.Get(), -1);
    EXPECT_TRUE(device.WaitForLog("reason=\"opaque missing or wrong\"", 2000)) << device.Log();
}

TEST_F(ZebdeviceWebTest, HostileIdentityIsServedAsItStands) {
    const Bench bench{208};
    SimulatedDevice device;
    ASSERT_TRUE(device.Start(bench.DeviceArguments({"--hostile-identity"})));
    EXPECT_GT(bench.Get(), 0);
    zebdevice::DeviceSettings hostile;
    // The test fills a second settings object the same way, so it knows exactly what the simulator
    // served.
    zebdevice::UseHostileIdentity(&hostile);
    const DeviceInfo& info = gUpgradeState.deviceInfo;
    EXPECT_EQ(std::string(info.productName), hostile.product);
    EXPECT_EQ(std::string(info.macAddress), hostile.mac);
    EXPECT_EQ(std::string(info.hardwareVersion), hostile.hardware);
    EXPECT_EQ(std::string(info.serialNumber), hostile.serial);
    // These checks show the identity really contains an escape character and a CRLF, so scraping
    // them is actually exercised.
    EXPECT_NE(hostile.product.find('\x1b'), std::string::npos);
    EXPECT_NE(hostile.mac.find("\r\n"), std::string::npos);
}

TEST_F(ZebdeviceWebTest, UpgradeAnswerHeldOpen) {
    const Bench bench{209};
    SimulatedDevice device;
    ASSERT_TRUE(device.Start(bench.DeviceArguments({"--no-fetch", "--hold-upgrade-answer", "1"})));
    const auto start = std::chrono::steady_clock::now();
    EXPECT_GT(bench.Get("/admin/upgrade?tftp://127.0.0.209:69/zeb1.bi1"), 0);
    // The upgrade answer is held for the one second given by --hold-upgrade-answer.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
    // Even when held, the answer still carries the whole status page.
    EXPECT_NE(std::string(gUpgradeState.responseArea).find("Software Version:</td><td>3.0.18.0411"),
              std::string::npos);
    EXPECT_TRUE(device.WaitForLog("upgrade answer ended after the hold", 2000));
}

TEST(ZebdeviceFlagsTest, BadFlagsAndUnusablePortFail) {
    // Each list is wrong in one way: an unknown flag, an unknown qop, a port above 65535, an
    // unparsable address, or a flag missing its value.
    for (const std::vector<std::string>& arguments :
         std::vector<std::vector<std::string>>{{"--bogus"},
                                               {"--qop", "sometimes"},
                                               {"--port", "70000"},
                                               {"--address", "not-an-address"},
                                               {"--password"}}) {
        int status = ExitStatusOf(arguments);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) != 0) << arguments[0];
    }

    // A port already taken on the address.
    int taken = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(0x7f000035);  // 127.0.0.53
    sa.sin_port = htons(18081);
    ASSERT_EQ(::bind(taken, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
    ASSERT_EQ(::listen(taken, 1), 0);
    int status = ExitStatusOf({"--address", "127.0.0.53", "--port", "18081"});
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) != 0) << status;
    ::close(taken);

    // --help is the one run here that must exit with 0.
    status = ExitStatusOf({"--help"});
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}
