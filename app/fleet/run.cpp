// The parent of an unattended run: one wait over the devices' pipes, the probes, the requests to
// stop and (while the password is asked) the terminal, and what each of them brings.
#include "app/fleet/run.h"

#include <algorithm>
#include <chrono>
#include <optional>

#include "app/fleet/device_process.h"
#include "app/fleet/password_prompt.h"
#include "app/fleet/probes.h"
#include "app/fleet/progress.h"
#include "app/fleet/recap.h"
#include "app/fleet/report.h"
#include "app/fleet/schedule.h"
#include "platform/console.h"
#include "platform/interrupts.h"
#include "tftp/tftp_listener.h"

namespace fleet {
namespace {

using Clock = std::chrono::steady_clock;

// The devices' messages are taken in rounds at least this far apart: every wait looks at each
// running device's pipe, so a thousand devices telling their steps would otherwise have the
// parent look at a thousand pipes for nearly every line. A request to stop is taken at once.
constexpr auto kLeastRound = std::chrono::milliseconds(10);

// Elapsed time on the steady clock as fractional seconds. It gives each device's report its
// seconds, and gives the totals and the recap the run's seconds.
double SecondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// One device of the run.
struct Slot {
    // A device stays Waiting until the schedule picks it. It is Probing while its address is
    // checked and Running while its process runs. Finish is the one place here that sets Ended.
    enum class Phase { Waiting, Probing, Running, Ended };

    Target target;
    Phase phase = Phase::Waiting;
    // Set when the schedule starts the device, whether as a probe or as a process. It keeps its
    // default value for a device never started, and Finish reports that device as 0 seconds.
    Clock::time_point start;
    DeviceProcess process;
    // Filled in while the device runs and copied into reports_ when it ends. Go also reads it for
    // every device to build the recap.
    DeviceReport report;
};

class Run {
  public:
    explicit Run(const RunPlan& plan);
    int Go();

  private:
    void StartWhatMay();
    void Launch(std::size_t i);
    void ProbeEnded(std::size_t i, bool accepted);
    // A change of step, or a question of the device.
    void Answer(std::size_t i, const FromDevice& told);
    void Finish(std::size_t i, std::optional<Status> status);
    // The devices the port gate lets go: the upgrade command, or a stop when none may start.
    void LetGo(const std::vector<std::size_t>& devices);
    void AnswerPassword(const std::vector<std::size_t>& devices);
    void Interrupted(int signal);
    void Draw(bool force);
    int WaitLimitMs() const;

