// A device's process and the run's parent, as the device's front end sees them: the messages
// both ways, and how the process may be ended from outside.
#pragma once

#include <optional>

#include "app/fleet/protocol.h"

namespace fleet {

class ParentChannel {
  public:
    virtual ~ParentChannel() = default;
    // Sends a message; a parent that has gone is no error.
    virtual void Send(const FromDevice& message) = 0;
    // The parent's next message, waiting at most `timeoutMs` for one (0: only what has come).
    virtual std::optional<ToDevice> Receive(int timeoutMs) = 0;
};

// How a device's process came to its end from outside, if it did.
struct Ending {
    int signal = 0;           // a request to stop (SIGTERM, ...) sent to the process itself
    bool parentGone = false;  // the pipe from the run's parent ended: the run is gone
};

}  // namespace fleet
