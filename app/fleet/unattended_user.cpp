// The unattended front end: the dialogs of the interactive program answered from the job, and
// what happens told to the parent.
#include "app/fleet/unattended_user.h"

#include <errno.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <nlohmann/json.hpp>
#include <thread>

#include "app/fleet/report.h"
#include "app/outcome.h"
#include "platform/clock.h"
#include "platform/dialogs.h"
#include "platform/ipv4.h"
#include "platform/process.h"
#include "resources/ids.h"
#include "state/upgrade_state.h"
#include "ui/common.h"

namespace fleet {

namespace desktop = platform::desktop;
using desktop::WindowView;
using nlohmann::json;

namespace {

// An ending by signal N is told to the process end as kSignalBase + N.
constexpr int kSignalBase = 128;
// The longest a dialog the front end does not know, or one it answered that stays up, is left.
constexpr std::uint64_t kStuckDialogMs = 15000;
// The longest the desktop may stay empty (the program shows a window at every step).
constexpr std::uint64_t kNothingShownMs = 60000;
// How often the front end looks at the control pipe while the desktop is quiet.
constexpr int kSliceMs = 20;
// Longer than the program's pause between the status requests after flashing.
constexpr int kRestartPauseSeconds = 4;
// Transfer events at most this often.
constexpr std::uint64_t kTransferEventMs = 100;
// The flashing dialog's bar counts ticks of 32 ms.
constexpr int kFlashTickMs = 32;

constexpr const char* kUploadingTitle = "Uploading ";
constexpr const char* kUpdatingTitle = "Updating ";

std::atomic<int> gEndSignal{0};

std::uint64_t RealMilliseconds() {
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                          std::chrono::steady_clock::now().time_since_epoch())
                                          .count());
}

std::string Dump(const json& object) {
    // Texts the device sent may hold bytes that are no UTF-8: they are replaced, never fatal.
    return object.dump(-1, ' ', false, json::error_handler_t::replace);
}

const desktop::ControlView* FindControl(const WindowView& window, int id) {
    for (const desktop::ControlView& c : window.controls) {
        if (c.id == id) {
            return &c;
        }
    }
    return nullptr;
}

std::string ControlText(const WindowView& window, int id) {
    const desktop::ControlView* c = FindControl(window, id);
    return c != nullptr ? c->text : "";
}

bool StartsWith(const std::string& text, const char* prefix) {
    return text.rfind(prefix, 0) == 0;
}

// The stage word of "Uploading Target Firmware to ..." after `prefix`.
std::string StageOfTitle(const std::string& title, const char* prefix) {
    std::size_t begin = std::char_traits<char>::length(prefix);
    std::size_t end = title.find(' ', begin);
    return end == std::string::npos ? "" : title.substr(begin, end - begin);
}

// The percentage of the bytes acknowledged that the transfer's title counts ("Uploading Target
// Firmware to ZEB@10.1.0.5 1024/759100 Bytes"); -1 when it counts none.
int PercentOfTitle(const std::string& title) {
    std::size_t counts = title.rfind(' ', title.size() - std::min<std::size_t>(title.size(), 7));
    unsigned long acked = 0;
    unsigned long size = 0;
    if (counts == std::string::npos ||
        std::sscanf(title.c_str() + counts, " %lu/%lu Bytes", &acked, &size) != 2 || size == 0) {
        return -1;
    }
    return static_cast<int>(std::min<unsigned long>(acked * 100 / size, 100));
}

bool IsKnownDialog(int templateId) {
    switch (templateId) {
        case kDialogWarning:
        case kDialogAddressAdapter:
        case kDialogAddressHandset:
        case kDialogConfirmSingle:
        case kDialogConfirmTwoStage:
        case kDialogPassword:
        case kDialogConnecting:
        case kDialogWaiting:
        case kDialogUploading:
        case kDialogSuccess:
            return true;
        default:
            return false;
    }
}

}  // namespace

void NoteEndSignal(int signal) {
    gEndSignal.store(signal);
}

void EventChannel::WriteLine(const std::string& json) {
    std::lock_guard lock(mutex_);
    if (!ended_) {
        Write(json);
    }
}

