// The simulated device's TFTP client against a server played packet by packet by the test.
#include "tools/zebdevice/tftp_fetch.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "tests/tftp/tftp_test_peers.h"

namespace {

using tftptest::Ack;
using tftptest::Loopback;
using tftptest::UdpPeer;

// The server and the device each get their own loopback address. Loopback(n) is used throughout
// for 127.0.0.n.
constexpr int kServer = 90;  // 127.0.0.90
constexpr int kDevice = 91;

// Every test fetches the same file name, and the expected read request below spells it out byte
// for byte. timeoutMs bounds how long the device waits for a usable packet.
zebdevice::FetchRequest RequestTo(std::uint16_t port, int timeoutMs) {
    zebdevice::FetchRequest request;
    request.deviceAddress = Loopback(kDevice);
    request.serverAddress = Loopback(kServer);
    request.serverPort = port;
    request.fileName = "/zeb3a7.bi1";
    request.timeoutMs = timeoutMs;
    return request;
}

// A TFTP DATA packet: opcode 3, then the block number as two big-endian bytes, then the payload.
// Casting to char keeps only the low 8 bits of each half, so a block above 65535 wraps.
std::string Data(unsigned block, const std::string& bytes) {
    return std::string{'\0', '\3', static_cast<char>(block >> 8), static_cast<char>(block)} + bytes;
}

// The test plays the server by hand while the device runs FetchFirmware on another thread through
// std::async. Each step checks the device's exact reply before sending the next packet.
TEST(TftpFetchTest, FetchesInLockStepAndReacknowledgesARepeat) {
    UdpPeer server(Loopback(kServer), 6990);
    ASSERT_TRUE(server.Bound());
    auto fetch = std::async(std::launch::async,
                            [] { return zebdevice::FetchFirmware(RequestTo(6990, 2000)); });

    std::string packet;
    std::uint16_t devicePort = 0;
    // The read request comes from the device's own port, and every later packet is sent back to
    // that port.
    ASSERT_TRUE(server.Receive(&packet, 2000, &devicePort));
    // Name, mode and options, each ending with a NUL (sizeof counts the literal's last one).
    static const char kReadRequest[] =
        "\0\1/zeb3a7.bi1\0octet\0tsize\0"
        "0\0timeout\0"
        "5";
    // The literal is split wherever a digit follows \0, because "\00" or "\05" would be read as
    // one longer octal escape.
    EXPECT_EQ(packet, std::string(kReadRequest, sizeof kReadRequest));

    static const char kOptionAck[] =
        "\0\6tsize\0"
        "522\0timeout\0"
        "5";
    // tsize 522 is the 512 bytes of block 1 plus the 10 bytes of block 2 sent below. The device
    // checks this total against what actually arrives.
    const std::string oack(kOptionAck, sizeof kOptionAck);
    server.SendTo(oack, Loopback(kDevice), devicePort);
    ASSERT_TRUE(server.Receive(&packet, 2000));
    // The device accepts the OACK by acknowledging block 0.
    EXPECT_EQ(packet, Ack(0));

    const std::string first(512, 'a');
    server.SendTo(Data(1, first), Loopback(kDevice), devicePort);
    ASSERT_TRUE(server.Receive(&packet, 2000));
    EXPECT_EQ(packet, Ack(1));
    // The server did not see that ACK and repeats the block: the device acknowledges it again.
    server.SendTo(Data(1, first), Loopback(kDevice), devicePort);
    ASSERT_TRUE(server.Receive(&packet, 2000));
    EXPECT_EQ(packet, Ack(1));

    // A block shorter than 512 bytes ends the transfer. That is why fetch.get() can return right
    // after this ACK.
    server.SendTo(Data(2, "0123456789"), Loopback(kDevice), devicePort);
    ASSERT_TRUE(server.Receive(&packet, 2000));
    EXPECT_EQ(packet, Ack(2));

    // get() waits for the fetch thread, so the result is final when it is read.
    zebdevice::FetchResult result = fetch.get();
    EXPECT_TRUE(result.complete) << result.failure;
    EXPECT_EQ(result.blocks, 2u);
    EXPECT_EQ(std::string(result.image.begin(), result.image.end()), first + "0123456789");
}

TEST(TftpFetchTest, GivesUpAfterItsTimeoutWithoutAUsablePacket) {
    UdpPeer server(Loopback(kServer), 6991);
    ASSERT_TRUE(server.Bound());
    // The clock starts before the fetch, so the measured time includes the whole wait.
    auto start = std::chrono::steady_clock::now();
    auto fetch = std::async(std::launch::async,
                            [] { return zebdevice::FetchFirmware(RequestTo(6991, 400)); });
    std::string packet;
    std::uint16_t devicePort = 0;
    ASSERT_TRUE(server.Receive(&packet, 2000, &devicePort));
    // Packets from a stranger and garbage do not keep the device waiting.
    UdpPeer stranger(Loopback(kDevice + 1));
    stranger.SendTo(Data(1, "x"), Loopback(kDevice), devicePort);
    server.SendTo(std::string("\0", 1), Loopback(kDevice), devicePort);

    zebdevice::FetchResult result = fetch.get();
    double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_FALSE(result.complete);
    // Neither stray packet counted as an answer, so the fetch ends in the same "no-answer" failure
    // it would reach in silence.
    EXPECT_EQ(result.failure, "no-answer");
    EXPECT_TRUE(result.image.empty());
    // The lower bound sits just under the 400 ms timeout to allow for clock granularity. The 2 s
    // upper bound shows the stray packets did not restart the wait.
    EXPECT_GE(seconds, 0.39);
    EXPECT_LT(seconds, 2.0);
}

TEST(TftpFetchTest, StrictAboutWhatTheServerSends) {
    // The device gives up, and says why, on DATA out of sequence or too long, and on an OACK that
    // names another timeout, an option it did not ask for, or a size other than what arrives.
    auto oack = [](const std::string& options) { return std::string("\0\6", 2) + options; };
    const struct {
        const char* name;
        std::string optionAck;
        // Before each packet here, the server first waits for the device's ACK to the previous
        // one.
        std::vector<std::string> data;  // sent one after the other, each once acknowledged
        const char* failure;
    } kCases[] = {
        {"timeout",
         oack(std::string("tsize\0"
                          "10\0timeout\0"
                          "7\0",
                          19)),
         {},
         "oack-options-wrong"},
        {"option not asked for",
         oack(std::string("tsize\0"
                          "10\0timeout\0"
                          "5\0blksize\0"
                          "1024\0",
                          31)),
         {},
         "oack-options-wrong"},
        {"tsize",
         oack(std::string("tsize\0"
                          "11\0timeout\0"
                          "5\0",
                          19)),
         {Data(1, "0123456789")},
         "oack-tsize-wrong"},
        {"block skipped",
         oack(std::string("tsize\0"
                          "10\0timeout\0"
                          "5\0",
                          19)),
         {Data(2, "0123456789")},
         "data-out-of-sequence"},
        {"block from before",
         oack(std::string("tsize\0"
                          "522\0timeout\0"
                          "5\0",
                          20)),
         {Data(1, std::string(512, 'a')), Data(0, "x")},
         "data-out-of-sequence"},
        {"block too long",
         oack(std::string("tsize\0"
                          "513\0timeout\0"
                          "5\0",
                          20)),
         {Data(1, std::string(513, 'a'))},
         "data-oversize"},
    };
    // Each case binds its own port, counting up from 6992, so a socket left from the previous case
    // cannot take its packets.
    std::uint16_t port = 6992;
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        UdpPeer server(Loopback(kServer), port);
        ASSERT_TRUE(server.Bound());
        auto fetch = std::async(std::launch::async,
                                [port] { return zebdevice::FetchFirmware(RequestTo(port, 1000)); });
        ++port;
        std::string packet;
        std::uint16_t devicePort = 0;
        ASSERT_TRUE(server.Receive(&packet, 2000, &devicePort));
        server.SendTo(c.optionAck, Loopback(kDevice), devicePort);
        for (const std::string& data : c.data) {
            // The result is ignored: if the device has already given up, the wait simply ends
            // after 500 ms and the remaining packets go unanswered.
            server.Receive(&packet, 500);
            server.SendTo(data, Loopback(kDevice), devicePort);
        }
        zebdevice::FetchResult result = fetch.get();
        EXPECT_FALSE(result.complete);
        EXPECT_EQ(result.failure, c.failure);
    }
}

