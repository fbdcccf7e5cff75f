// The unattended front end: the sequence answered from the job and the parent, each step told,
// the job's time limits kept, and the device's record.
#include "app/fleet/unattended_front_end.h"

#include <algorithm>

#include "platform/interrupts.h"
#include "platform/ipv4.h"
#include "state/failures.h"

namespace fleet {
namespace {

// The errors of the endings that the unattended run meets and the interactive program does not
// (where a person would have answered or waited): each says what happened.
constexpr const char* kErrorPasswordRefused = "Password refused";
constexpr const char* kErrorNoPassword = "No password given";
constexpr const char* kErrorNotFetched = "Firmware not fetched";
constexpr const char* kErrorNoVersion = "No software version";

constexpr const char* kStoppedBeforeCommand =
    "stopped before the upgrade command: nothing but status requests was sent";

// Transfer steps are told at most this often (and at the end).
constexpr std::uint32_t kTransferStepMs = 100;
// The longest turn of a wait (no window to attend to, nothing to tell between the seconds): a
// stop or a cancel from the parent is heard within it. The wait for the fetch wakes at each of
// its whole seconds.
constexpr std::uint32_t kTurnMs = 1000;
// How long a wait for the parent's answer sleeps before it looks again (an answer ends it).
constexpr int kParentWaitMs = 1000;

Stage StageOf(UpgradeStage stage) {
    return stage == Transition ? Stage::Transition : Stage::Target;
}

std::string AsText(std::uint32_t address) {
    return Dotted(address).text;
}

}  // namespace

UnattendedFrontEnd::UnattendedFrontEnd(const DeviceJob& job, ParentChannel& parent, Clock clock)
    : job_(job), parent_(parent), clock_(std::move(clock)) {
    record_.device = AsText(job.device);
    record_.local = job.localAddress != 0 ? AsText(job.localAddress) : "";
}

void UnattendedFrontEnd::Decide(Status status, const std::string& error, const std::string& cause) {
    if (!decided_) {
        decided_ = true;
        record_.status = status;
        record_.error = error;
        record_.cause = cause;
    }
}

void UnattendedFrontEnd::Tell(Step step, int value) {
    message::Progress progress;
    progress.step = step;
    progress.stage = step == Step::Status ? Stage::None : StageOf(stage_);
    progress.percent = step == Step::Transfer ? value : -1;
    progress.seconds = step == Step::Flashing || step == Step::Fetch ? value : -1;
    progress.limit = step == Step::Fetch ? job_.fetchTimeoutSeconds : -1;
    if (told_ && told_->step == progress.step && told_->stage == progress.stage &&
        told_->percent == progress.percent && told_->seconds == progress.seconds) {
        return;
    }
    told_ = progress;
    parent_.Send(progress);
}

void UnattendedFrontEnd::Take(const ToDevice& message) {
    if (const auto* answer = std::get_if<message::PasswordAnswer>(&message)) {
        passwordAnswer_ = *answer;
    } else if (std::holds_alternative<message::Go>(message)) {
        goAsked_ = true;  // taken when the upgrade is due, even from a parent that said it early
    } else if (std::holds_alternative<message::Stop>(message)) {
        stopAsked_ = true;
    } else if (std::holds_alternative<message::Cancel>(message)) {
        cancelAsked_ = true;
    }
}

bool UnattendedFrontEnd::AcceptWarning(const char*) {
    return true;  // the run has the consent (--yes), or it is a check
}

std::optional<AddressChoice> UnattendedFrontEnd::ChooseAddresses(const LocalAddressList& list) {
    std::lock_guard lock(mutex_);
    std::string offered;
    bool here = job_.localAddress == 0;
    for (std::uint32_t address : list.entries) {
        if (address != 0) {
            offered += (offered.empty() ? "" : ", ") + AsText(address);
            here = here || address == job_.localAddress;
        }
    }
    if (!here) {
        Decide(Status::Failed, "",
               "this computer has no address " + record_.local + " to use (" +
                   (offered.empty() ? "it lists none" : "it lists " + offered) + ")");
        return std::nullopt;
    }
    return AddressChoice{job_.device, record_.device, job_.localAddress};
}

bool UnattendedFrontEnd::ConfirmUpgrade(const UpgradePlan& plan) {
    std::unique_lock lock(mutex_);
    const DeviceInfo& id = plan.identity;
    record_.product = id.productName;
    record_.serial = id.serialNumber;
    record_.mac = id.macAddress;
    record_.hardware = id.hardwareVersion;
    record_.before = id.softwareVersion;
    handset_ = plan.handset;
    stage_ = plan.twoStage ? Transition : Target;
    parent_.Send(message::Identity{record_});
    // A device current by its own page is verified as an upgrade would be.
    const bool current = !record_.before.empty() && record_.before == plan.targetVersion;
    record_.verified = current && !handset_;
    if (record_.before.empty() && (job_.mode == Mode::Check || !job_.force)) {
        // Nothing tells what an upgrade would do to it: never sent the upgrade command unless
        // forced.
        Decide(Status::Failed, kErrorNoVersion, "the status page carried no software version");
    } else if (job_.mode == Mode::Check) {
        Decide(current ? Status::Current : Status::WouldUpgrade, "", "");
    } else if (current && !job_.force) {
        Decide(Status::Current, "", "");
    }
    if (decided_) {
        return false;
    }
    parent_.Send(message::Ready{});
    if (!AwaitParent(lock, [this] { return goAsked_; })) {
        return false;
    }
    go_ = true;
    return true;
}

bool UnattendedFrontEnd::AwaitParent(std::unique_lock<std::mutex>& lock,
                                     const std::function<bool()>& answered) {
    while (!answered() && !stopAsked_ && !cancelAsked_) {
        lock.unlock();
        std::optional<ToDevice> message = parent_.Receive(kParentWaitMs);
        lock.lock();
        if (message) {
            Take(*message);
        }
    }
    if (stopAsked_ || cancelAsked_) {
        Decide(Status::NotStarted, "", kStoppedBeforeCommand);
        return false;
    }
    return true;
}

void UnattendedFrontEnd::Connecting(RequestKind request, bool retry) {
    std::lock_guard lock(mutex_);
    activities_[std::this_thread::get_id()] = {Doing::Connecting, request, clock_(), fetches_};
    commands_ += request == RequestKind::UpgradeCommand && !retry ? 1 : 0;
    asked_[std::this_thread::get_id()] = {request, commands_};
    if (request == RequestKind::StatusPage) {
        Tell(Step::Status, -1);
    } else if (request == RequestKind::StatusAfterFlashing) {
        Tell(Step::Verify, -1);
    }
}

std::uint32_t UnattendedFrontEnd::ConnectLimitMs() {
    return static_cast<std::uint32_t>(job_.connectTimeoutSeconds) * 1000u;
}

std::optional<Credentials> UnattendedFrontEnd::AskPassword(bool refused) {
    std::unique_lock lock(mutex_);
    if (refused || passwordSent_) {
        // Nothing more is sent to a device that refused the password.
        Decide(job_.mode == Mode::Check ? Status::PasswordRefused : Status::Failed,
               kErrorPasswordRefused, "the device refused the password");
        return std::nullopt;
    }
    std::string password = job_.password;
    if (!job_.passwordKnown) {
        parent_.Send(message::PasswordWanted{});
        if (!AwaitParent(lock, [this] { return passwordAnswer_.has_value(); })) {
            return std::nullopt;
        }
        if (!passwordAnswer_->password) {
            Decide(Status::Failed, kErrorNoPassword,
                   "the device asks for a password and none was given");
            return std::nullopt;
        }
        password = *passwordAnswer_->password;
    }
    passwordSent_ = true;
    return Credentials{job_.user, password};
}

void UnattendedFrontEnd::WaitingForFetch(UpgradeStage stage) {
    std::lock_guard lock(mutex_);
    stage_ = stage;
    activities_[std::this_thread::get_id()] = {Doing::Waiting, RequestKind::UpgradeCommand,
                                               clock_(), fetches_};
    sentWhole_ = false;
    Tell(Step::Fetch, 0);
}

bool UnattendedFrontEnd::AwaitDatagram(platform::Socket socket) {
    std::uint32_t wait = kTurnMs;
    {
        std::lock_guard lock(mutex_);
        const auto a = activities_.find(std::this_thread::get_id());
        if (a != activities_.end() && a->second.doing == Doing::Waiting) {
            // Until the wait's next whole second, or its limit.
            const std::uint32_t spent = clock_() - a->second.since;
            const std::uint32_t limit =
                static_cast<std::uint32_t>(job_.fetchTimeoutSeconds) * 1000u;
            wait = spent >= limit ? 1 : std::min(kTurnMs - spent % kTurnMs, limit - spent);
        }
    }
    return platform::WaitReadable(socket, wait);
}

void UnattendedFrontEnd::Transferring(UpgradeStage stage, const TransferCount& count) {
    std::lock_guard lock(mutex_);
    stage_ = stage;
    Activity& activity = activities_[std::this_thread::get_id()];
    if (activity.doing != Doing::Transferring) {
        activity = {Doing::Transferring, RequestKind::UpgradeCommand, clock_(), fetches_};
        ++fetches_;
        toldPercent_ = -1;
    }
    sentWhole_ = count.nextBlock > count.finalBlock;
    percent_ = count.totalBytes == 0
                   ? 100
                   : static_cast<int>(std::min<std::uint64_t>(
                         std::uint64_t{count.bytes} * 100 / count.totalBytes, 100));
    TellPercent(toldPercent_ < 0);
}

void UnattendedFrontEnd::TellPercent(bool now) {
    const std::uint32_t at = clock_();
    if (now ||
        (percent_ != toldPercent_ && (percent_ == 100 || at - toldPercentAt_ >= kTransferStepMs))) {
        toldPercent_ = percent_;
        toldPercentAt_ = at;
        Tell(Step::Transfer, percent_);
    }
}

void UnattendedFrontEnd::Flashing(UpgradeStage stage, std::uint32_t tick, std::uint32_t) {
    std::lock_guard lock(mutex_);
    stage_ = stage;
    Activity& activity = activities_[std::this_thread::get_id()];
    if (activity.doing != Doing::Flashing) {
        // The transfer's last count first, when it was not told yet.
        if (activity.doing == Doing::Transferring && toldPercent_ != percent_) {
            toldPercent_ = percent_;
            Tell(Step::Transfer, percent_);
        }
        activity = {Doing::Flashing, RequestKind::UpgradeCommand, clock_(), fetches_};
    }
    Tell(Step::Flashing, static_cast<int>(tick * kFlashTickMilliseconds / 1000));
}

void UnattendedFrontEnd::Verifying(UpgradeStage stage, int, int) {
    std::lock_guard lock(mutex_);
    stage_ = stage;
    Tell(Step::Verify, -1);
}

bool UnattendedFrontEnd::KeepsListenerToTheEnd() {
    return false;  // the parent has other devices for the port while this one flashes
}

void UnattendedFrontEnd::ListenerClosed(std::uint16_t) {
    parent_.Send(message::PortReleased{});
}

void UnattendedFrontEnd::PausingAfterFlashing(std::uint32_t) {
    std::lock_guard lock(mutex_);
    activities_[std::this_thread::get_id()] = {Doing::Pausing, RequestKind::StatusAfterFlashing,
                                               clock_(), fetches_};
}

void UnattendedFrontEnd::Reported(UpgradeStage, const char* version) {
    std::lock_guard lock(mutex_);
    record_.after = version;
}

void UnattendedFrontEnd::CheckEnded(UpgradeStage, CheckEnding ending) {
    std::lock_guard lock(mutex_);
    unverified_ = ending == CheckEnding::Unverified;
}

std::uint32_t UnattendedFrontEnd::TurnMs() {
    return kTurnMs;
}

void UnattendedFrontEnd::EndActivity() {
    std::lock_guard lock(mutex_);
    const auto a = activities_.find(std::this_thread::get_id());
    if (a != activities_.end()) {
        // A wait for the fetch that ends undecided ends with the device's request.
        fetchAsked_ = fetchAsked_ || (a->second.doing == Doing::Waiting && !decided_);
        activities_.erase(a);
    }
}

bool UnattendedFrontEnd::OutOfTime(const Activity& a) {
    const std::uint32_t now = clock_();
    if (a.doing == Doing::Waiting &&
        now - a.since >= static_cast<std::uint32_t>(job_.fetchTimeoutSeconds) * 1000u) {
        Decide(Status::Failed, kErrorNotFetched,
               "the device did not ask for the firmware within " +
                   std::to_string(job_.fetchTimeoutSeconds) +
                   " s of the upgrade command: it may be busy (a phone off hook), a firewall on "
                   "this computer may block UDP ports 69-168, or it may be on another subnet");
        return true;
    }
    // The upgrade command of a device that has asked for the image meanwhile is not waited for:
    // the device is at work, not silent.
    if (a.doing != Doing::Connecting ||
        (a.request == RequestKind::UpgradeCommand && fetches_ > a.fetchesBefore) ||
        now - a.since < static_cast<std::uint32_t>(job_.timeoutSeconds) * 1000u) {
        return false;
    }
    const std::string s = std::to_string(job_.timeoutSeconds);
    std::string cause;
    switch (a.request) {
        case RequestKind::StatusPage:
            cause = "no answer came to the status request within " + s + " s";
            break;
        case RequestKind::UpgradeCommand:
            cause = "no answer came to the upgrade command within " + s + " s";
            break;
        case RequestKind::StatusAfterFlashing:
            cause = "after flashing, no answer came to a status request within " + s +
                    " s; whether the device now runs the new firmware is unknown";
            break;
    }
    Decide(Status::Failed, FailureText(Failure::NoResponse), cause);
    return true;
}

bool UnattendedFrontEnd::Cancelled() {
    std::lock_guard lock(mutex_);
    while (std::optional<ToDevice> message = parent_.Receive(0)) {
        Take(*message);
    }
    if (!go_ && (stopAsked_ || cancelAsked_)) {
        // Before the upgrade command the device is left as it is.
        Decide(Status::NotStarted, "", kStoppedBeforeCommand);
    } else if (go_ && cancelAsked_) {
        Decide(LeftStatus(), FailureText(Failure::UserAbort), "cancelled " + LeftWith());
    } else if (go_ && stopAsked_ && fetches_ == 0 && !fetchAsked_) {
        // Told to fetch, not yet asked for the image: once this run ends nothing serves it, and
        // it keeps its firmware. A device that has asked runs to its end.
        Decide(Status::Cancelled, FailureText(Failure::UserAbort),
               "stopped after the device had been told to fetch the " + StageText() +
                   " firmware and before it asked for it: nothing serves it any more, so it keeps "
                   "its firmware");
    }
    auto activity = activities_.find(std::this_thread::get_id());
    if (activity != activities_.end() && activity->second.doing == Doing::Transferring) {
        TellPercent(false);  // a count that came just after the last step told
    } else if (activity != activities_.end() && activity->second.doing == Doing::Waiting) {
        Tell(Step::Fetch, static_cast<int>((clock_() - activity->second.since) / 1000u));
    }
    return decided_ || (activity != activities_.end() && OutOfTime(activity->second));
}

void UnattendedFrontEnd::UpgradeFailed(const Failed& failed) {
    std::lock_guard lock(mutex_);
    failed_ = failed;
    // No local port for the status request, or for the only upgrade command: nothing told the
    // device to fetch.
    const auto asked = asked_.find(std::this_thread::get_id());
    toldNothing_ =
        failed.failure == Failure::BindHttpSocket && asked != asked_.end() &&
        (asked->second.request == RequestKind::StatusPage ||
         (asked->second.request == RequestKind::UpgradeCommand && asked->second.commands == 1));
}

void UnattendedFrontEnd::UpgradeSucceeded(const char* version) {
    std::lock_guard lock(mutex_);
    record_.after = version;
    succeeded_ = true;
}

void UnattendedFrontEnd::Fail(const std::string& cause) {
    std::lock_guard lock(mutex_);
    Decide(Status::Failed, "", cause);
}

std::string UnattendedFrontEnd::StageText() const {
    return StageName(StageOf(stage_));
}

Status UnattendedFrontEnd::LeftStatus() const {
    // The whole image sent, the version not read since: the device may run either firmware.
    return sentWhole_ ? Status::Unverified : Status::Cancelled;
}

std::string UnattendedFrontEnd::LeftWith() const {
    // The listener's activity says most; the main thread's upgrade command next.
    bool telling = false;
    Doing listener = Doing::Nothing;
    for (const auto& [thread, a] : activities_) {
        if (a.doing == Doing::Connecting && a.request == RequestKind::UpgradeCommand) {
            telling = true;
        } else if (a.doing != Doing::Connecting || a.request == RequestKind::StatusAfterFlashing) {
            listener = a.doing == Doing::Connecting ? Doing::Pausing : a.doing;
        }
    }
    const std::string firmware = "the " + StageText() + " firmware";
    switch (listener) {
        case Doing::Transferring:
            return "with the transfer of " + firmware + " cut at " + std::to_string(percent_) +
                   " %";
        case Doing::Flashing:
            return sentWhole_ ? "during the flashing wait after the whole " + StageText() +
                                    " firmware: the device may be writing it; its version is "
                                    "unknown"
                              : "during the flashing wait after a transfer cut at " +
                                    std::to_string(percent_) + " % of " + firmware +
                                    ": the device may be writing it";
        case Doing::Pausing:
            return "while the device, having received " + firmware +
                   ", was restarting: its version is unknown";
        default:
            break;
    }
    if (telling) {
        return "while the device was being told to fetch " + firmware +
               ": it may still fetch and write it";
    }
    return "after the device had been told to fetch " + firmware + " and before it asked for it";
}

DeviceReport UnattendedFrontEnd::Result(const Ending& ending) {
    std::lock_guard lock(mutex_);
    DeviceReport r = record_;
    if (!decided_ && (ending.signal != 0 || ending.parentGone)) {
        // Ended from outside before its ending was known: what the device may be left with.
        r.status = go_ ? LeftStatus() : Status::NotStarted;
        r.error.clear();
        r.verified = false;
        if (ending.signal != 0) {
            r.cause = "ended by " + platform::InterruptName(ending.signal) +
                      (!go_         ? "; the device had not been told to fetch the firmware"
                       : sentWhole_ ? "; the device had been sent the whole firmware, its version "
                                      "is unknown"
                                    : "; the device had been told to fetch the firmware");
        } else {
            r.cause = go_ ? "stopped as the run ended (its parent process is gone) " + LeftWith()
                          : "stopped as the run ended (its parent process is gone) before the "
                            "upgrade command: nothing but status requests was sent";
        }
        return r;
    }
    if (decided_) {
        return r;
    }
    if (succeeded_) {
        r.status = Status::Upgraded;
        r.verified = !handset_;
        return r;
    }
    r.status = Status::Failed;
    r.verified = false;
    if (failed_) {
        r.error = FailureText(failed_->failure);
        r.cause = failed_->cause;
        if (toldNothing_) {
            r.status = Status::NotStarted;
            r.cause += "; the device was not told to fetch the firmware";
        } else if (unverified_) {
            r.status = Status::Unverified;  // sent the whole image, its version unknown
        }
    } else {
        r.cause = "the device's run ended without a verdict";
    }
    return r;
}

}  // namespace fleet