void EventChannel::WriteLastLine(const std::string& json) {
    std::lock_guard lock(mutex_);
    if (!ended_) {
        Write(json);
        ended_ = true;
    }
}

void EventChannel::Write(const std::string& json) {
    std::string line = json + "\n";
    std::size_t written = 0;
    while (written < line.size()) {
        ssize_t n = ::write(fd_, line.data() + written, line.size() - written);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return;  // the parent has gone (SIGPIPE is ignored): nobody reads any more
        }
        written += static_cast<std::size_t>(n);
    }
}

void ControlChannel::Start() {
    std::thread([this] { Read(); }).detach();
}

void ControlChannel::Read() {
    std::string pending;
    char buffer[512];
    for (;;) {
        ssize_t n = ::read(fd_, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            std::lock_guard lock(mutex_);
            lines_.push_back("eof");
            return;
        }
        pending.append(buffer, static_cast<std::size_t>(n));
        for (std::size_t end; (end = pending.find('\n')) != std::string::npos;) {
            std::string line = pending.substr(0, end);
            pending.erase(0, end + 1);
            std::lock_guard lock(mutex_);
            lines_.push_back(std::move(line));
        }
    }
}

std::optional<std::string> ControlChannel::Poll() {
    std::lock_guard lock(mutex_);
    if (lines_.empty()) {
        return std::nullopt;
    }
    std::string line = std::move(lines_.front());
    lines_.pop_front();
    return line;
}

std::string ResultLine(const DeviceResult& r) {
    return Dump(json{{"event", "result"},
                     {"status", r.status},
                     {"local", r.local},
                     {"product", r.product},
                     {"serial", r.serial},
                     {"mac", r.mac},
                     {"hardware", r.hardware},
                     {"before", r.before},
                     {"after", r.after},
                     {"verified", r.verified},
                     {"error", r.error},
                     {"cause", r.cause}});
}

UnattendedUser::UnattendedUser(const DeviceJob& job, EventChannel* events, ControlChannel* control)
    : job_(job),
      events_(events),
      control_(control),
      device_(Dotted(job.device).text),
      local_(job.localAddress != 0 ? Dotted(job.localAddress).text : "") {
    record_.local = local_;
}

void UnattendedUser::Start() {
    lastWindowReal_ = RealMilliseconds();
    desktop::SetChangeObserver([this] { ObserveChange(); });
    std::thread([this] { Run(); }).detach();
}

void UnattendedUser::ObserveChange() {
    // Every change, on the thread that makes it: a dialog that comes and goes between two looks
    // of the front end (a status request answered at once, a fetch that starts at once), the
    // flashing that follows a transfer and the transfer's last count are all still told.
    std::vector<WindowView> windows = desktop::Snapshot();
    std::lock_guard lock(observedMutex_);
    for (const WindowView& w : windows) {
        if (w.isMessageBox) {
            continue;
        }
        const bool flashing =
            w.templateId == kDialogUploading && StartsWith(w.title, kUpdatingTitle);
        auto [known, added] = observedKinds_.try_emplace(w.handle, flashing);
        if (added || known->second != flashing) {
            known->second = flashing;
            sightings_.push_back(w);
        }
        if (w.templateId == kDialogUploading) {
            if (int percent = PercentOfTitle(w.title); percent >= 0) {
                observedDialog_ = w.handle;
                observedPercent_ = percent;
            }
        }
    }
}

void UnattendedUser::Fail(const std::string& cause) {
    Decide("failed", "", cause);
}

void UnattendedUser::Decide(const std::string& status, const std::string& error,
                            const std::string& cause) {
    std::lock_guard lock(mutex_);
    if (decided_) {
        return;
    }
    decided_ = true;
    record_.status = status;
    record_.error = error;
    record_.cause = cause;
}

std::string UnattendedUser::LastBox() {
    std::lock_guard lock(mutex_);
    return lastBox_;
}

bool UnattendedUser::Decided() {
    std::lock_guard lock(mutex_);
    return decided_;
}

std::string UnattendedUser::Stage() const {
    if (!twoStage_ || secondStage_) {
        return "Target";
    }
    return "Transition";
}

