// One TFTP transfer of the firmware image to the device, on the listener's socket.
#pragma once

#include <cstdint>

#include "platform/net.h"
#include "state/failures.h"
#include "state/firmware_image.h"
#include "tftp/tftp_packets.h"
#include "tftp/tftp_watch.h"
#include "tftp/transfer_clock.h"

inline constexpr int kTftpFileNameSize = 128;

struct TftpSession {
    char fileName[kTftpFileNameSize];      // the accepted read request's name
    std::uint8_t packet[kTftpPacketSize];  // every packet sent and every datagram received
    std::uint32_t localAddress;            // host order
    std::uint32_t peerAddress;             // host order; source of the read request
    std::uint16_t localPort;
    std::uint16_t peerPort;
    platform::Socket socket;  // the listener's; never closed here
    std::uint32_t nextBlock;  // block whose ACK is awaited; 0 while the OACK is outstanding
    std::uint32_t fileSize;
    std::uint32_t finalBlock;
    std::uint32_t bytesAcked;
    std::uint32_t finalBlockLength;
    std::uint32_t blockLength;  // data length of the block sent last
};

// How a transfer ended. Complete: every block was acknowledged. Incomplete: the device stopped
// acknowledging (Failure::UploadIncomplete, with the block that was not acknowledged). Stopped:
// the transfer could not run or the watch stopped the run (Failure::SessionMalloc,
// Failure::UserAbort).
struct TransferEnd {
    enum class How { Complete, Incomplete, Stopped } how;
    Failed failure;  // for Incomplete and Stopped
};

// Serves `image` to peerAddress:peerPort, telling `watch` as it begins and at each ACK that moves
// it on.
TransferEnd ServeFirmware(platform::Socket socket, std::uint32_t localAddress,
                          std::uint16_t localPort, std::uint32_t peerAddress,
                          std::uint16_t peerPort, const char* fileName, const FirmwareImage& image,
                          TftpWatch& watch);
