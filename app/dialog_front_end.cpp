// The dialogs as the upgrade sequence's front end: what each call shows, and how each thread's
// progress dialog is paced and pumped while the thread waits.
#include "app/dialog_front_end.h"

#include <atomic>

#include "platform/clock.h"
#include "platform/dialogs.h"
#include "resources/ids.h"
#include "ui/address_dialog.h"
#include "ui/cancel.h"
#include "ui/common.h"
#include "ui/failure_box.h"
#include "ui/frames.h"
#include "ui/progress_dialogs.h"
#include "ui/sequence_dialogs.h"

namespace {

// The connecting dialog's bar moves one step every this many turns of the request's wait.
constexpr int kTurnsPerConnectingStep = 10;
// The heartbeat moves every third frame, about 17 steps a cycle: each step wakes the thread and
// repaints the bar, which is most of what waiting costs (about 0.1 ms in a terminal, 0.7 ms
// under Wine), and a person sees the bar sweep as before.
constexpr std::uint32_t kHeartbeatStepMs = 3 * platform::kFrameMilliseconds;

// The progress dialog a thread shows, and what it needs to move it on. Each thread creates and
// pumps its own dialogs, so this is the thread's own.
struct ShownDialog {
    enum class Kind { None, Connecting, Waiting, Uploading, Flashing } kind = Kind::None;
    platform::Hwnd dialog = nullptr;  // null once Cancel has closed it

    // Connecting: turns since the bar last moved, and its next position; both carry over from
    // one attempt of a request to the next.
    int turn = 0;
    int position = 0;

    // Waiting: the heartbeat is the milliseconds waited so far, modulo the bar's range: one
    // cycle a second, shown every third frame.
    std::uint32_t waitStart = 0;
    FramePace heartbeat{};

    // Uploading: the last count, shown at most once a frame and at the end.
    UpgradeStage stage = Target;
    TransferCount count{};
    bool countPending = false;
    FramePace countFrames{};
};

thread_local ShownDialog tShown;

platform::Instance Instance() {
    return gUpgradeState.instance;
}

// Shows the transfer's last count: when `now` is true at once, else when a frame is due.
void ShowCount(bool now) {
    ShownDialog& d = tShown;
    if (!d.countPending) {
        return;
    }
    if (!FrameDue(d.countFrames, platform::MillisecondClock()) && !now) {
        return;
    }
    d.countPending = false;
    ShowUploadProgress(d.dialog, StageName(d.stage), d.count.nextBlock, d.count.bytes,
                       d.count.totalBytes);
}

// True, once, after the person cancelled the thread's dialog, which is then gone.
bool TakeDialogCancel() {
    if (!TakeCancel()) {
        return false;
    }
    tShown.dialog = nullptr;
    return true;
}

void DispatchAll(platform::Hwnd dialog) {
    while (platform::DispatchOneMessage(dialog)) {
    }
}

class DialogFrontEnd final : public UpgradeFrontEnd {
  public:
    bool AcceptWarning(const char* warning) override {
        return RunWarningDialog(Instance(), gUpgradeState.profile.displayName, warning);
    }

    // The address entry writes the device, its text, the local address and the transfer file
    // name into the upgrade state as it accepts an address; the list it offers is that state's.
    std::optional<AddressChoice> ChooseAddresses(const LocalAddressList&) override {
        const UpgradeState& s = gUpgradeState;
        const int dialog = s.profile.handset ? kDialogAddressHandset : kDialogAddressAdapter;
        if (platform::RunModalDialog(Instance(), dialog, AddressDialogProc, 0) == kDialogCancel ||
            s.deviceAddress == 0) {
            return std::nullopt;
        }
        return AddressChoice{s.deviceAddress, s.deviceAddressText, s.localAddress};
    }

    bool ConfirmUpgrade(const UpgradePlan& plan) override {
        return RunConfirmDialog(Instance(), plan.identity, plan.targetVersion.c_str(),
                                plan.twoStage ? plan.transitionVersion.c_str() : nullptr);
    }

    void Connecting(RequestKind, bool retry) override {
        ShownDialog& d = tShown;
        if (!retry) {
            d.turn = 0;
            d.position = 0;
        }
        d.kind = ShownDialog::Kind::Connecting;
        d.dialog = OpenConnectingDialog(Instance());
    }

    // The connecting dialog stays up, with its Cancel, for as long as the system tries.
    std::uint32_t ConnectLimitMs() override { return 0; }

    std::optional<Credentials> AskPassword(bool) override { return RunPasswordDialog(Instance()); }