void UnattendedUser::Step(const std::string& step, int value) {
    if (step == lastStep_ && value == lastValue_) {
        return;
    }
    lastStep_ = step;
    lastValue_ = value;
    json event{{"event", "step"}, {"step", step}, {"stage", step == "status" ? "" : Stage()}};
    if (step == "transfer") {
        event["percent"] = value;
    } else if (step == "flashing") {
        event["seconds"] = value;
    }
    events_->WriteLine(Dump(event));
}

void UnattendedUser::Run() {
    for (;;) {
        std::uint64_t seen = desktop::ChangeCount();
        if (int signal = gEndSignal.load(); signal != 0) {
            platform::EndProcess(kSignalBase + signal);
        }
        ReadControl();
        Act(desktop::Snapshot());
        desktop::WaitForChange(seen, kSliceMs);
    }
}

void UnattendedUser::ReadControl() {
    while (std::optional<std::string> line = control_->Poll()) {
        const std::string& l = *line;
        if (StartsWith(l, "password ")) {
            passwordGiven_ = l.substr(std::char_traits<char>::length("password "));
            passwordAnswered_ = true;
        } else if (l == "no-password") {
            passwordGiven_.reset();
            passwordAnswered_ = true;
        } else if (l == "go") {
            // Taken when the upgrade is due, even from a parent that said it early.
            goAsked_ = !stopAsked_;
        } else if (l == "stop" || l == "eof" || l == "cancel") {
            // Before the upgrade command the device is left as it is; after it, only a cancel
            // stops it.
            if (l == "eof" && goAsked_) {
                continue;  // the parent said go before it went: the device is carried through
            }
            if (!goGiven_) {
                stopAsked_ = true;
                goAsked_ = false;
            } else if (l == "cancel") {
                cancelAsked_ = true;
            }
        }
    }
}

void UnattendedUser::Press(const WindowView& window, Seen& seen, int controlId) {
    seen.answered = true;
    seen.answeredReal = RealMilliseconds();
    desktop::ClickButton(window.handle, controlId);
}

void UnattendedUser::Act(const std::vector<WindowView>& windows) {
    // What came up since the last look, in order, for the steps told; then this look.
    std::vector<WindowView> sightings;
    {
        std::lock_guard lock(observedMutex_);
        sightings.swap(sightings_);
    }
    for (const WindowView& w : sightings) {
        Sight(w);
    }
    for (const WindowView& w : windows) {
        if (!w.isMessageBox) {
            Sight(w);
        }
    }
    const std::uint64_t now = RealMilliseconds();
    bool transferUp = false;
    for (const WindowView& w : windows) {
        transferUp = transferUp || (!w.isMessageBox && w.templateId == kDialogUploading);
    }
    if (!windows.empty()) {
        lastWindowReal_ = now;
    } else if (now - lastWindowReal_ > kNothingShownMs) {
        Decide("failed", "", "the upgrade showed nothing for 60 s");
        platform::EndProcess(1);
    }

    // Before go, a stop leaves the device as it is: every dialog is cancelled from here on. A
    // device that has already failed stays failed.
    if (stopAsked_ && !goGiven_ && LastBox().empty()) {
        Decide("not-started", "",
               "stopped before the upgrade command: nothing but status requests was sent");
    }
    if (cancelAsked_) {
        CancelOnCommand(windows);
    }

    for (const WindowView& w : windows) {
        auto [it, added] = seen_.try_emplace(w.handle);
        Seen& seen = it->second;
        if (added) {
            seen.firstClock = platform::MillisecondClock();
            seen.firstReal = now;
        }
        if (w.isMessageBox) {
            ActOnBox(w, seen);
            continue;
        }
        if (!w.visible) {
            continue;
        }
        // A window the front end does not know is closed, and an answered dialog that stays up
        // is cancelled, once it has been up too long; one that is still up as long again ends
        // the child.
        const bool unknown = !IsKnownDialog(w.templateId);
        if (unknown || (seen.answered && w.modal)) {
            const std::uint64_t since = unknown ? seen.firstReal : seen.answeredReal;
            if (now - since > kStuckDialogMs) {
                if (seen.forced) {
                    platform::EndProcess(1);
                }
                Decide("failed", "",
                       unknown ? "an unexpected window \"" + w.title + "\" (" +
                                     std::to_string(w.templateId) + ") came up and was closed"
                               : "the dialog \"" + w.title + "\" stayed up after it was answered");
                seen.forced = true;
                seen.answered = true;
                seen.firstReal = now;
                seen.answeredReal = now;
                if (unknown) {
                    desktop::CloseBox(w.handle);
                } else {
                    desktop::ClickButton(w.handle, kControlCancel);
                }
            }
            if (unknown || seen.forced) {
                continue;
            }
        }
        ActOnDialog(w, seen, transferUp);
    }
}

