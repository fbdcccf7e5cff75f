#include "tftp/tftp_session.h"

#include <cstdio>
#include <memory>
#include <new>
#include <string>
#include <utility>

#include "platform/clock.h"
#include "platform/ipv4.h"
#include "platform/trace.h"

namespace {

// The transfer's private state besides its record.
struct Transfer {
    TftpSession* session;
    const std::uint8_t* image;
    TftpWatch* watch;
    platform::SocketAddress peer;
    const std::uint8_t* dataPosition;  // start of the block sent last
    TransferClock clock;
};

void SendOutstanding(Transfer& t) {
    TftpSession& s = *t.session;
    if (s.nextBlock == 0) {
        SendOptionAck(s.socket, s.packet, t.peer, s.fileSize);
    } else {
        SendDataBlock(s.socket, s.packet, t.dataPosition, s.blockLength, s.nextBlock, t.peer);
    }
}

// Tells the watch how far the transfer has come.
void TellProgress(Transfer& t) {
    const TftpSession& s = *t.session;
    t.watch->Transferred({s.bytesAcked, s.fileSize, s.nextBlock, s.finalBlock});
}

// Handles the ACK of nextBlock. True when it was the last one.
bool AdvanceOnAck(Transfer& t) {
    TftpSession& s = *t.session;
    s.nextBlock += 1;
    s.bytesAcked += s.blockLength;
    TellProgress(t);
    if (s.nextBlock > s.finalBlock) {
        Trace("All blocks ack'd\n");
        return true;
    }
    s.blockLength = s.nextBlock == s.finalBlock ? s.finalBlockLength : kTftpBlockSize;
    t.dataPosition = s.nextBlock == 1 ? t.image : t.dataPosition + kTftpBlockSize;
    SendOutstanding(t);
    Trace("Send block %d (%d)\n", static_cast<int>(s.nextBlock), static_cast<int>(s.blockLength));
    return false;
}

// Acts on the clock's decision at `now`. True when the transfer has failed.
bool ActOnClock(Transfer& t, std::uint32_t now) {
    const ClockStep step = AdvanceClock(t.clock, now);
    t.clock = step.clock;
    switch (step.decision) {
        case ClockDecision::Wait:
            return false;
        case ClockDecision::Fail:
            Trace("Timeout for ack; upgrade failed\n");
            return true;
        case ClockDecision::Resend:
            break;
    }
    if (t.session->nextBlock == 0) {
        Trace("ReSend option ack\n");
    } else {
        Trace("ReSend block %d\n", static_cast<int>(t.session->nextBlock));
    }
    SendOutstanding(t);
    return false;
}

enum class Served { Complete, Incomplete, Cancelled };

// Serves the image in lock-step with the client's ACKs.
Served ServeImage(Transfer& t) {
    TftpSession& s = *t.session;
    SendOptionAck(s.socket, s.packet, t.peer, s.fileSize);
    // A poll is one millisecond of the clock without the expected ACK (tftp/transfer_clock.h).
    // Datagrams of no use that arrive meanwhile are handled at once but neither end the poll
    // early nor make it longer, so no stream from the peer, however fast, can stop the count or
    // hurry it along.
    t.clock = StartClock(platform::MillisecondClock());
    bool blockSent = false;
    for (;;) {
        platform::SocketAddress from;
        // The answer to a block just sent is hardly ever there yet: its poll starts with the wait,
        // which ends at once if it is.
        int length = std::exchange(blockSent, false)
                         ? -1
                         : platform::ReceiveDatagram(s.socket, s.packet, kTftpPacketSize, &from);
        if (length >= 0) {
            std::uint32_t sourceAddress = 0;
            std::uint16_t sourcePort = 0;
            ReadSocketAddress(from, &sourceAddress, &sourcePort);
            switch (ClassifySessionDatagram(s.packet, length, sourceAddress, sourcePort,
                                            s.peerAddress, s.peerPort, s.nextBlock)) {
                case SessionAction::Stranger:
                    TraceWithAddresses({sourceAddress}, "Unknown source request in session: %x:%u",
                                       sourceAddress, static_cast<unsigned>(sourcePort));
                    break;
                case SessionAction::NotAck:
                case SessionAction::OtherAck:
                    break;
                case SessionAction::ExpectedAck:
                    if (AdvanceOnAck(t)) {
                        return Served::Complete;
                    }
                    t.clock = StartClock(platform::MillisecondClock());
                    blockSent = true;
                    continue;
            }
        } else {
            if (t.watch->Cancelled()) {
                return Served::Cancelled;
            }
            // The rest of this poll's millisecond, cut short by a datagram arriving.
            if (platform::MillisecondClock() == t.clock.pollStart) {
                platform::WaitReadable(s.socket, 1);
            }
        }
        if (ActOnClock(t, platform::MillisecondClock())) {
            return Served::Incomplete;
        }
    }
}

// Why the transfer stopped short, for the line the program writes when it ends.
std::string IncompleteTransfer(const TftpSession& s) {
    char cause[192];
    if (s.nextBlock == 0) {
        std::snprintf(cause, sizeof cause,
                      "the option acknowledgement was not acknowledged in %d time-outs",
                      kTftpTimeoutsToFail);
    } else {
        std::snprintf(cause, sizeof cause, "block %u of %u was not acknowledged in %d time-outs",
                      static_cast<unsigned>(s.nextBlock), static_cast<unsigned>(s.finalBlock),
                      kTftpTimeoutsToFail);
    }
    return cause;
}

}  // namespace

TransferEnd ServeFirmware(platform::Socket socket, std::uint32_t localAddress,
                          std::uint16_t localPort, std::uint32_t peerAddress,
                          std::uint16_t peerPort, const char* fileName, const FirmwareImage& image,
                          TftpWatch& watch) {
    std::unique_ptr<TftpSession> record(new (std::nothrow) TftpSession{});
    if (!record) {
        return {TransferEnd::How::Stopped, {Failure::SessionMalloc, {}}};
    }
    TftpSession& s = *record;
    s.socket = socket;
    s.localAddress = localAddress;
    s.localPort = localPort;
    s.peerAddress = peerAddress;
    s.peerPort = peerPort;
    std::snprintf(s.fileName, sizeof s.fileName, "%s", fileName);
    s.fileSize = image.size;
    TftpSizes sizes = ApplySizesRule(s.fileSize);
    s.finalBlock = sizes.finalBlock;
    s.finalBlockLength = sizes.finalBlockLength;
    Trace("++++size %d, %d, %d\n", static_cast<int>(s.fileSize),
          static_cast<int>(s.finalBlockLength), static_cast<int>(s.finalBlock));

    Transfer t{};
    t.session = &s;
    t.image = image.bytes;
    t.watch = &watch;
    TellProgress(t);
    platform::SetNonBlocking(socket, true);
    MakeSocketAddress(peerAddress, peerPort, &t.peer);

    switch (ServeImage(t)) {
        case Served::Cancelled:
            return {TransferEnd::How::Stopped, {Failure::UserAbort, {}}};
        case Served::Incomplete:
            return {TransferEnd::How::Incomplete,
                    {Failure::UploadIncomplete, IncompleteTransfer(s)}};
        case Served::Complete:
            break;
    }
    return {TransferEnd::How::Complete, {Failure::UploadIncomplete, {}}};
}
