#include "tftp/tftp_listener.h"

#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "platform/ipv4.h"
#include "platform/trace.h"
#include "state/upgrade_state.h"

namespace {

// Which ports could not be bound and why, for the line the program writes when it ends.
std::string BindRefusal(std::uint32_t localAddress, std::uint16_t lastPort,
                        const char* firstRefusal) {
    char cause[192];
    std::snprintf(cause, sizeof cause, "UDP ports %u to %u could not be bound on %s (port %u: %s)",
                  unsigned{kTftpFirstPort}, unsigned{lastPort},
                  localAddress == 0 ? "any local address" : Dotted(localAddress).text,
                  unsigned{kTftpFirstPort}, firstRefusal);
    return cause;
}

// Acts on one received datagram. True when it was a read request for the transfer file name.
bool HandleDatagram(TftpListener& listener, int length, const platform::SocketAddress& from,
                    AcceptedRequest* accepted) {
    const char* transferFileName = gUpgradeState.transferFileName.Get();
    RequestedName name{};
    ListenerAction action =
        ClassifyListenerDatagram(listener.receiveBuffer, length, transferFileName, &name);
    switch (action) {
        case ListenerAction::Accept:
        case ListenerAction::RefuseName:
            break;
        case ListenerAction::WriteRequest:
            Trace("TFTP Rx WRQ?\n");
            return false;
        case ListenerAction::DataPacket:
            Trace("TFTP Rx Data?\n");
            return false;
        case ListenerAction::AckPacket:
            Trace("TFTP Rx ACK?\n");
            return false;
        case ListenerAction::ErrorPacket:
            Trace("TFTP Rx Error?\n");
            return false;
        case ListenerAction::Ignore:
            return false;
    }
    // The name as text; one without its NUL in the datagram is cut at the datagram's end.
    ReadSocketAddress(from, &accepted->address, &accepted->port);
    std::memcpy(accepted->name, name.text, static_cast<std::size_t>(name.length));
    accepted->name[name.length] = '\0';
    Trace("%s %s\n", transferFileName, accepted->name);
    if (action == ListenerAction::RefuseName) {
        Trace("+++ Bad TFTP RRQ filename %s\n", accepted->name);
        return false;
    }
    return true;
}

}  // namespace

ListenerStart OpenTftpListener(std::uint32_t localAddress) {
    auto* listener = new (std::nothrow) TftpListener{};
    if (listener == nullptr) {
        return {nullptr, Failed{Failure::ListenerMalloc, {}}};
    }
    listener->socket = platform::OpenUdpSocket();
    if (listener->socket == platform::kInvalidSocket) {
        delete listener;
        return {nullptr, Failed{Failure::ListenerSocket, {}}};
    }
    int tries = 0;
    std::uint16_t port = kTftpFirstPort;
    std::string firstRefusal;
    for (;; ++port) {
        platform::SocketAddress local;
        MakeSocketAddress(localAddress, port, &local);
        if (platform::BindSocket(listener->socket, local) == 0) {
            break;
        }
        if (firstRefusal.empty()) {
            firstRefusal = platform::LastSocketErrorText();
        }
        if (++tries == kTftpPortTries) {
            // Nothing is kept: the caller may try again once a port may be free.
            platform::CloseSocket(listener->socket);
            delete listener;
            return {nullptr, Failed{Failure::ListenerBind,
                                    BindRefusal(localAddress, port, firstRefusal.c_str())}};
        }
    }
    listener->localAddress = localAddress;
    listener->port = port;
    platform::SetNonBlocking(listener->socket, true);
    return {listener, std::nullopt};
}

std::optional<Failed> WaitForReadRequest(TftpListener& listener, TftpWatch& watch,
                                         AcceptedRequest* accepted) {
    bool arrived = true;  // something may be waiting: receive before sleeping
    for (;;) {
        platform::SocketAddress from;
        int length = arrived ? platform::ReceiveDatagram(listener.socket, listener.receiveBuffer,
                                                         kTftpPacketSize, &from)
                             : -1;
        if (length >= 2) {
            if (HandleDatagram(listener, length, from, accepted)) {
                return std::nullopt;
            }
            continue;
        }
        // Nothing waiting, or a datagram too short to hold an opcode: an empty poll, after which
        // the watch has the thread until a datagram may be waiting.
        if (watch.Cancelled()) {
            return Failed{Failure::UserAbort, {}};
        }
        arrived = length >= 0 || watch.AwaitDatagram(listener.socket);
    }
}