void UnattendedUser::ActOnBox(const WindowView& box, Seen& seen) {
    if (seen.answered) {
        return;
    }
    seen.answered = true;
    {
        std::lock_guard lock(mutex_);
        lastBox_ = box.text;
    }
    desktop::DismissMessageBox(box.handle);
}

void UnattendedUser::ActOnDialog(const WindowView& w, Seen& seen, bool transferUp) {
    const bool ending = Decided();
    switch (w.templateId) {
        case kDialogWarning:
            if (!seen.answered) {
                Press(w, seen, ending ? kControlCancel : kControlOk);
            }
            return;
        case kDialogAddressAdapter:
        case kDialogAddressHandset:
            handset_ = w.templateId == kDialogAddressHandset;
            if (!seen.answered) {
                if (ending) {
                    Press(w, seen, kControlCancel);
                } else {
                    AnswerAddress(w, seen);
                }
            }
            return;
        case kDialogPassword:
            if (!seen.answered) {
                if (ending) {
                    Press(w, seen, kControlCancel);
                } else {
                    AnswerPassword(w, seen);
                }
            }
            return;
        case kDialogConfirmSingle:
        case kDialogConfirmTwoStage:
            if (!seen.answered) {
                if (ending && w.handle != confirmation_) {
                    Press(w, seen, kControlCancel);
                } else {
                    AnswerConfirmation(w, seen);
                }
            }
            return;
        case kDialogConnecting:
            WatchConnecting(w, seen, transferUp);
            return;
        case kDialogWaiting:
            WatchWaiting(w, seen);
            return;
        case kDialogUploading:
            WatchTransfer(w, seen);
            return;
        case kDialogSuccess:
            if (!seen.answered) {
                AnswerSuccess(w, seen);
            }
            return;
        default:
            return;
    }
}

void UnattendedUser::AnswerAddress(const WindowView& w, Seen& seen) {
    const desktop::ControlView* list = FindControl(w, kControlLocalAddresses);
    int index = -1;
    std::string offered;
    if (list != nullptr) {
        for (std::size_t i = 0; i < list->items.size(); ++i) {
            offered += (offered.empty() ? "" : ", ") + list->items[i];
            if (list->items[i] == local_) {
                index = static_cast<int>(i);
            }
        }
    }
    if (local_.empty()) {
        // No address given: the program's own choice (the first entry, or the route).
        std::string chosen = list != nullptr && list->selection >= 0 &&
                                     list->selection < static_cast<int>(list->items.size())
                                 ? list->items[static_cast<std::size_t>(list->selection)]
                                 : "";
        std::lock_guard lock(mutex_);
        record_.local = chosen;
    } else if (index < 0) {
        Decide("failed", "",
               "this computer has no address " + local_ + " to use (" +
                   (offered.empty() ? "it lists none" : "it lists " + offered) + ")");
        Press(w, seen, kControlCancel);
        return;
    }
    desktop::TypeText(w.handle, device_);
    if (index >= 0) {
        desktop::ChooseListEntry(w.handle, kControlLocalAddresses, index);
    }
    Press(w, seen, kControlOk);
}

