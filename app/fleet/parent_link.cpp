// The device process's pipes to the run's parent.
#include "app/fleet/parent_link.h"

#include <chrono>
#include <thread>
#include <vector>

#include "platform/interrupts.h"
#include "platform/waiting.h"

namespace fleet {

// A negative result from ReadPipe is treated the same as the pipe's end.
bool ParentLink::ReadSome() {
    char buffer[512];
    const int n = platform::ReadPipe(in_, buffer, sizeof buffer);
    if (n <= 0) {
        return false;  // the pipe waits: nothing read is its end
    }
    reader_.Add(buffer, static_cast<std::size_t>(n));
    return true;
}

// Only the first complete line is considered: a line that does not parse, or is any message other
// than Job, gives nothing. Lines read along with it stay in reader_ for Read to take later.
std::optional<DeviceJob> ParentLink::ReadJob() {
    for (;;) {
        if (std::optional<std::string> line = reader_.Next()) {
            std::optional<ToDevice> message = ReadToDevice(*line);
            if (message && std::holds_alternative<message::Job>(*message)) {
                return std::get<message::Job>(*message).job;
            }
            return std::nullopt;
        }
        if (!ReadSome()) {
            return std::nullopt;
        }
    }
}

// The thread is detached and keeps `this`, so the link has to live for the rest of the process.
void ParentLink::StartReading(void (*ended)(const Ending& ending)) {
    std::thread([this, ended] { Read(ended); }).detach();
}

void ParentLink::Read(void (*ended)(const Ending& ending)) {
    for (;;) {
        // Lines already buffered, including any left behind by ReadJob, are queued before waiting,
        // otherwise they would wait for more input. Lines that do not parse are dropped.
        while (std::optional<std::string> line = reader_.Next()) {
            if (std::optional<ToDevice> message = ReadToDevice(*line)) {
                std::lock_guard lock(mutex_);
                messages_.push_back(std::move(*message));
                arrived_.notify_all();
            }
        }
        std::vector<platform::WaitItem> waits = {{platform::WaitFor::Readable, in_},
                                                 {platform::WaitFor::Interrupt}};
        // Waits with no timeout until the pipe has data or a request to stop arrives.
        platform::WaitForAny(&waits, -1);
        for (int signal : platform::TakeInterrupts()) {
            ended({signal, false});
        }
        // At the pipe's end `ended` is called once and the thread stops; every complete line
        // before the end was queued by the loop above.
        if (waits[0].ready && !ReadSome()) {
            ended({0, true});
            return;
        }
    }
}

// A timeout of 0 or less never waits. The predicate guards against spurious wakeups, and nothing
// is returned if the time passes with the queue still empty.
std::optional<ToDevice> ParentLink::Receive(int timeoutMs) {
    std::unique_lock lock(mutex_);
    if (messages_.empty() && timeoutMs > 0) {
        arrived_.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                          [this] { return !messages_.empty(); });
    }
    if (messages_.empty()) {
        return std::nullopt;
    }
    ToDevice message = std::move(messages_.front());
    messages_.pop_front();
    return message;
}

void ParentLink::Send(const FromDevice& message) {
    std::lock_guard lock(sendMutex_);
    // sentLast_ is checked under sendMutex_, so once SendLast has written nothing more goes out,
    // from any thread.
    if (!sentLast_) {
        platform::WritePipe(out_, Frame(message));  // a parent gone reads nothing more
    }
}

void ParentLink::SendLast(const FromDevice& message) {
    std::lock_guard lock(sendMutex_);
    if (!sentLast_) {
        platform::WritePipe(out_, Frame(message));
        sentLast_ = true;
    }
}

}  // namespace fleet
