// The device process's pipes to the run's parent.
#include "app/fleet/parent_link.h"

#include <thread>

namespace fleet {

bool ParentLink::ReadSome() {
    char buffer[512];
    const int n = platform::ReadPipe(in_, buffer, sizeof buffer);
    if (n <= 0) {
        return false;  // the pipe waits: nothing read is its end
    }
    reader_.Add(buffer, static_cast<std::size_t>(n));
    return true;
}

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

void ParentLink::StartReading() {
    std::thread([this] {
        for (;;) {
            while (std::optional<std::string> line = reader_.Next()) {
                if (std::optional<ToDevice> message = ReadToDevice(*line)) {
                    std::lock_guard lock(mutex_);
                    messages_.push_back(std::move(*message));
                }
            }
            if (!ReadSome()) {
                std::lock_guard lock(mutex_);
                ended_ = true;
                return;
            }
        }
    }).detach();
}

std::optional<ToDevice> ParentLink::Poll() {
    std::lock_guard lock(mutex_);
    if (messages_.empty()) {
        return std::nullopt;
    }
    ToDevice message = std::move(messages_.front());
    messages_.pop_front();
    return message;
}

bool ParentLink::ParentGone() {
    std::lock_guard lock(mutex_);
    return ended_ && messages_.empty();
}

void ParentLink::Send(const FromDevice& message) {
    std::lock_guard lock(sendMutex_);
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