void UnattendedUser::AnswerPassword(const WindowView& w, Seen& seen) {
    if (passwordTyped_) {
        // The dialog is back: the device refused the password. Cancel, as a person would; the
        // program then sends nothing more.
        Decide(job_.mode == Mode::Check ? "password-refused" : "failed");
        Press(w, seen, kControlCancel);
        return;
    }
    std::string password;
    if (job_.passwordKnown) {
        password = job_.password;
    } else {
        if (!passwordAsked_) {
            passwordAsked_ = true;
            events_->WriteLine(Dump(json{{"event", "password"}}));
        }
        if (!passwordAnswered_) {
            return;  // answered on a later look, once the parent has
        }
        if (!passwordGiven_) {
            Decide("failed", "", "the device asks for a password and none was given");
            Press(w, seen, kControlCancel);
            return;
        }
        password = *passwordGiven_;
    }
    // The user name field holds "admin" when the dialog opens: replaced when the job names
    // another user.
    std::string user = ControlText(w, kControlUserName);
    if (user != job_.user) {
        desktop::ClickControl(w.handle, kControlUserName);
        for (std::size_t i = 0; i < user.size(); ++i) {
            desktop::PressKey(w.handle, desktop::Key::Backspace);
        }
        desktop::TypeText(w.handle, job_.user);
        desktop::ClickControl(w.handle, kControlPassword);
    }
    desktop::TypeText(w.handle, password);
    passwordTyped_ = true;
    Press(w, seen, kControlOk);
}

void UnattendedUser::AnswerConfirmation(const WindowView& w, Seen& seen) {
    if (confirmation_ != w.handle) {
        confirmation_ = w.handle;
        twoStage_ = w.templateId == kDialogConfirmTwoStage;
        // The version the confirmation's title offers: the Target image's.
        targetVersion_ = gUpgradeState.targetImage.header.Version();
        DeviceResult identity;
        {
            std::lock_guard lock(mutex_);
            record_.product = ControlText(w, kControlProductName);
            record_.serial = ControlText(w, kControlSerialNumber);
            record_.mac = ControlText(w, kControlMacAddress);
            record_.hardware = ControlText(w, kControlHardwareVersion);
            record_.before = ControlText(w, kControlSoftwareVersion);
            identity = record_;
        }
        events_->WriteLine(Dump(json{{"event", "identity"},
                                     {"product", identity.product},
                                     {"serial", identity.serial},
                                     {"mac", identity.mac},
                                     {"hardware", identity.hardware},
                                     {"before", identity.before}}));
        const bool current = identity.before == targetVersion_;
        if (current) {
            // The device reports the version carried: verified as an upgrade would be.
            std::lock_guard lock(mutex_);
            record_.verified = !handset_;
        }
        if (job_.mode == Mode::Check) {
            Decide(current ? "current" : "would-upgrade", "", "");
        } else if (current && !job_.force) {
            Decide("current", "", "");
        } else if (!Decided()) {
            awaitingGo_ = true;
            events_->WriteLine(Dump(json{{"event", "ready"}}));
        }
    }
    if (Decided()) {
        awaitingGo_ = false;
        Press(w, seen, kControlCancel);
        return;
    }
    if (awaitingGo_ && goAsked_) {
        awaitingGo_ = false;
        goGiven_ = true;
        Press(w, seen, kControlOk);
    }
}

void UnattendedUser::WatchConnecting(const WindowView& w, Seen& seen, bool transferUp) {
    const bool command = goGiven_ && w.ownerThread == mainThread_;
    const bool verify = goGiven_ && !command && afterFlashing_;
    if (seen.answered || transferUp) {
        return;
    }
    if (Decided()) {
        Press(w, seen, kControlCancel);
        return;
    }
    // The upgrade command of a device that already fetches is not waited for: the waiting
    // dialog's own limit stands for it.
    if (command && transferBegun_) {
        return;
    }
    // After flashing, the same dialog also stands for the program's own pause between two status
    // requests to a device that is restarting (3.5 s at most): never taken for silence.
    int limitSeconds = job_.timeoutSeconds;
    if (verify) {
        limitSeconds = std::max(limitSeconds, kRestartPauseSeconds);
    }
    const std::uint32_t limitMs = static_cast<std::uint32_t>(limitSeconds) * 1000u;
    if (platform::MillisecondClock() - seen.firstClock < limitMs) {
        return;
    }
    const std::string s = std::to_string(limitSeconds);
    std::string cause;
    if (!goGiven_) {
        cause = "no answer came to the status request within " + s + " s";
    } else if (verify) {
        cause = "after flashing, no answer came to a status request within " + s +
                " s; whether the device now runs the new firmware is unknown";
    } else {
        cause = "no answer came to the upgrade command within " + s + " s";
    }
    Decide("failed", FailureText(Failure::NoResponse), cause);
    Press(w, seen, kControlCancel);
}

