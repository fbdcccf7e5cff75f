// The device process's pipes to the run's parent.
#include "app/fleet/parent_link.h"

#include <errno.h>
#include <unistd.h>

#include <thread>

namespace fleet {

bool ParentLink::ReadSome() {
    char buffer[512];
    for (;;) {
        ssize_t n = ::read(in_, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        reader_.Add(buffer, static_cast<std::size_t>(n));
        return true;
    }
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
        Write(Frame(message));
    }
}

void ParentLink::SendLast(const FromDevice& message) {
    std::lock_guard lock(sendMutex_);
    if (!sentLast_) {
        Write(Frame(message));
        sentLast_ = true;
    }
}

void ParentLink::Write(const std::string& line) {
    std::size_t written = 0;
    while (written < line.size()) {
        ssize_t n = ::write(out_, line.data() + written, line.size() - written);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return;  // the parent has gone (SIGPIPE is ignored): nobody reads any more
        }
        written += static_cast<std::size_t>(n);
    }
}

}  // namespace fleet
