/*
 * Runs the device HTTP exchange end to end against loopback test servers. DeviceGet connects from
 * a local port searched upward from a base, sends one GET (with a Digest Authorization line once a
 * password is set) and reads the answer into the caller's area before classifying and scraping it.
 * It returns the answer's size, -1 for a usable Digest challenge, or 0 when no usable answer came,
 * and LastDeviceCause says why. It also writes to the global gUpgradeState: the response area, the
 * scraped DeviceInfo, and the digest record whose nonceCount rises on each request made with a
 * password. The rest covers ClassifyResponse, ExtractLabeledField, socket-address conversion and
 * CarriesStatusPage, plus how the answer's framing decides when and by which side the connection
 * ends.
 */
#include "web/http_exchange.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "platform/ipv4.h"
#include "state/upgrade_state.h"
#include "tests/support/loopback_server.h"
#include "tests/support/silent_listener.h"
#include "web/device_cause.h"

using webtest::Loopback;
using webtest::LoopbackServer;

namespace {

// The status page lays out each label cell before its value cell; DeviceGet's scrape is checked
// against these five values.
constexpr const char* kStatusPage =
    "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\n\r\n<html><body><table>"
    "<tr><td>Product Name:</td><td>ZEB-6600</td></tr>"
    "<tr><td>MAC Address:</td><td>02:5A:45:42:00:01</td></tr>"
    "<tr><td>Software Version:</td><td>3.0.18.0411</td></tr>"
    "<tr><td>Hardware Version:</td><td>1.2</td></tr>"
    "<tr><td>Serial Number:</td><td>ZEB0012345</td></tr>"
    "</table></body></html>";

// A 401 in the device's form, with algorithm and qop quoted. Its realm and nonce are the inputs of
// the hashlib digests expected below.
constexpr const char* kChallenge =
    "HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Digest realm=\"ZEB Device\", "
    "nonce=\"5f2a9c0e77d1\", qop=\"auth\", algorithm=\"MD5\"\r\n\r\n";

// The client and the test server share the test's own loopback address (the server on a free
// port), so tests running side by side never meet.
std::int32_t Get(int last, std::uint16_t serverPort) {
    DeviceRequest request{Loopback(last),    23456,
                          Loopback(last),    serverPort,
                          "/admin/advanced", gUpgradeState.responseArea,
                          kResponseCapacity};
    return DeviceGet(request);
}

// DeviceGet writes into the global gUpgradeState, so each test starts from a reset record and no
// credentials, counts or scraped fields carry over from earlier tests.
class DeviceGetTest : public ::testing::Test {
  protected:
    void SetUp() override { ResetUpgradeState(); }
};

}  // namespace

// -1 unless the text begins with "HTTP/1.1" exactly. -2 when the ninth character is missing or
// only spaces and tabs follow it. 0 for status 200, and 2 for any other status, even a cut one. 1
// only for a 401 whose header, written "WWW-Authenticate" as in the last case, gives
// ParseChallenge a realm and a nonce. The same header in lower case gives 2, and only a result of
// 1 stores a nonce.
TEST(ClassifyResponseTest, StatusLines) {
    const struct {
        const char* response;
        int expected;
    } kCases[] = {
        {"", -1},
        {"HTTP/1.0 200 OK\r\n\r\n", -1},
        {"http/1.1 200 OK\r\n\r\n", -1},
        {"HTTP/1.", -1},
        {"HTTP/1.1", -2},  // the ninth character would lie past the end
        {"HTTP/1.1 ", -2},
        {"HTTP/1.1 \t \t", -2},
        {"HTTP/1.1 200 OK\r\n\r\n", 0},
        {"HTTP/1.1x200", 0},  // the ninth character is not examined
        {"HTTP/1.1 \t 200", 0},
        {"HTTP/1.1 20", 2},
        {"HTTP/1.1 404 Not Found\r\n\r\n", 2},
        {"HTTP/1.1 401 Unauthorized\r\n\r\n", 2},
        {"HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Digest realm=\"r\"\r\n\r\n", 2},
        {"HTTP/1.1 401 Unauthorized\r\nwww-authenticate: Digest realm=\"r\", nonce=\"n\"\r\n", 2},
        {"HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Digest realm=\"r\", nonce=\"n\"\r\n", 1},
    };
    for (const auto& c : kCases) {
        DigestState state{};
        EXPECT_EQ(ClassifyResponse(c.response, &state), c.expected) << '"' << c.response << '"';
        EXPECT_STREQ(state.nonce, c.expected == 1 ? "n" : "");
    }
}

