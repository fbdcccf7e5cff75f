// What the request runner asks of whoever follows a request to the device, and tells them: a
// narrow view of the program's front end, so that the web client shows nothing itself.
#pragma once

#include <cstdint>
#include <optional>

#include "state/digest_state.h"

class RequestWatch {
  public:
    virtual ~RequestWatch() = default;
    // An attempt begins; its exchange runs on a worker thread until AttemptEnds. `retry`: a
    // later attempt of the same request (after a password, or the automatic retry).
    virtual void AttemptBegins(bool retry) = 0;
    // Asked on every turn of the attempt's wait; true when the run is to stop: the request then
    // ends with User Abort, without waiting for the worker.
    virtual bool Cancelled() = 0;
    // How long a turn of the attempt's wait may last when the attempt does not end, beyond the
    // runner's own millisecond (0: that millisecond): a watcher with nothing to attend to lets
    // the thread sleep, and hears of a stop that much later.
    virtual std::uint32_t TurnMs() = 0;
    // The attempt has ended (after a Cancelled answer too).
    virtual void AttemptEnds() = 0;
    // How long the device has to accept each attempt's connection before it counts as silent;
    // 0: as long as the system allows.
    virtual std::uint32_t ConnectLimitMs() = 0;
    // The device demands a password; `refused`: it refused the one just sent. The credentials
    // to try next, or nothing: the request ends with User Abort.
    virtual std::optional<Credentials> AskPassword(bool refused) = 0;
};
