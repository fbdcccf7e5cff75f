// One device's process as the run's parent follows it: started with its job as the first
// message; what it tells taken in as it comes (its steps, and its identity and result into the
// device's report); its questions handed to the run to answer; ended and collected when its pipe
// ends.
#pragma once

#include <string>
#include <vector>

#include "app/fleet/protocol.h"
#include "platform/child_process.h"
#include "platform/waiting.h"

namespace fleet {

class DeviceProcess {
  public:
    // Starts a process of this program in `role` and sends it `job`. False, with the reason.
    bool Start(platform::ChildRole role, const DeviceJob& job, std::string* error);

    // The wait for what it tells next.
    platform::WaitItem Wait() const { return {platform::WaitFor::Readable, process_.fromChild}; }
    // After its wait: takes in what has come (the steps; the identity and the result into
    // `report`; a line that is no message is passed over) and returns, in order, what the run
    // acts on: the questions (PasswordWanted, Ready), the port given back (PortReleased) and each
    // change of step or stage (Progress).
    // False in *open once the pipe has ended: the process is ending, and End follows.
    std::vector<FromDevice> Read(DeviceReport* report, bool* open);

    void Send(const ToDevice& message);
    // Whether it was told to go (after Ready: the upgrade command), or to stop.
    bool Went() const { return went_; }
    bool Stopped() const { return stopped_; }

    // Ends it: waits a moment for a process whose pipe has ended, ends one that lingers, and
    // collects it. One that ended without its result has failed, and `report` says how it ended.
    void End(DeviceReport* report);

    // The step last told, with the stage, the percent, the seconds and the limit (-1 where
    // none).
    Step step() const { return step_; }
    Stage stage() const { return stage_; }
    int percent() const { return percent_; }
    int seconds() const { return seconds_; }
    int limit() const { return limit_; }

  private:
    // Takes in a message; true when the run acts on it.
    bool Take(const FromDevice& message, DeviceReport* report);

    platform::ChildProcess process_;
    LineReader reader_;
    bool went_ = false;
    bool stopped_ = false;
    bool gotResult_ = false;
    Step step_ = Step::Status;
    Stage stage_ = Stage::None;
    int percent_ = -1;
    int seconds_ = -1;
    int limit_ = -1;
};

}  // namespace fleet
