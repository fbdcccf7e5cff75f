// The run's password, and the prompt on the controlling terminal.
#include "app/fleet/password_prompt.h"

#include <algorithm>

#include "app/fleet/plan.h"
#include "platform/console.h"
#include "platform/pipe.h"

namespace fleet {
namespace {

// Longer than any password a device takes: a line this long is no answer.
constexpr std::size_t kMostTyped = 1024;

}  // namespace

// A known password gives it, and an unavailable one gives an answer carrying no password. Neither
// means the prompt is still open, so the device keeps waiting.
std::optional<message::PasswordAnswer> PasswordPrompt::Answer() const {
    if (known_) {
        return message::PasswordAnswer{password_};
    }
    if (unavailable_) {
        return message::PasswordAnswer{};
    }
    return std::nullopt;
}

// The device is queued before anything else, so it is among those returned when the prompt
// settles. While a prompt is already shown, it only joins the queue.
std::vector<std::size_t> PasswordPrompt::Wait(std::size_t device, const std::string& user) {
    waiting_.push_back(device);
    if (Prompting()) {
        return {};
    }
    terminal_ = platform::BeginHiddenInput();
    // Without a controlling terminal the prompt settles at once as unanswered, returning every
    // device waiting, this one included.
    if (terminal_ == platform::kNoPipe) {
        noTerminal_ = true;
        return Settle(false);
    }
    typed_.clear();
    platform::WritePipe(terminal_,
                        "Password for " + user + " (the same for every device that asks): ");
    return {};
}

std::vector<std::size_t> PasswordPrompt::Read() {
    char buffer[256];
    const int n = platform::ReadPipe(terminal_, buffer, sizeof buffer);
    // A negative count is taken as nothing read yet; 0 is the end of input and settles with no
    // answer.
    if (n < 0) {
        return {};
    }
    if (n == 0) {
        return Settle(false);
    }
    typed_.append(buffer, static_cast<std::size_t>(n));
    const std::size_t end = typed_.find('\n');
    // Over 1024 characters without a newline the prompt gives up, settling unanswered.
    if (end == std::string::npos && typed_.size() <= kMostTyped) {
        return {};
    }
    if (end != std::string::npos) {
        password_ = typed_.substr(0, end);
        // A line longer than 126 characters sets refused_, which makes the answer "none" even
        // though password_ holds it.
        refused_ = LongerThanSent("the password typed", password_.size());
    }
    // The typed characters are overwritten before clear so the buffer does not keep the password.
    std::fill(typed_.begin(), typed_.end(), '\0');
    typed_.clear();
    return Settle(end != std::string::npos && refused_.empty());
}

std::vector<std::size_t> PasswordPrompt::GiveUp() {
    return Settle(false);
}

// Closes the prompt, records the outcome that Answer reports from now on, and hands back the
// waiting devices, leaving the queue empty.
std::vector<std::size_t> PasswordPrompt::Settle(bool answered) {
    EndPrompt();
    known_ = answered;
    unavailable_ = !answered;
    std::vector<std::size_t> answer;
    answer.swap(waiting_);
    return answer;
}

void PasswordPrompt::EndPrompt() {
    if (Prompting()) {
        platform::WritePipe(terminal_, "\n");
        platform::EndHiddenInput(&terminal_);
    }
}

}  // namespace fleet