    const RunPlan& plan_;
    Schedule schedule_;
    // At most kTftpPortTries devices hold a port at once; the rest queue in the gate until a Leave
    // frees one.
    PortGate gate_{kTftpPortTries};
    Probes probes_;
    Progress progress_;
    Clock::time_point start_;
    std::vector<Slot> slots_;
    std::vector<DeviceReport> reports_;  // in the order the devices ended
    // The count of signals taken. One signal stops new starts and stops devices that have not
    // gone; each further signal also sends Cancel to devices that went.
    int interrupts_ = 0;
    // The last signal's number. When nonzero, it decides Go's exit status.
    int lastSignal_ = 0;
    // Becomes true once any device reports the Transition stage and is never reset, so every step
    // text after that shows stages.
    bool showStage_ = false;
    PasswordPrompt password_;
};

// slots_ follows plan.targets index for index, as Schedule's devices do, so an index means the
// same device in schedule_, gate_, probes_ and slots_.
Run::Run(const RunPlan& plan)
    : plan_(plan),
      schedule_({plan.options.jobs, plan.options.canary, plan.options.maxFailures}, plan.targets),
      progress_(platform::StandardError(), LiveRowsWanted(plan.options.noProgress), ColourWanted()),
      start_(Clock::now()),
      password_(plan.passwordKnown, plan.password) {
    for (const Target& t : plan.targets) {
        Slot slot;
        slot.target = t;
        slot.report.device = DottedText(t.address);
        slots_.push_back(std::move(slot));
    }
}

// While the schedule is stopping, every device still waiting is finished as NotStarted at once.
// Otherwise the devices Next picks are started: probed first when their target asks for it, else
// launched. Next is given probes_.Due(), so a probe starts only when one is due.
void Run::StartWhatMay() {
    if (schedule_.Stopping()) {
        for (std::size_t i : schedule_.Waiting()) {
            Finish(i, Status::NotStarted);
        }
        return;
    }
    for (std::size_t i : schedule_.Next(probes_.Due())) {
        Slot& slot = slots_[i];
        // Marked started before Launch because Launch may Finish the device on a failed start. If
        // the order were reversed, Started would overwrite the Ended state, and AllEnded would
        // never become true.
        schedule_.Started(i);
        slot.start = Clock::now();
        if (slot.target.probed) {
            slot.phase = Slot::Phase::Probing;
            probes_.Begin(i, slot.target.address);
        } else {
            Launch(i);
        }
    }
}

// A refused probe means no device at the address, giving NoDevice, which the canary does not
// count. An accepted probe still yields NotStarted if stopping began while it ran.
void Run::ProbeEnded(std::size_t i, bool accepted) {
    if (!accepted) {
        Finish(i, Status::NoDevice);
    } else if (schedule_.Stopping()) {
        Finish(i, Status::NotStarted);
    } else {
        Launch(i);
    }
}

// Builds the job for the device's address and records the local address as text, or an empty
// string when it is 0. A failed start finishes the device as Failed, with the reason in its
// report.
void Run::Launch(std::size_t i) {
    Slot& slot = slots_[i];
    const DeviceJob job = JobFor(plan_, slot.target.address);
    slot.report.local = job.localAddress != 0 ? DottedText(job.localAddress) : "";
    std::string error;
    if (!slot.process.Start(plan_.child, job, &error)) {
        slot.report.error = "cannot start: " + error;
        Finish(i, Status::Failed);
        return;
    }
    slot.phase = Slot::Phase::Running;
    progress_.StepChanged(slot.report.device, StepText(Step::Status, Stage::None, false, -1, -1));
}

// Progress updates the device's row. Ready asks the gate for a port unless the run is stopping.
// PortReleased returns the port, and LetGo starts whoever may go. Any other message is taken as
// the password question: it is answered at once when the run was interrupted or the password is
// known; otherwise the rows are held while the prompt waits.
void Run::Answer(std::size_t i, const FromDevice& told) {
    Slot& slot = slots_[i];
    if (const auto* progress = std::get_if<message::Progress>(&told)) {
        showStage_ = showStage_ || progress->stage == Stage::Transition;
        progress_.StepChanged(slot.report.device, StepText(progress->step, progress->stage,
                                                           showStage_, -1, -1, progress->limit));
    } else if (std::holds_alternative<message::Ready>(told)) {
        if (schedule_.Stopping()) {
            slot.process.Send(message::Stop{});
        } else if (gate_.Ask(i)) {
            slot.process.Send(message::Go{});
        } else {
            // The device is now queued in the gate, and its row shows the waiting text until LetGo
            // sends it Go.
            progress_.StepChanged(slot.report.device, kWaitingForPortText);
        }
    } else if (std::holds_alternative<message::PortReleased>(told)) {
        LetGo(gate_.Leave(i));
    } else if (interrupts_ > 0 || password_.Answer()) {
        AnswerPassword({i});
    } else {
        progress_.Hold();  // the prompt takes the rows' place
        // AnswerPassword receives whatever devices Wait returns, and it releases the held rows
        // unless a prompt is still open.
        AnswerPassword(password_.Wait(i, plan_.options.user));
        if (password_.NoTerminal()) {
            progress_.Print(platform::StandardError(),
                            "zebupgrade: a device asks for a password, and there is no terminal "
                            "to ask for it on: give it with --password-file FILE or " +
                                std::string(kPasswordVariable));
        }
    }
}

// Each device the gate lets go is sent Go. When the run is stopping, it is sent Stop instead and
// its port is returned at once, which can let further queued devices go. For example, with two
// devices queued while stopping: the first gets Stop, its Leave hands the port to the second,
// which also gets Stop, and that Leave returns nothing.
void Run::LetGo(const std::vector<std::size_t>& devices) {
    for (std::size_t i : devices) {
        if (schedule_.Stopping()) {
            slots_[i].process.Send(message::Stop{});
            LetGo(gate_.Leave(i));
        } else {
            slots_[i].process.Send(message::Go{});
        }
    }
}

// Returns the device's port first, so that queued devices may go. A nullopt status keeps the
// status the process reported. The schedule is told, and it counts Failed and Unverified toward
// the failure limit. The report line goes to standard output as JSON or text, and the rows are
// redrawn.
void Run::Finish(std::size_t i, std::optional<Status> status) {
    LetGo(gate_.Leave(i));
    Slot& slot = slots_[i];
    if (status) {
        slot.report.status = *status;
    }
    slot.phase = Slot::Phase::Ended;
    schedule_.Ended(i, slot.report.status);
    // A device never started keeps the default start time and is reported as 0 seconds.
    slot.report.seconds = slot.start == Clock::time_point{} ? 0 : SecondsSince(slot.start);
    reports_.push_back(slot.report);
    progress_.Print(platform::StandardOutput(),
                    plan_.options.json ? JsonLine(slot.report) : TextLine(slot.report));
    Draw(true);
}

// Each device gets Stop once the run was interrupted or the password refused. Otherwise it gets
// the known answer, or a default-constructed PasswordAnswer when Answer gives none. The rows come
// back only once no prompt is open.
void Run::AnswerPassword(const std::vector<std::size_t>& devices) {
    for (std::size_t i : devices) {
        slots_[i].process.Send(interrupts_ > 0 || !password_.Refused().empty()
                                   ? ToDevice{message::Stop{}}
                                   : password_.Answer().value_or(message::PasswordAnswer{}));
    }
    if (!password_.Prompting()) {
        progress_.Release();
    }
}

void Run::Interrupted(int signal) {
    ++interrupts_;
    lastSignal_ = signal;
    // Set before anything is finished, so that StartWhatMay, ProbeEnded and LetGo all see Stopping
    // from now on.
    schedule_.StartNoMore();
    if (password_.Prompting()) {
        AnswerPassword(password_.GiveUp());
    }
    progress_.Print(platform::StandardError(),
                    interrupts_ == 1
                        ? "zebupgrade: interrupted: no device starts any more, and devices "
                          "that have not asked for the image are stopped; those fetching or "
                          "flashing run to their end (again: cancel them)"
                        : "zebupgrade: interrupted again: cancelling the running devices");
    // Probes still in flight and devices still waiting end as NotStarted. Only Running devices are
    // left for the loop below.
    for (std::size_t i : probes_.Abandon()) {
        Finish(i, Status::NotStarted);
    }
    for (std::size_t i : schedule_.Waiting()) {
        Finish(i, Status::NotStarted);
    }
    for (Slot& slot : slots_) {
        if (slot.phase != Slot::Phase::Running) {
            continue;
        }
        if (!slot.process.Stopped()) {
            // Not yet told to fetch: left as it is, whatever its process was waiting for. Told
            // to fetch but not yet asked for the image: stopped, nothing serving it any more.
            slot.process.Send(message::Stop{});
        }
        if (interrupts_ > 1 && slot.process.Went()) {
            // The second Ctrl-C: Cancel, as a person would press it.
            slot.process.Send(message::Cancel{});
        }
    }
}

// Only Running devices get rows. Those queued at the gate show the waiting text. The others show
// their step with percent, seconds and limit, plus a second text without them. Waiting and probing
// devices are only counted. Nothing is drawn when the progress is not live.
void Run::Draw(bool force) {
    if (!progress_.Live()) {
        return;
    }
    std::vector<ProgressRow> rows;
    int waiting = 0;
    for (std::size_t i = 0; i < slots_.size(); ++i) {
        const Slot& slot = slots_[i];
        if (slot.phase == Slot::Phase::Running && gate_.Waits(i)) {
            rows.push_back({slot.report.device, kWaitingForPortText, kWaitingForPortText});
        } else if (slot.phase == Slot::Phase::Running) {
            const DeviceProcess& p = slot.process;
            rows.push_back(
                {slot.report.device,
                 StepText(p.step(), p.stage(), showStage_, p.percent(), p.seconds(), p.limit()),
                 StepText(p.step(), p.stage(), showStage_, -1, -1)});
        } else if (slot.phase != Slot::Phase::Ended) {
            ++waiting;
        }
    }
    progress_.Draw(rows,
                   TotalsText(static_cast<int>(rows.size()), waiting, reports_,
                              SecondsSince(start_), interrupts_),
                   force);
}

// The wait is capped by what the probes allow, given 1000 ms and whether any probed device still
// waits, and by the next draw. The draw's cap is never under 10 ms: for example, a draw due in 3
// ms gives a 10 ms limit.
int Run::WaitLimitMs() const {
    bool moreToProbe = false;
    for (const Slot& slot : slots_) {
        moreToProbe = moreToProbe || (slot.phase == Slot::Phase::Waiting && slot.target.probed);
    }
    int limit = probes_.MsUntilDue(1000, moreToProbe);
    if (int draw = progress_.MsUntilDraw(); draw >= 0) {
        limit = std::min(limit, std::max(draw, 10));
    }
    return limit;
}

// Each round starts what may and ends the loop once every device has ended. It then builds the
// wait list in a fixed order: the interrupt, then the terminal while prompting, then each Running
// device's pipe in slot order, then the probes. The indices used below depend on that order.
int Run::Go() {
    Clock::time_point lastRound;
    for (;;) {
        StartWhatMay();
        if (schedule_.AllEnded()) {
            break;
        }
        std::vector<platform::WaitItem> waits = {{platform::WaitFor::Interrupt}};
        const bool prompting = password_.Prompting();
        if (prompting) {
            waits.push_back({platform::WaitFor::Readable, password_.Terminal()});
        }
        // Either 1 or 2. Device running[k] has its wait at waits[firstDevice + k].
        const std::size_t firstDevice = waits.size();
        std::vector<std::size_t> running;
        for (std::size_t i = 0; i < slots_.size(); ++i) {
            if (slots_[i].phase == Slot::Phase::Running) {
                running.push_back(i);
                waits.push_back(slots_[i].process.Wait());
            }
        }
        probes_.AddWaits(&waits);
        // If the last round was less than kLeastRound ago, the code first waits out the rest for
        // an interrupt only, so the devices' messages gather. For example, a round 4 ms ago gives
        // a wait of up to 6 ms. The remainder is rounded up, so 5.2 ms becomes 6.
        if (const auto early = lastRound + kLeastRound - Clock::now(); early.count() > 0) {
            std::vector<platform::WaitItem> interrupt = {{platform::WaitFor::Interrupt}};
            platform::WaitForAny(
                &interrupt,
                static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(early).count()));
        }
        // A failed wait leaves the loop; the recap is still written below.
        if (!platform::WaitForAny(&waits, WaitLimitMs())) {
            break;
        }
        lastRound = Clock::now();
        for (int signal : platform::TakeInterrupts()) {
            Interrupted(signal);
        }
        // waits[1] is the terminal only if prompting was true when the list was built. Prompting
        // is checked again because an interrupt just handled may have given the prompt up.
        if (prompting && password_.Prompting() && waits[1].ready) {
            const std::vector<std::size_t> answered = password_.Read();
            if (!password_.Refused().empty()) {
                // Refused, never cut: no device is sent it, and no device starts any more.
                schedule_.StartNoMore();
                progress_.Print(platform::StandardError(),
                                "zebupgrade: " + password_.Refused() +
                                    ": no device is sent it, and no device starts any more");
            }
            AnswerPassword(answered);
        }
        for (std::size_t k = 0; k < running.size(); ++k) {
            const std::size_t i = running[k];
            // A device is skipped if its pipe is not ready, or if it is no longer Running after
            // what this round has already handled.
            if (!waits[firstDevice + k].ready || slots_[i].phase != Slot::Phase::Running) {
                continue;
            }
            Slot& slot = slots_[i];
            bool open = true;
            // Read returns the device's messages and clears open once its pipe has closed. End
            // then completes the report, and Finish with nullopt keeps the status the process
            // reported.
            for (const FromDevice& told : slot.process.Read(&slot.report, &open)) {
                Answer(i, told);
            }
            if (!open) {
                slot.process.End(&slot.report);
                Finish(i, std::nullopt);
            }
        }
        for (auto [i, accepted] : probes_.Collect(waits)) {
            ProbeEnded(i, accepted);
        }
        Draw(false);
    }
    progress_.End();
    // Every device's report in the order given, while reports_ holds them in the order they ended;
    // RecapLines receives both.
    std::vector<DeviceReport> given;
    for (const Slot& slot : slots_) {
        given.push_back(slot.report);
    }
    std::string recap;
    for (const std::string& line : RecapLines(plan_, given, reports_, SecondsSince(start_))) {
        recap += "zebupgrade: " + line + "\n";
    }
    platform::WritePipe(platform::StandardError(), recap);
    // An interrupted run exits with the platform's status for the last signal. Otherwise a refused
    // password gives kExitUsage, and failing that the reports decide.
    if (lastSignal_ != 0) {
        return platform::InterruptExitStatus(lastSignal_);
    }
    return password_.Refused().empty() ? ExitStatus(reports_) : kExitUsage;
}

}  // namespace

// Returns 1 without starting any device when interrupts cannot be watched. The Run lives in its
// own block, so it is destroyed before interrupts stop being watched.
int RunDevices(const RunPlan& plan) {
    if (!platform::WatchInterrupts()) {
        platform::WritePipe(platform::StandardError(),
                            "zebupgrade: cannot start: Ctrl-C cannot be watched for\n");
        return 1;
    }
    int status;
    {
        Run run(plan);
        status = run.Go();
    }
    platform::StopWatchingInterrupts();
    return status;
}

}  // namespace fleet