// From the label the scan goes to the first '>', steps over any tags that follow directly, and
// takes the text up to the next '<' or the end, so "</td>\r\n<td>" yields "\r\n" and "&amp;" stays
// as written. With no exact-case label, or no '>' after it, the destination keeps "old".
TEST(ExtractLabeledFieldTest, Values) {
    const struct {
        const char* text;
        const char* expected;
    } kCases[] = {
        {"<td>Serial Number:</td><td>ZEB0012345</td>", "ZEB0012345"},
        {"Serial Number:</td></tr><tr><td>v 1 &amp; 2</td>", "v 1 &amp; 2"},
        {"Serial Number:</td>\r\n<td>x</td>", "\r\n"},  // text after a tag is the value
        {"Serial Number:>", ""},
        {"Serial Number:</td><td>", ""},
        {"Serial Number:</td><td>runs to the end", "runs to the end"},
        {"Serial Number:</td><td", "old"},  // no ">" after the last tag
        {"Serial Number: no tags", "old"},
        {"serial number:</td><td>x</td>", "old"},  // the label is case-sensitive
        {"<td>Software Version:</td><td>1</td><td>Serial Number:</td><td>2</td>", "2"},
    };
    for (const auto& c : kCases) {
        char destination[128] = "old";
        ExtractLabeledField(c.text, "Serial Number:", destination, 127);
        EXPECT_STREQ(destination, c.expected) << '"' << c.text << '"';
    }

    // The 200-character value is cut to the given 127, and the NUL lands at index 127 over the '#'
    // fill.
    const std::string longValue(200, 'x');
    const std::string text = "Product Name:</td><td>" + longValue + "</td>";
    char destination[128];
    std::memset(destination, '#', sizeof destination);
    ExtractLabeledField(text.c_str(), "Product Name:", destination, 127);
    EXPECT_EQ(std::string(destination), std::string(127, 'x'));
}

TEST(ClassifyResponseTest, EveryTruncationStaysInsideTheText) {
    // Each prefix of a challenge and of a status page in an area of exactly its size: a read
    // past the NUL shows up under the address sanitizer.
    for (const char* answer : {kChallenge, kStatusPage}) {
        const std::size_t full = std::strlen(answer);
        for (std::size_t length = 0; length <= full; ++length) {
            std::vector<char> area(answer, answer + length);
            area.push_back('\0');
            DigestState state{};
            int result = ClassifyResponse(area.data(), &state);
            // Any result from -2 to 2 passes; what matters is that no prefix makes either helper
            // read beyond it.
            EXPECT_GE(result, -2);
            EXPECT_LE(result, 2);
            char field[128] = "";
            for (const char* label : {"Product Name:", "Serial Number:"}) {
                ExtractLabeledField(area.data(), label, field, 127);
            }
        }
    }
}

// MakeSocketAddress takes values in host order. bytes[0] being 192 shows the address is stored
// most significant byte first, and ReadSocketAddress turns both values back.
TEST(SocketAddressTest, RoundTripInNetworkOrder) {
    platform::SocketAddress a;
    MakeSocketAddress(0xc0a8026e, 23456, &a);  // 192.168.2.110
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(&a.addressNetworkOrder);
    EXPECT_EQ(bytes[0], 192);
    EXPECT_EQ(bytes[3], 110);
    EXPECT_EQ(a.family, platform::kAddressFamilyIPv4);
    EXPECT_EQ(a.portNetworkOrder, htons(23456));
    std::uint32_t address = 0;
    std::uint16_t port = 0;
    ReadSocketAddress(a, &address, &port);
    EXPECT_EQ(address, 0xc0a8026eu);
    EXPECT_EQ(port, 23456);
    MakeSocketAddress(0, 0, &a);
    EXPECT_EQ(a.addressNetworkOrder, 0u);
}

// Without a password the request is a bare GET with a Host line naming a fixed address, not the
// loopback one connected to. The client binds the base port, the result is the answer's full
// length, and all five labels are scraped.
TEST_F(DeviceGetTest, PlainRequestAndScrapedPage) {
    LoopbackServer server(30);
    server.ServeOnce(kStatusPage);
    std::int32_t result = Get(30, server.port);
    server.Wait();
    EXPECT_EQ(server.request, "GET /admin/advanced HTTP/1.1\r\nHost: 192.168.2.110\r\n\r\n");
    EXPECT_EQ(server.clientPort, 23456);
    EXPECT_EQ(result, static_cast<std::int32_t>(std::strlen(kStatusPage)));
    EXPECT_STREQ(gUpgradeState.responseArea, kStatusPage);
    const DeviceInfo& info = gUpgradeState.deviceInfo;
    EXPECT_STREQ(info.productName, "ZEB-6600");
    EXPECT_STREQ(info.macAddress, "02:5A:45:42:00:01");
    EXPECT_STREQ(info.softwareVersion, "3.0.18.0411");
    EXPECT_STREQ(info.hardwareVersion, "1.2");
    EXPECT_STREQ(info.serialNumber, "ZEB0012345");
    EXPECT_EQ(gUpgradeState.digest.nonceCount, 0u);  // no password, no count
}