    void WaitingForFetch(UpgradeStage) override {
        ShownDialog& d = tShown;
        d.kind = ShownDialog::Kind::Waiting;
        // The explanation is given the first time only.
        d.dialog = OpenWaitingDialog(Instance(), !explained_.exchange(true));
        d.waitStart = platform::MillisecondClock();
        d.heartbeat = FramePace{kHeartbeatStepMs, false, 0};
    }

    // Sleeps until a datagram, a message for the dialog or the next step of the heartbeat.
    bool AwaitDatagram(platform::Socket socket) override {
        const ShownDialog& d = tShown;
        return platform::WaitForDatagramOrMessage(
            d.dialog, socket, MillisecondsToNextFrame(d.heartbeat, platform::MillisecondClock()));
    }

    void Transferring(UpgradeStage stage, const TransferCount& count) override {
        ShownDialog& d = tShown;
        if (d.kind != ShownDialog::Kind::Uploading) {
            d.kind = ShownDialog::Kind::Uploading;
            d.dialog = OpenUploadingDialog(Instance(), count.finalBlock);
            d.stage = stage;
            d.countPending = false;
            d.countFrames = FramePace{platform::kFrameMilliseconds, false, 0};
        }
        // Until the option acknowledgement is acknowledged the template's caption stays.
        if (count.nextBlock == 0) {
            return;
        }
        d.count = count;
        d.countPending = true;
        ShowCount(false);
    }

    // The uploading dialog turns to the flashing wait once it has shown the transfer's last
    // count.
    void Flashing(UpgradeStage stage, std::uint32_t tick, std::uint32_t ticks) override {
        ShownDialog& d = tShown;
        if (d.kind == ShownDialog::Kind::Uploading) {
            ShowCount(true);
            ShowFlashingStart(d.dialog, StageName(stage), ticks);
            d.kind = ShownDialog::Kind::Flashing;
        }
        platform::ProgressSetPosition(d.dialog, kControlProgress, static_cast<int>(tick));
    }

    void Verifying(UpgradeStage, int, int) override {}
    // The connecting dialog stays up, afresh, while the sequence pauses.
    void PausingAfterFlashing(std::uint32_t) override {
        Connecting(RequestKind::StatusAfterFlashing, false);
    }
    // The listener lives until the process ends.
    bool KeepsListenerToTheEnd() override { return true; }
    void ListenerClosed(std::uint16_t) override {}
    void Reported(UpgradeStage, const char*) override {}
    void CheckEnded(UpgradeStage, CheckEnding) override {}

    void EndActivity() override {
        ShownDialog& d = tShown;
        if (d.dialog != nullptr) {
            platform::DestroyDialogWindow(d.dialog);
        }
        d.dialog = nullptr;
        d.kind = ShownDialog::Kind::None;
    }

    // Handles what the person did in the thread's dialog: one message a turn while connecting
    // or uploading, every pending one while waiting or flashing.
    bool Cancelled() override {
        ShownDialog& d = tShown;
        switch (d.kind) {
            case ShownDialog::Kind::Connecting:
                platform::DispatchOneMessage(d.dialog);
                if (TakeDialogCancel()) {
                    return true;
                }
                if (++d.turn == kTurnsPerConnectingStep) {
                    platform::ProgressSetPosition(d.dialog, kControlProgress, d.position);
                    d.position = d.position == kConnectingBarMaximum ? 0 : d.position + 1;
                    d.turn = 0;
                }
                return false;
            case ShownDialog::Kind::Waiting: {
                const std::uint32_t now = platform::MillisecondClock();
                if (FrameDue(d.heartbeat, now)) {
                    platform::ProgressSetPosition(
                        d.dialog, kControlProgress,
                        static_cast<int>((now - d.waitStart) % kHeartbeatRange));
                }
                DispatchAll(d.dialog);
                return TakeDialogCancel();
            }
            case ShownDialog::Kind::Uploading:
                ShowCount(false);
                platform::DispatchOneMessage(d.dialog);
                return TakeDialogCancel();
            case ShownDialog::Kind::Flashing:
                DispatchAll(d.dialog);
                return TakeDialogCancel();
            case ShownDialog::Kind::None:
                break;
        }
        return false;
    }

    // Each step pumps the thread's dialog.
    std::uint32_t TurnMs() override { return 0; }

    void UpgradeFailed(const Failed& failed) override { ShowFailure(FailureText(failed.failure)); }

    void UpgradeSucceeded(const char* version) override {
        RunSuccessDialog(Instance(), gUpgradeState.deviceAddressText, version);
    }

  private:
    std::atomic<bool> explained_{false};
};

}  // namespace

UpgradeFrontEnd& Dialogs() {
    static DialogFrontEnd dialogs;
    return dialogs;
}