void UnattendedUser::WatchWaiting(const WindowView& w, Seen& seen) {
    if (seen.answered) {
        return;
    }
    if (Decided()) {
        Press(w, seen, kControlCancel);
        return;
    }
    const std::uint32_t limitMs = static_cast<std::uint32_t>(job_.fetchTimeoutSeconds) * 1000u;
    if (platform::MillisecondClock() - seen.firstClock < limitMs) {
        return;
    }
    Decide("failed", "",
           "the device did not ask for the firmware within " +
               std::to_string(job_.fetchTimeoutSeconds) +
               " s of the upgrade command: it may be busy (a phone off hook), a firewall on this "
               "computer may block UDP ports 69-168, or it may be on another subnet");
    Press(w, seen, kControlCancel);
}

void UnattendedUser::Sight(const WindowView& w) {
    const bool flashing = w.templateId == kDialogUploading && StartsWith(w.title, kUpdatingTitle);
    auto [known, added] = sighted_.try_emplace(w.handle, flashing);
    if (!added && known->second == flashing) {
        return;
    }
    known->second = flashing;
    switch (w.templateId) {
        case kDialogWarning:
            mainThread_ = w.ownerThread;  // the thread of the sequence's own dialogs
            return;
        case kDialogConnecting:
            if (!goGiven_) {
                Step("status");
            } else if (w.ownerThread == mainThread_) {
                // After Upgrade, the main thread's requests are the upgrade commands: the device
                // is being told to fetch the image of the next stage.
                ++commands_;
                commandDialog_ = w.handle;
                if (commands_ > 1) {
                    secondStage_ = true;
                }
                afterFlashing_ = false;
                Step("fetch");
            } else if (afterFlashing_) {
                Step("verify");
            }
            return;
        case kDialogUploading: {
            transferBegun_ = true;
            // The title names the stage: "Uploading Target Firmware to ...".
            if (StageOfTitle(w.title, flashing ? kUpdatingTitle : kUploadingTitle) == "Target") {
                secondStage_ = true;
            }
            if (!flashing) {
                flashing_ = false;
                seenPercent_ = std::max(0, PercentOfTitle(w.title));
                lastPercent_ = seenPercent_;
                lastTransferEventReal_ = RealMilliseconds();
                Step("transfer", seenPercent_);
                return;
            }
            // The transfer's last count first, when it was not told yet.
            TakeObservedPercent(w.handle);
            if (seenPercent_ != lastPercent_) {
                lastPercent_ = seenPercent_;
                Step("transfer", seenPercent_);
            }
            flashing_ = true;
            afterFlashing_ = true;
            Step("flashing", 0);
            return;
        }
        default:
            return;
    }
}

void UnattendedUser::TakeObservedPercent(platform::Hwnd dialog) {
    std::lock_guard lock(observedMutex_);
    if (observedDialog_ == dialog) {
        seenPercent_ = std::max(seenPercent_, observedPercent_);
    }
}

void UnattendedUser::WatchTransfer(const WindowView& w, Seen& seen) {
    const desktop::ControlView* bar = FindControl(w, kControlProgress);
    if (StartsWith(w.title, kUpdatingTitle)) {
        Step("flashing", bar != nullptr ? bar->position * kFlashTickMs / 1000 : 0);
    } else {
        TakeObservedPercent(w.handle);
        const std::uint64_t now = RealMilliseconds();
        if (seenPercent_ != lastPercent_ &&
            (seenPercent_ == 100 || now - lastTransferEventReal_ >= kTransferEventMs)) {
            lastPercent_ = seenPercent_;
            lastTransferEventReal_ = now;
            Step("transfer", seenPercent_);
        }
    }
    if (!seen.answered && Decided()) {
        Press(w, seen, kControlCancel);
    }
}