// floodAcksAfterBlock = 0 makes the device keep sending ACK 0 instead of acknowledging block 1,
// which is why only Ack(0) copies are counted below.
TEST(TftpFetchTest, AckFloodCountsTheCopiesOfTheHeldBackBlock) {
    UdpPeer server(Loopback(kServer), 6999);
    ASSERT_TRUE(server.Bound());
    zebdevice::FetchRequest request = RequestTo(6999, 3000);
    request.faults.floodAcksAfterBlock = 0;
    auto fetch =
        std::async(std::launch::async, [request] { return zebdevice::FetchFirmware(request); });
    std::string packet;
    std::uint16_t devicePort = 0;
    ASSERT_TRUE(server.Receive(&packet, 2000, &devicePort));
    server.SendTo(std::string("\0\6tsize\0"
                              "10\0timeout\0"
                              "5\0",
                              21),
                  Loopback(kDevice), devicePort);
    // Three copies of block 1, whatever the device sends meanwhile.
    int acks = 0;
    for (int copy = 0; copy < 3; ++copy) {
        server.SendTo(Data(1, "0123456789"), Loopback(kDevice), devicePort);
        // A timeout of 0 drains whatever is already queued without waiting, and the 100000 cap
        // keeps the drain bounded however fast the device sends.
        for (int i = 0; i < 100000 && server.Receive(&packet, 0); ++i) {
            acks += packet == Ack(0) ? 1 : 0;
        }
        // The 100 ms pause between copies lets the device's ACKs pile up, and gives it time to
        // decide on the flood.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    zebdevice::FetchResult result = fetch.get();
    EXPECT_FALSE(result.complete);
    EXPECT_EQ(result.failure, "ack-flood");
    // More than 100 copies of ACK 0 for three DATA packets is what separates a flood from repeated
    // acknowledgements.
    EXPECT_GT(acks, 100);  // a flood, not an acknowledgement
}

}  // namespace
