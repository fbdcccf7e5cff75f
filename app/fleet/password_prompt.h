// The run's password: given at the start (--password-file, ZEB_PASSWORD), or else asked once on
// the controlling terminal, without echo, when the first device asks for one; devices that ask
// meanwhile wait for the same answer.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "app/fleet/protocol.h"
#include "platform/pipe.h"

namespace fleet {

class PasswordPrompt {
  public:
    PasswordPrompt(bool known, std::string password)
        : known_(known), password_(std::move(password)) {}
    ~PasswordPrompt() { EndPrompt(); }

    // The answer for a device that asks, once the run has one (the password, or none to give);
    // nothing while it has none yet.
    std::optional<message::PasswordAnswer> Answer() const;
    // Device `device` waits for the answer; the prompt for `user` is shown if it is not yet. The
    // devices to answer now: all that wait, when there is no terminal to ask on (NoTerminal).
    std::vector<std::size_t> Wait(std::size_t device, const std::string& user);
    // The prompt is on the terminal, to be read when Terminal() is readable.
    bool Prompting() const { return terminal_ != platform::kNoPipe; }
    platform::PipeHandle Terminal() const { return terminal_; }
    // After the terminal has something: the devices that waited, once the prompt has its answer
    // (a whole line; none at the end of input, or for a line longer than a device can be sent,
    // which is Refused).
    std::vector<std::size_t> Read();
    // A device asked and the run has no controlling terminal to ask on.
    bool NoTerminal() const { return noTerminal_; }
    // Why the line typed was refused ("" when it was not): longer than a device can be sent.
    const std::string& Refused() const { return refused_; }
    // The prompt given up without an answer (the run was interrupted): the devices that waited.
    std::vector<std::size_t> GiveUp();

  private:
    std::vector<std::size_t> Settle(bool answered);
    void EndPrompt();

    bool known_;
    bool unavailable_ = false;  // no terminal, or the prompt got no answer
    bool noTerminal_ = false;
    std::string password_;
    platform::PipeHandle terminal_ = platform::kNoPipe;
    std::string typed_;
    std::string refused_;
    std::vector<std::size_t> waiting_;
};

}  // namespace fleet