// nonceCount starts at 0 and is raised before the line is built, so the request carries nc
// 000000001 and the count is left at 1. The quoted algorithm gives the nine-digit nc, and the
// digest matches the first hashlib vector.
TEST_F(DeviceGetTest, RequestWithCredentialsCarriesTheNextCount) {
    DigestState& d = gUpgradeState.digest;
    std::strcpy(d.username, "admin");
    std::strcpy(d.password, "s3cret");
    std::strcpy(d.realm, "ZEB Device");
    std::strcpy(d.nonce, "5f2a9c0e77d1");
    std::strcpy(d.cnonce, "3a7");
    std::strcpy(d.qop, "auth");
    std::strcpy(d.algorithm, "MD5");
    LoopbackServer server(31);
    server.ServeOnce(kStatusPage);
    Get(31, server.port);
    server.Wait();
    // Response digest made once with python3's hashlib (see the digest tests).
    EXPECT_EQ(server.request,
              "GET /admin/advanced HTTP/1.1\r\nHost: 192.168.2.110\r\n"
              "Authorization: Digest username=\"admin\",realm=\"ZEB Device\","
              "nonce=\"5f2a9c0e77d1\",uri=\"/admin/advanced\",algorithm=\"MD5\","
              "response=\"7594b82ebfa553878d967bef7c6cf6c7\",qop=auth,nc=000000001,"
              "cnonce=\"3a7\"\r\n\r\n");
    EXPECT_EQ(d.nonceCount, 1u);
}

// Without a password a failed connection leaves the count at 0. With one, each attempt counts even
// though nothing was sent, so two attempts leave 2.
TEST_F(DeviceGetTest, RefusedConnectionSendsNothingButCounts) {
    // Nothing listens on 127.0.0.32:80, so the connection is refused at once.
    EXPECT_EQ(Get(32, 80), 0);
    EXPECT_EQ(gUpgradeState.digest.nonceCount, 0u);

    std::strcpy(gUpgradeState.digest.password, "x");
    EXPECT_EQ(Get(32, 80), 0);
    EXPECT_EQ(Get(32, 80), 0);
    EXPECT_EQ(gUpgradeState.digest.nonceCount, 2u);
}

