// A device process's two pipes to the run's parent: the parent's messages in (the job first),
// the device's messages out (the result last).
#pragma once

#include <deque>
#include <mutex>
#include <optional>

#include "app/fleet/protocol.h"
#include "platform/pipe.h"

namespace fleet {

class ParentLink {
  public:
    ParentLink(platform::PipeHandle fromParent, platform::PipeHandle toParent)
        : in_(fromParent), out_(toParent) {}

    // The job, the parent's first message; none when the pipe ends or brings anything else.
    std::optional<DeviceJob> ReadJob();
    // Reads the parent's later messages on a thread of its own, for the rest of the process.
    void StartReading();
    // The next message, if one has come.
    std::optional<ToDevice> Poll();
    // True once the pipe from the parent has ended (and every message before the end was taken):
    // the parent has gone.
    bool ParentGone();

    // Sends a message, whole before any other. A parent that has gone is no error.
    void Send(const FromDevice& message);
    // Sends the last message: nothing is sent after it.
    void SendLast(const FromDevice& message);

  private:
    // Reads until a line has come or the pipe has ended: false at the end.
    bool ReadSome();

    platform::PipeHandle in_;
    platform::PipeHandle out_;
    LineReader reader_;
    std::mutex mutex_;
    std::deque<ToDevice> messages_;
    bool ended_ = false;
    std::mutex sendMutex_;
    bool sentLast_ = false;
};

}  // namespace fleet
