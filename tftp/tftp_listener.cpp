#include "tftp/tftp_listener.h"

#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "platform/clock.h"
#include "platform/dialogs.h"
#include "platform/ipv4.h"
#include "platform/trace.h"
#include "resources/ids.h"
#include "state/upgrade_state.h"
#include "ui/cancel.h"
#include "ui/frames.h"

const char* const kWaitingExplanation =
    "Firmware upload will begin when the ZEB is idle, where the ZEB will request to download the "
    "firmware from this PC using TFTP at the first available UDP port starting at port number "
    "69.\r\n\r\nIf firmware download does not start, please check that you have done the "
    "following: a) Hangup properly all the phones attached to the ZEB, b) Disable any firewall "
    "software (such as Internet Connection Firewall) on this PC, and c) Make sure that this PC "
    "and the ZEB are on the same LAN subnet; it will not work for example if this PC is behind a "
    "router while the ZEB is in front of it.";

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

constexpr int kHeartbeatRange = 1000;
// The heartbeat moves every third frame, about 17 steps a cycle: each step wakes the thread and
// repaints the bar, which is most of what waiting costs (about 0.1 ms in a terminal, 0.7 ms
// under Wine), and a person sees the bar sweep as before.
constexpr std::uint32_t kHeartbeatStepMs = 3 * platform::kFrameMilliseconds;

// Shows the waiting dialog 114; the explanation is given only the first time (null after).
platform::Hwnd OpenWaitingDialog(const char* explanation) {
    platform::Hwnd dialog = platform::CreateModelessDialog(gUpgradeState.instance, kDialogWaiting,
                                                           CancelOnlyDialogProc, 0);
    platform::ShowDialogWindow(dialog);
    platform::ProgressSetRange(dialog, kControlProgress, kHeartbeatRange);
    platform::ProgressSetPosition(dialog, kControlProgress, 0);
    if (explanation != nullptr) {
        platform::SetControlText(dialog, kControlWaitingText, explanation);
    }
    return dialog;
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

// Waits for the read request naming the transfer file name, pumping the waiting dialog. Between
// datagrams the thread sleeps until the next one, a message of the dialog or the next step of
// the heartbeat. The heartbeat is the milliseconds waited so far, modulo the bar's range: one
// cycle a second, shown every third frame. False when the user cancelled, which has closed the
// dialog.
bool WaitForRequest(TftpListener& listener, platform::Hwnd dialog, AcceptedRequest* accepted) {
    const std::uint32_t start = platform::MillisecondClock();
    FramePace heartbeatFrames{kHeartbeatStepMs, false, 0};
    bool arrived = true;  // something may be waiting: receive before sleeping
    for (;;) {
        platform::SocketAddress from;
        int length = arrived ? platform::ReceiveDatagram(listener.socket, listener.receiveBuffer,
                                                         kTftpPacketSize, &from)
                             : -1;
        if (length >= 2) {
            if (HandleDatagram(listener, length, from, accepted)) {
                return true;
            }
            continue;
        }
        // Nothing waiting, or a datagram too short to hold an opcode: an empty poll.
        std::uint32_t now = platform::MillisecondClock();
        if (FrameDue(heartbeatFrames, now)) {
            platform::ProgressSetPosition(dialog, kControlProgress,
                                          static_cast<int>((now - start) % kHeartbeatRange));
        }
        while (platform::DispatchOneMessage(dialog)) {
        }
        if (TakeCancel()) {
            return false;
        }
        arrived = length >= 0 ||
                  platform::WaitForDatagramOrMessage(
                      dialog, listener.socket,
                      MillisecondsToNextFrame(heartbeatFrames, platform::MillisecondClock()));
    }
}

}  // namespace

ListenerStart OpenTftpListener(std::uint32_t localAddress) {
    auto* listener = new (std::nothrow) TftpListener{};
    if (listener == nullptr) {
        return {nullptr, Failed{Failure::ListenerMalloc, {}}};
    }
    listener->socket = platform::OpenUdpSocket();
    if (listener->socket == platform::kInvalidSocket) {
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
            return {nullptr, Failed{Failure::ListenerBind,
                                    BindRefusal(localAddress, port, firstRefusal.c_str())}};
        }
    }
    listener->localAddress = localAddress;
    listener->port = port;
    platform::SetNonBlocking(listener->socket, true);
    return {listener, std::nullopt};
}

std::optional<Failed> WaitForReadRequest(TftpListener& listener, bool explain,
                                         AcceptedRequest* accepted) {
    platform::Hwnd dialog = OpenWaitingDialog(explain ? kWaitingExplanation : nullptr);
    if (!WaitForRequest(listener, dialog, accepted)) {
        return Failed{Failure::UserAbort, {}};
    }
    platform::DestroyDialogWindow(dialog);
    return std::nullopt;
}
