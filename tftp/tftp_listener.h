// The TFTP listener: waits on the first free UDP port from 69 for the device's read request.
#pragma once

#include <cstdint>
#include <optional>

#include "platform/net.h"
#include "state/failures.h"
#include "tftp/tftp_packets.h"
#include "tftp/tftp_watch.h"

// The listener: its socket, on which the transfer runs too, and its port.
struct TftpListener {
    std::uint32_t localAddress;  // host order; 0 binds to every local address
    std::uint16_t port;
    platform::Socket socket;  // the transfer uses the same socket
    std::uint8_t receiveBuffer[kTftpPacketSize];
};

inline constexpr std::uint16_t kTftpFirstPort = 69;
inline constexpr int kTftpPortTries = 100;  // ports 69 to 168

// The listener, or the failure that stops the upgrade when none could be made: no memory, no
// socket, or none of the ports bound (with the ports tried and why the first was refused).
struct ListenerStart {
    TftpListener* listener;  // lives until the process ends
    std::optional<Failed> failure;
};

// Binds the listener's socket, non-blocking, to the first free port from 69. Nothing is left
// open when it fails.
ListenerStart OpenTftpListener(std::uint32_t localAddress);

// The peer and name of an accepted read request.
struct AcceptedRequest {
    std::uint32_t address;  // host order
    std::uint16_t port;
    char name[kTftpPacketSize];
};

// Waits, followed by `watch`, until the read request naming the transfer file name arrives. User
// Abort when the watch stops the run.
std::optional<Failed> WaitForReadRequest(TftpListener& listener, TftpWatch& watch,
                                         AcceptedRequest* accepted);