void UnattendedUser::AnswerSuccess(const WindowView& w, Seen& seen) {
    {
        std::lock_guard lock(mutex_);
        record_.after = ControlText(w, kControlSoftwareVersion);
        // A handset's version is not compared by the program: its upgrade is not verified.
        record_.verified = !handset_;
    }
    Decide("upgraded");
    Press(w, seen, kControlOk);
}

void UnattendedUser::CancelOnCommand(const std::vector<WindowView>& windows) {
    // The progress dialog that is up, the transfer's first; a cancel with none up waits for one.
    const WindowView* target = nullptr;
    for (int id : {kDialogUploading, kDialogWaiting, kDialogConnecting}) {
        for (const WindowView& w : windows) {
            if (!w.isMessageBox && w.visible && w.templateId == id && target == nullptr) {
                target = &w;
            }
        }
    }
    if (target == nullptr) {
        return;
    }
    bool commandUp = false;
    for (const WindowView& w : windows) {
        commandUp = commandUp || w.handle == commandDialog_;
    }
    std::string cause;
    switch (target->templateId) {
        case kDialogUploading:
            if (flashing_) {
                cause = "cancelled during the flashing wait after " +
                        (seenPercent_ == 100
                             ? std::string("the whole ")
                             : "a transfer cut at " + std::to_string(seenPercent_) + " % of the ") +
                        Stage() + " firmware: the device may be writing it";
            } else {
                cause = "cancelled with the transfer of the " + Stage() + " firmware cut at " +
                        std::to_string(seenPercent_) + " %";
            }
            break;
        default:
            if (afterFlashing_ && target->ownerThread != mainThread_) {
                cause = "cancelled while the device, having received the " + Stage() +
                        " firmware, was restarting: its version is unknown";
            } else if (commandUp || commands_ == 0) {
                cause = "cancelled while the device was being told to fetch the " + Stage() +
                        " firmware: it may still fetch and write it";
            } else {
                cause = "cancelled after the device had been told to fetch the " + Stage() +
                        " firmware and before it asked for it";
            }
            break;
    }
    cancelAsked_ = false;
    Decide("cancelled", "", cause);
    Seen& seen = seen_[target->handle];
    Press(*target, seen, kControlCancel);
}

DeviceResult UnattendedUser::Result(int code) {
    OutcomeReport outcome = gRunOutcome.Describe(nullptr);
    std::string failureCause = gRunOutcome.ShownFailureCause();
    std::lock_guard lock(mutex_);
    DeviceResult r = record_;
    if (code > kSignalBase && !decided_) {
        // A signal ended the child before its ending was known: what the device may be left
        // with.
        const char* name = ::sigabbrev_np(code - kSignalBase);
        r.status = goGiven_ ? "cancelled" : "not-started";
        r.error.clear();
        r.cause = std::string("ended by ") +
                  (name != nullptr ? std::string("SIG") + name : "a signal") +
                  (goGiven_ ? "; the device had been told to fetch the firmware"
                            : "; the device had not been told to fetch the firmware");
        r.verified = false;
        return r;
    }
    if (!decided_) {
        r.status = StatusOfEnding(outcome.ending);
        r.verified = outcome.ending == DeviceEnding::Upgraded && !handset_;
    }
    if (r.after.empty()) {
        r.after = outcome.after;  // the version read after flashing, matching or not
    }
    // A device stopped before the upgrade command says no more than that; one not started
    // for want of a local port gives the program's failure and its cause.
    const bool portless = !decided_ && outcome.ending == DeviceEnding::NotStarted;
    if (r.status == kStatusFailed || r.status == kStatusCancelled ||
        r.status == kStatusPasswordRefused || r.status == kStatusUnverified || portless) {
        if (r.error.empty()) {
            r.error = lastBox_;
        }
        if (r.cause.empty()) {
            r.cause = failureCause;
        }
    }
    if (portless) {
        r.cause += "; the device was not told to fetch the firmware";
    }
    return r;
}

int UnattendedUser::ExitStatus(const DeviceResult& r) {
    return r.status == "upgraded" || r.status == "current" || r.status == "would-upgrade" ? 0 : 1;
}

}  // namespace fleet
