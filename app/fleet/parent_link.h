// A device process's two pipes to the run's parent: the parent's messages in (the job first),
// the device's messages out (the result last). A thread of its own reads the parent's pipe and
// watches for requests to stop sent to the process, and hands on the parent's end and those
// requests as they come.
#pragma once

#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>

#include "app/fleet/parent_channel.h"
#include "platform/pipe.h"

namespace fleet {

class ParentLink final : public ParentChannel {
  public:
    ParentLink(platform::PipeHandle fromParent, platform::PipeHandle toParent)
        : in_(fromParent), out_(toParent) {}

    // The job, the parent's first message; none when the pipe ends or brings anything else.
    std::optional<DeviceJob> ReadJob();
    // Reads the parent's later messages for the rest of the process, on a thread of its own,
    // which calls `ended` when the parent's pipe ends or a request to stop (platform/interrupts.h,
    // watched by then) reaches the process. Every message before the pipe's end has been taken
    // into Receive's queue by then.
    void StartReading(void (*ended)(const Ending& ending));

    void Send(const FromDevice& message) override;
    // Sends the last message: nothing is sent after it.
    void SendLast(const FromDevice& message);
    std::optional<ToDevice> Receive(int timeoutMs) override;

  private:
    // Reads what the pipe has: false at its end.
    bool ReadSome();
    void Read(void (*ended)(const Ending& ending));

    platform::PipeHandle in_;
    platform::PipeHandle out_;
    LineReader reader_;
    std::mutex mutex_;
    std::condition_variable arrived_;
    std::deque<ToDevice> messages_;
    std::mutex sendMutex_;
    bool sentLast_ = false;
};

}  // namespace fleet