// A socket bound to 23456 on the same address, without listening, moves the search one port up to
// 23457.
TEST_F(DeviceGetTest, NextLocalPortWhenTheBaseIsTaken) {
    int taken = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(Loopback(33));
    sa.sin_port = htons(23456);
    ASSERT_EQ(::bind(taken, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);

    LoopbackServer server(33);
    server.ServeOnce(kStatusPage);
    EXPECT_GT(Get(33, server.port), 0);
    server.Wait();
    EXPECT_EQ(server.clientPort, 23457);
    ::close(taken);
}

// Every exchange starts again at the base port: one that closed first left that port in
// TIME_WAIT, and the next exchange, to another server, binds it again.
TEST_F(DeviceGetTest, APortLeftInTimeWaitByAnEarlierExchangeIsTakenAgain) {
    LoopbackServer first(212);
    // Content-Length 0 lets the client end the exchange and close first while the server waits up
    // to 5000 ms, so the client's side keeps the TIME_WAIT on port 23456.
    first.ServeOnce("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n", 5000);
    EXPECT_GT(Get(212, first.port), 0);
    first.Wait();
    ASSERT_TRUE(first.clientClosedFirst);
    ASSERT_EQ(first.clientPort, 23456);
    LoopbackServer second(212);
    second.ServeOnce(kStatusPage);
    EXPECT_GT(Get(212, second.port), 0);
    second.Wait();
    EXPECT_EQ(second.clientPort, 23456);
}

// A connection from the base port to the same server still holds that pair of addresses: the
// next exchange connects from the next port.
TEST(DeviceConnectionTest, APairOfAddressesStillHeldMovesToTheNextPort) {
    LoopbackServer server(213);  // its backlog completes the connections unaccepted
    DeviceConnection held =
        OpenDeviceConnection(Loopback(213), 23456, Loopback(213), server.port, 0);
    // Same base port, same server: the held connection still owns that address pair, so this one
    // ends up on 23457.
    DeviceConnection next =
        OpenDeviceConnection(Loopback(213), 23456, Loopback(213), server.port, 0);
    ASSERT_FALSE(held.failure.has_value());
    ASSERT_FALSE(next.failure.has_value());
    platform::SocketAddress a;
    platform::SocketAddress b;
    ASSERT_TRUE(platform::LocalSocketAddress(held.socket, &a));
    ASSERT_TRUE(platform::LocalSocketAddress(next.socket, &b));
    EXPECT_EQ(platform::NetworkToHost16(a.portNetworkOrder), 23456);
    EXPECT_EQ(platform::NetworkToHost16(b.portNetworkOrder), 23457);
    platform::CloseSocket(held.socket);
    platform::CloseSocket(next.socket);
}

// A usable challenge returns -1 and only fills the digest record; the body's Product Name is not
// scraped.
TEST_F(DeviceGetTest, ChallengeLeavesDeviceInfoAlone) {
    std::strcpy(gUpgradeState.deviceInfo.productName, "before");
    LoopbackServer server(34);
    server.ServeOnce(std::string(kChallenge) + "<td>Product Name:</td><td>after</td>");
    EXPECT_EQ(Get(34, server.port), -1);
    server.Wait();
    EXPECT_STREQ(gUpgradeState.deviceInfo.productName, "before");
    EXPECT_STREQ(gUpgradeState.digest.realm, "ZEB Device");
    EXPECT_STREQ(gUpgradeState.digest.nonce, "5f2a9c0e77d1");
}

// Each answer returns its full size. Neither the 404 body nor the bare "HTTP/1.1" holds a label,
// so the name stays "before", while the HTTP/1.0 page and the 401 without a challenge are scraped.
TEST_F(DeviceGetTest, OtherAnswersAreCountedAndScraped) {
    const struct {
        std::string answer;
        const char* productName;
    } kCases[] = {
        // HTTP/1.0 classifies -1 but still counts as an answer.
        {"HTTP/1.0 200 OK\r\n\r\n<td>Product Name:</td><td>old-style</td>", "old-style"},
        {"HTTP/1.1 404 Not Found\r\n\r\n<html>Not Found</html>", "before"},
        {"HTTP/1.1 401 Unauthorized\r\n\r\n<td>Product Name:</td><td>no-challenge</td>",
         "no-challenge"},
        {"HTTP/1.1", "before"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.answer);
        std::strcpy(gUpgradeState.deviceInfo.productName, "before");
        LoopbackServer server(35);
        server.ServeOnce(c.answer);
        EXPECT_EQ(Get(35, server.port), static_cast<std::int32_t>(c.answer.size()));
        server.Wait();
        EXPECT_STREQ(gUpgradeState.deviceInfo.productName, c.productName);
    }
}

// LastDeviceCause follows the latest DeviceGet through a refused connection, a reset, a close
// without a byte and a challenge. A challenge counts as PasswordRefused only once a password is
// set, and a page sets the cause back to None.
TEST_F(DeviceGetTest, CauseOfEachOutcomeIsKept) {
    // Nothing listens on 127.0.0.205:80.
    EXPECT_EQ(Get(205, 80), 0);
    EXPECT_EQ(LastDeviceCause(), DeviceCause::NoConnection);
    {
        LoopbackServer server(205);
        server.ResetOnce();
        EXPECT_EQ(Get(205, server.port), 0);
        EXPECT_EQ(LastDeviceCause(), DeviceCause::ConnectionReset);
    }
    {
        LoopbackServer server(205);
        server.ServeOnce("");
        EXPECT_EQ(Get(205, server.port), 0);
        EXPECT_EQ(LastDeviceCause(), DeviceCause::ClosedWithoutAnswer);
    }
    {
        LoopbackServer server(205);
        server.ServeOnce(kChallenge);
        EXPECT_EQ(Get(205, server.port), -1);  // no credentials sent: nothing refused
        EXPECT_EQ(LastDeviceCause(), DeviceCause::None);
    }
    std::strcpy(gUpgradeState.digest.password, "guess");
    {
        LoopbackServer server(205);
        server.ServeOnce(kChallenge);
        EXPECT_EQ(Get(205, server.port), -1);
        EXPECT_EQ(LastDeviceCause(), DeviceCause::PasswordRefused);
    }
    {
        LoopbackServer server(205);
        server.ServeOnce(kStatusPage);
        EXPECT_GT(Get(205, server.port), 0);
        EXPECT_EQ(LastDeviceCause(), DeviceCause::None);
    }
}

// A device that neither accepts nor refuses the connection is given up at the request's limit,
// with its own cause; one that answers is unaffected by a limit.
TEST_F(DeviceGetTest, ADeviceSilentToTheConnectionIsGivenUpAtTheLimit) {
    testsupport::SilentListener silent(Loopback(216), 0);
    ASSERT_TRUE(silent.ok);
    ASSERT_TRUE(silent.Silent(200));
    std::strcpy(gUpgradeState.digest.password, "x");
    // The last field, 300, is the limit in milliseconds, so giving up must happen between 300 ms
    // and the 2000 ms bound checked below.
    DeviceRequest request{Loopback(216),     23456,
                          Loopback(216),     silent.port,
                          "/admin/advanced", gUpgradeState.responseArea,
                          kResponseCapacity, 300};
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(DeviceGet(request), 0);
    const auto spent = std::chrono::steady_clock::now() - start;
    EXPECT_GE(spent, std::chrono::milliseconds(300));
    EXPECT_LT(spent, std::chrono::milliseconds(2000));
    EXPECT_EQ(LastDeviceCause(), DeviceCause::ConnectionNotAccepted);
    // The text takes the limit it is given, here 5000 ms, and shows it as 5 s.
    EXPECT_EQ(DeviceCauseText(LastDeviceCause(), 5000),
              "the device did not accept the connection within 5 s");
    EXPECT_EQ(gUpgradeState.digest.nonceCount, 1u);  // counted, as for any connection not made

    // Refused at once, and accepted at once, within the same limit.
    request.devicePort = 80;  // nothing listens there
    EXPECT_EQ(DeviceGet(request), 0);
    EXPECT_EQ(LastDeviceCause(), DeviceCause::NoConnection);
    LoopbackServer server(216);
    server.ServeOnce(kStatusPage);
    request.devicePort = server.port;
    EXPECT_GT(DeviceGet(request), 0);
    server.Wait();
    EXPECT_STREQ(gUpgradeState.deviceInfo.softwareVersion, "3.0.18.0411");
}

TEST_F(DeviceGetTest, AnswerHeldOpenIsOvertakenByTheNextRequest) {
    // A device holds the answer to one request open (as it may for the upgrade command while it
    // fetches) while the next request runs; when the held answer finally ends, it changes none of
    // what the later request left.
    std::atomic<bool> release{false};
    LoopbackServer held(206);
    held.ServeHeld("HTTP/1.1 200 OK\r\n\r\n", "<td>Software Version:</td><td>stale</td>", &release);
    std::int32_t heldResult = -5;
    std::thread first([&] { heldResult = Get(206, held.port); });
    // Waits up to 500 × 10 ms for the held answer's head to go out, so the second request runs
    // while the first is still open.
    for (int i = 0; i < 500 && !held.firstSent; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_TRUE(held.firstSent);

    LoopbackServer page(207);
    page.ServeOnce(kStatusPage);
    EXPECT_EQ(Get(207, page.port), static_cast<std::int32_t>(std::strlen(kStatusPage)));
    release = true;
    first.join();
    // The overtaken exchange returns 0, and its late "stale" version reaches neither the area nor
    // the scraped fields.
    EXPECT_EQ(heldResult, 0);
    EXPECT_STREQ(gUpgradeState.deviceInfo.softwareVersion, "3.0.18.0411");
    EXPECT_STREQ(gUpgradeState.responseArea, kStatusPage);
}

TEST_F(DeviceGetTest, SilentCloseIsNoAnswer) {
    LoopbackServer server(36);
    server.ServeOnce("");
    // Closing without a byte returns 0 and leaves the area empty rather than holding an earlier
    // answer.
    EXPECT_EQ(Get(36, server.port), 0);
    server.Wait();
    EXPECT_STREQ(gUpgradeState.responseArea, "");
}

TEST_F(DeviceGetTest, AnswerIsCutToTheCapacity) {
    // An answer of exactly kResponseCapacity bytes and one of 200000 are both kept to
    // kResponseCapacity bytes, and the result says so. The '#' fill shows that a NUL is written at
    // index kResponseCapacity, one past the kept text.
    for (std::size_t size : {static_cast<std::size_t>(kResponseCapacity), std::size_t{200000}}) {
        SCOPED_TRACE(size);
        std::memset(gUpgradeState.responseArea, '#', sizeof gUpgradeState.responseArea);
        std::string answer = "HTTP/1.1 200 OK\r\n\r\n";
        answer.resize(size, 'x');
        LoopbackServer server(37);
        server.ServeOnce(answer);
        EXPECT_EQ(Get(37, server.port), kResponseCapacity);
        server.Wait();
        EXPECT_EQ(gUpgradeState.responseArea[kResponseCapacity], '\0');
        EXPECT_EQ(std::strlen(gUpgradeState.responseArea),
                  static_cast<std::size_t>(kResponseCapacity));
    }
}

TEST_F(DeviceGetTest, DeviceFormChallengeGetsTheSameRequestAsEver) {
    // The device's own challenges, read through the exchange: the next request is byte for byte
    // the one the device has always received (response digests made with python3's hashlib).
    const struct {
        const char* challenge;
        const char* authorization;
    } kCases[] = {
        {kChallenge,
         "Authorization: Digest username=\"admin\",realm=\"ZEB Device\",nonce=\"5f2a9c0e77d1\","
         "uri=\"/admin/advanced\",algorithm=\"MD5\",response=\"7594b82ebfa553878d967bef7c6cf6c7\","
         "qop=auth,nc=000000001,cnonce=\"3a7\"\r\n"},
        {"HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Digest realm=\"ZEB Device\", "
         "nonce=\"5f2a9c0e77d1\"\r\n\r\n",
         "Authorization: Digest username=\"admin\",realm=\"ZEB Device\",nonce=\"5f2a9c0e77d1\","
         "uri=\"/admin/"
         "advanced\",algorithm=\"\",response=\"1e6b3814ba4766dd0c9659c28f1fe22b\"\r\n"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.challenge);
        ResetUpgradeState();
        LoopbackServer challenger(201);
        challenger.ServeOnce(c.challenge);
        // The first exchange only parses the challenge; the cnonce it draws is replaced below so
        // the digest is fixed.
        ASSERT_EQ(Get(201, challenger.port), -1);
        challenger.Wait();
        DigestState& d = gUpgradeState.digest;
        std::strcpy(d.username, "admin");
        std::strcpy(d.password, "s3cret");
        std::strcpy(d.cnonce, "3a7");  // the drawn client nonce, fixed for the digest
        LoopbackServer server(201);
        server.ServeOnce(kStatusPage);
        EXPECT_GT(Get(201, server.port), 0);
        server.Wait();
        // In the second case no qop and no algorithm were offered, so the line carries no nc or
        // cnonce and an empty algorithm.
        EXPECT_EQ(server.request, std::string("GET /admin/advanced HTTP/1.1\r\n"
                                              "Host: 192.168.2.110\r\n") +
                                      c.authorization + "\r\n");
    }
}

TEST_F(DeviceGetTest, AnswerEndsWhereItsHeadSays) {
    // A server that keeps the connection open: with a usable Content-Length the exchange ends
    // once the body is in and the client closes; otherwise it ends when the server closes.
    const std::string page =
        std::string(kStatusPage)
            .substr(std::strlen("HTTP/1.1 200 OK\r\nContent-Type: text/html\r\n\r\n"));
    const std::string length = std::to_string(page.size());
    // In "empty 401", dropping the last two bytes of kChallenge removes the blank line's CR LF, so
    // the Content-Length header joins the head and its 0 ends the answer. Lengths count with any
    // letter case and blanks around the number. A malformed number, two lengths, a length past the
    // body, or a text that is not HTTP all fall back to waiting for the close.
    const struct {
        const char* name;
        std::string answer;
        std::size_t pieceBytes;
        bool endsAtLength;
        std::int32_t result;  // 0: the answer's size
    } kCases[] = {
        {"length", "HTTP/1.1 200 OK\r\nContent-Length: " + length + "\r\n\r\n" + page, 0, true, 0},
        {"length in one-byte pieces",
         "HTTP/1.1 200 OK\r\ncontent-length:\t" + length + " \r\n\r\n" + page, 1, true, 0},
        {"lines ended by LF alone", "HTTP/1.1 200 OK\nContent-Length: " + length + "\n\n" + page, 0,
         true, 0},
        {"empty 401",
         std::string(kChallenge, std::strlen(kChallenge) - 2) + "Content-Length: 0\r\n\r\n", 0,
         true, -1},
        {"no length", "HTTP/1.1 200 OK\r\n\r\n" + page, 0, false, 0},
        {"malformed length", "HTTP/1.1 200 OK\r\nContent-Length: 12x\r\n\r\n" + page, 0, false, 0},
        {"two lengths",
         "HTTP/1.1 200 OK\r\nContent-Length: " + length + "\r\nContent-Length: 1\r\n\r\n" + page, 0,
         false, 0},
        {"length past the body", "HTTP/1.1 200 OK\r\nContent-Length: 99999\r\n\r\n" + page, 0,
         false, 0},
        {"not HTTP", "Content-Length: 1\r\n\r\n" + page, 0, false, 0},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        ResetUpgradeState();
        LoopbackServer server(202);
        // The server holds 10000 ms where the length should end the exchange, so the client must
        // finish in under half that and close first. Otherwise it holds 500 ms, and the client
        // must wait that long for the close.
        const int holdMs = c.endsAtLength ? 10000 : 500;
        server.ServeOnce(c.answer, holdMs, c.pieceBytes);
        const auto start = std::chrono::steady_clock::now();
        const std::int32_t result = Get(202, server.port);
        const auto elapsed = std::chrono::steady_clock::now() - start;
        server.Wait();
        EXPECT_EQ(result, c.result == 0 ? static_cast<std::int32_t>(c.answer.size()) : c.result);
        EXPECT_EQ(server.clientClosedFirst, c.endsAtLength);
        if (c.endsAtLength) {
            EXPECT_LT(elapsed, std::chrono::milliseconds(holdMs / 2));
        } else {
            EXPECT_GE(elapsed, std::chrono::milliseconds(holdMs));
        }
        if (c.result == 0) {
            EXPECT_STREQ(gUpgradeState.deviceInfo.serialNumber, "ZEB0012345");
        }
    }
}

TEST_F(DeviceGetTest, ChunkedAnswersAreDecodedOrRefusedAsMalformed) {
    // The server keeps the connection open: a well-formed chunked answer ends with its last
    // chunk and trailers, and its body is the data of its chunks; a malformed one is no answer.
    const std::string head = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
    const std::string page =
        std::string(kStatusPage)
            .substr(std::strlen("HTTP/1.1 200 OK\r\nContent-Type: text/html\r\n\r\n"));
    // find("3.0.18") + 4 cuts right after "3.0.", so the version spans two chunks and must be
    // joined to be scraped.
    const std::size_t inVersion = page.find("3.0.18") + 4;  // a cut inside the version
    const std::string first = page.substr(0, inVersion);
    const std::string rest = page.substr(inVersion);
    auto hex = [](std::size_t n, bool upper = false) {
        char text[16];
        std::snprintf(text, sizeof text, upper ? "%zX" : "%zx", n);
        return std::string(text);
    };
    // In the third case, "gzip, Chunked" is decoded as chunked and the Content-Length of 5 does
    // not cut the body.
    const struct {
        const char* name;
        std::string answer;
        std::size_t pieceBytes;
        bool wellFormed;
    } kCases[] = {
        {"two chunks cut inside the version",
         head + hex(first.size()) + "\r\n" + first + "\r\n" + hex(rest.size()) + "\r\n" + rest +
             "\r\n0\r\n\r\n",
         0, true},
        {"upper-case sizes with leading zeros, extensions and a trailer, one byte at a time",
         head + "00" + hex(first.size(), true) + ";a=b;q=\"x;y\"\r\n" + first + "\r\n" +
             hex(rest.size(), true) + " ;ext\r\n" + rest + "\r\n0;end\r\nX-Check: 1\r\n\r\n",
         1, true},
        {"lines ended by LF alone, coding named in another case",
         "HTTP/1.1 200 OK\nTransfer-Encoding: gzip, Chunked\nContent-Length: 5\n\n" +
             hex(page.size()) + "\n" + page + "\n0\n\n",
         0, true},
        {"size that is no number", head + "zz\r\n" + page + "\r\n0\r\n\r\n", 0, false},
        {"data longer than its size",
         head + hex(first.size() - 1) + "\r\n" + first + "\r\n0\r\n\r\n", 0, false},
        {"size past any answer", head + "fffffffffff\r\n" + page + "\r\n0\r\n\r\n", 0, false},
        {"ends before the last chunk", head + hex(page.size()) + "\r\n" + page + "\r\n", 0, false},
        {"size line longer than any device writes",
         head + "1;" + std::string(5000, 'x') + "\r\nx\r\n0\r\n\r\n", 0, false},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        ResetUpgradeState();
        LoopbackServer server(203);
        const int holdMs = c.wellFormed ? 10000 : 300;
        server.ServeOnce(c.answer, holdMs, c.pieceBytes);
        const auto start = std::chrono::steady_clock::now();
        const std::int32_t result = Get(203, server.port);
        const auto elapsed = std::chrono::steady_clock::now() - start;
        server.Wait();
        // A malformed answer returns 0 with MalformedAnswer and nothing scraped, and the short 300
        // ms hold keeps the wait brief.
        if (!c.wellFormed) {
            EXPECT_EQ(result, 0);
            EXPECT_EQ(LastDeviceCause(), DeviceCause::MalformedAnswer);
            EXPECT_STREQ(gUpgradeState.deviceInfo.softwareVersion, "");
            continue;
        }
        const std::string area = gUpgradeState.responseArea;
        // The area ends with the decoded page: no chunk framing is left inside it and nothing
        // follows it. The exchange ends at the last chunk while the server still holds the
        // connection.
        EXPECT_EQ(area.substr(area.size() - page.size()), page);
        EXPECT_EQ(result, static_cast<std::int32_t>(area.size()));
        EXPECT_STREQ(gUpgradeState.deviceInfo.softwareVersion, "3.0.18.0411");
        EXPECT_STREQ(gUpgradeState.deviceInfo.serialNumber, "ZEB0012345");
        EXPECT_TRUE(server.clientClosedFirst);
        EXPECT_LT(elapsed, std::chrono::milliseconds(holdMs / 2));
    }
}

TEST_F(DeviceGetTest, InterimAnswersArePassedOverForTheFinalOne) {
    // A server may send 1xx answers, each a head without a body, before its final answer: the
    // final answer alone is the answer, before flashing and after alike.
    const std::string page =
        std::string(kStatusPage)
            .substr(std::strlen("HTTP/1.1 200 OK\r\nContent-Type: text/html\r\n\r\n"));
    const std::string withLength =
        "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(page.size()) + "\r\n\r\n" + page;
    const struct {
        const char* name;
        std::string interim;
        std::string final;
        std::size_t pieceBytes;
        int holdMs;           // the server waits this long for the client to close first
        std::int32_t result;  // 0: the final answer's size
    } kCases[] = {
        {"100 Continue", "HTTP/1.1 100 Continue\r\n\r\n", kStatusPage, 0, 0, 0},
        {"100 and 102 with a header, then a page with its length, held open",
         "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 102 Processing\r\nX-Progress: 1\r\n\r\n",
         withLength, 0, 10000, 0},
        {"one byte at a time", "HTTP/1.1 100 Continue\r\n\r\n", withLength, 1, 10000, 0},
        {"103 with lines ended by LF alone", "HTTP/1.1 103 Early Hints\nLink: </s.css>\n\n",
         kStatusPage, 0, 0, 0},
        {"a challenge after 100", "HTTP/1.1 100 Continue\r\n\r\n", kChallenge, 0, 0, -1},
        {"nothing after 100", "HTTP/1.1 100 Continue\r\n\r\n", "", 0, 0, -2},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        ResetUpgradeState();
        LoopbackServer server(214);
        server.ServeOnce(c.interim + c.final, c.holdMs, c.pieceBytes);
        const std::int32_t result = Get(214, server.port);
        server.Wait();
        // -2 marks the case with no final answer: a lone 100 is not an answer, so DeviceGet
        // returns 0.
        if (c.result == -2) {
            EXPECT_EQ(result, 0);
            EXPECT_EQ(LastDeviceCause(), DeviceCause::ClosedWithoutAnswer);
            continue;
        }
        if (c.result == -1) {
            EXPECT_EQ(result, -1);
            EXPECT_STREQ(gUpgradeState.digest.nonce, "5f2a9c0e77d1");
            continue;
        }
        // The area and the result hold only the final answer; the interim heads are dropped.
        EXPECT_EQ(result, static_cast<std::int32_t>(c.final.size()));
        EXPECT_EQ(std::string(gUpgradeState.responseArea), c.final);
        EXPECT_TRUE(CarriesStatusPage(gUpgradeState.responseArea));
        EXPECT_STREQ(gUpgradeState.deviceInfo.softwareVersion, "3.0.18.0411");
        if (c.holdMs > 0) {
            EXPECT_TRUE(server.clientClosedFirst);  // it ended at the final answer's length
        }
    }
}

TEST_F(DeviceGetTest, AnAnswerThatSaysTheDeviceClosesIsFollowedToTheClose) {
    // Closing second leaves the connection's TIME_WAIT with the device, not on this computer's
    // port. The server waits `holdMs` for the client to close first, then closes.
    const std::string page =
        std::string(kStatusPage)
            .substr(std::strlen("HTTP/1.1 200 OK\r\nContent-Type: text/html\r\n\r\n"));
    const std::string length = "Content-Length: " + std::to_string(page.size()) + "\r\n";
    const struct {
        const char* name;
        std::string answer;
        int holdMs;
        bool clientFirst;
    } kCases[] = {
        {"Connection: close", "HTTP/1.1 200 OK\r\nConnection: close\r\n" + length + "\r\n" + page,
         300, false},
        {"close among other options, chunked",
         "HTTP/1.1 200 OK\r\nconnection: Upgrade, CLOSE\r\nTransfer-Encoding: chunked\r\n\r\n1\r\n"
         "x\r\n0\r\n\r\n",
         300, false},
        {"HTTP/1.0", "HTTP/1.0 200 OK\r\n" + length + "\r\n" + page, 300, false},
        {"HTTP/1.0 kept alive",
         "HTTP/1.0 200 OK\r\nConnection: keep-alive\r\n" + length + "\r\n" + page, 10000, true},
        {"kept alive", "HTTP/1.1 200 OK\r\n" + length + "\r\n" + page, 10000, true},
        // A device that says it closes and never does is not waited for long.
        {"Connection: close, never closed",
         "HTTP/1.1 200 OK\r\nConnection: close\r\n" + length + "\r\n" + page, 10000, true},
    };
    // Connection: close, in any letter case and among other tokens, or HTTP/1.0 without
    // keep-alive, makes the client wait for the server's close; otherwise the client closes first.
    // Every case must end within 5000 ms, so a device that says it closes and never does is
    // dropped well before its 10000 ms hold.
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        ResetUpgradeState();
        LoopbackServer server(215);
        server.ServeOnce(c.answer, c.holdMs);
        const auto start = std::chrono::steady_clock::now();
        const std::int32_t result = Get(215, server.port);
        const auto elapsed = std::chrono::steady_clock::now() - start;
        server.Wait();
        EXPECT_GT(result, 0);
        EXPECT_EQ(server.clientClosedFirst, c.clientFirst);
        EXPECT_LT(elapsed, std::chrono::milliseconds(5000));
    }
}

TEST(CarriesStatusPageTest, OnlyAPageWithItsVersionAndNoErrorStatus) {
    // page starts with the CR LF after the status line, so page.substr(2) gives headers with no
    // status line at all.
    const std::string page = std::string(kStatusPage).substr(std::strlen("HTTP/1.1 200 OK"));
    const struct {
        std::string answer;
        bool carries;
    } kCases[] = {
        {std::string(kStatusPage), true},
        {"HTTP/1.0 200 OK" + page, true},
        {"HTTP/1.1 204 No Content" + page, true},
        {page.substr(2), true},  // no status line at all
        {"HTTP/1.1 503 Service Unavailable" + page, false},
        {"HTTP/1.1 301 Moved Permanently" + page, false},
        {"HTTP/1.1 404 Not Found" + page, false},
        {"HTTP/1.1" + page, false},
        {"HTTP/1.1 200 OK\r\n\r\n<td>Software Version:</td><td></td>", false},
        {"HTTP/1.1 200 OK\r\n\r\n<td>Product Name:</td><td>ZEB</td>", false},
    };
    // The text carries the page when "Software Version:" has a value and any status line shows no
    // error. 200 and 204 pass; 301, 404, 503 and a status line without a code fail.
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.answer);
        EXPECT_EQ(CarriesStatusPage(c.answer.c_str()), c.carries);
    }
}
