// Waiting for the first of several things to happen, as the many-devices mode's parent and its
// device processes do: pipes and standard input to read, connections being made, and the
// requests to stop of platform/interrupts.h.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/net.h"
#include "platform/pipe.h"

namespace platform {

enum class WaitFor {
    Readable,   // a pipe or standard input (`handle`): bytes, or its end
    Connected,  // a socket of BeginConnect (`handle`): the connection made or refused
    Interrupt,  // a request to stop was noted (no handle)
};

struct WaitItem {
    WaitFor what;
    std::intptr_t handle = -1;
    bool ready = false;  // set by WaitForAny
};

// Waits until one of `items` is ready or `timeoutMs` has passed (-1: no limit), and marks the
// ready ones. False on an error of the wait itself.
bool WaitForAny(std::vector<WaitItem>* items, int timeoutMs);

// Begins a TCP connection to `to` without waiting for it: the socket, or kInvalidSocket when it
// failed at once. *connected when it was made at once.
Socket BeginConnect(const SocketAddress& to, bool* connected);
// After its WaitFor::Connected: whether the connection was made.
bool ConnectSucceeded(Socket s);

}  // namespace platform
