// The upgrade sequence's front end in a device's process of an unattended run: it answers the
// sequence from the job's settings and the parent's messages (go, stop, cancel, the password),
// tells the parent each step, keeps its own time limits (--timeout, --fetch-timeout), and keeps
// the record that the device's report is made of.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "app/fleet/parent_channel.h"
#include "app/fleet/protocol.h"
#include "app/front_end.h"

namespace fleet {

class UnattendedFrontEnd final : public UpgradeFrontEnd {
  public:
    using Clock = std::function<std::uint32_t()>;  // milliseconds

    // `clock` measures the job's time limits (platform::MillisecondClock in the program).
    UnattendedFrontEnd(const DeviceJob& job, ParentChannel& parent, Clock clock);

    bool AcceptWarning(const char* warning) override;
    std::optional<AddressChoice> ChooseAddresses(const LocalAddressList& localAddresses) override;
    bool ConfirmUpgrade(const UpgradePlan& plan) override;
    void Connecting(RequestKind request, bool retry) override;
    std::uint32_t ConnectLimitMs() override;
    std::optional<Credentials> AskPassword(bool refused) override;
    void WaitingForFetch(UpgradeStage stage) override;
    bool AwaitDatagram(platform::Socket socket) override;
    void Transferring(UpgradeStage stage, const TransferCount& count) override;
    void Flashing(UpgradeStage stage, std::uint32_t tick, std::uint32_t ticks) override;
    void Verifying(UpgradeStage stage, int attempt, int attempts) override;
    bool KeepsListenerToTheEnd() override;
    void ListenerClosed(std::uint16_t port) override;
    void PausingAfterFlashing(std::uint32_t milliseconds) override;
    void Reported(UpgradeStage stage, const char* version) override;
    void CheckEnded(UpgradeStage stage, CheckEnding ending) override;
    void EndActivity() override;
    bool Cancelled() override;
    std::uint32_t TurnMs() override;
    void UpgradeFailed(const Failed& failed) override;
    void UpgradeSucceeded(const char* version) override;

    // An ending chosen before the sequence runs (a trace file that cannot be opened).
    void Fail(const std::string& cause);
    // The device's report as its process ends (`ending`). Any thread.
    DeviceReport Result(const Ending& ending);

  private:
    enum class Doing { Nothing, Connecting, Waiting, Transferring, Flashing, Pausing };
    struct Activity {
        Doing doing = Doing::Nothing;
        RequestKind request = RequestKind::StatusPage;
        std::uint32_t since = 0;  // clock
        int fetchesBefore = 0;    // transfers begun before it
    };
    // What a thread asked of the device last, for a failure that follows its attempt.
    struct Asked {
        RequestKind request = RequestKind::StatusPage;
        int commands = 0;  // upgrade commands begun by then
    };

    // Takes the parent's messages, the lock let go meanwhile, until `answered`: true; or until
    // the parent says stop (or cancel, before the upgrade command): not started, false.
    bool AwaitParent(std::unique_lock<std::mutex>& lock, const std::function<bool()>& answered);
    // Under the lock.
    void Decide(Status status, const std::string& error, const std::string& cause);
    void Tell(Step step, int value);
    // The transfer's count, when it has changed and the last was told long enough ago (or `now`).
    void TellPercent(bool now);
    void Take(const ToDevice& message);
    bool OutOfTime(const Activity& activity);
    // What a device told to fetch is left with when its run is ended from outside: its status
    // (cancelled, or unverified after the whole image) and the words for it.
    Status LeftStatus() const;
    std::string LeftWith() const;
    std::string StageText() const;

    const DeviceJob job_;
    ParentChannel& parent_;
    Clock clock_;

    std::mutex mutex_;
    std::map<std::thread::id, Activity> activities_;
    std::map<std::thread::id, Asked> asked_;
    int commands_ = 0;  // upgrade commands begun (a retry of one is the same command)
    // The parent's word.
    bool goAsked_ = false;  // go, kept until the upgrade is due
    bool stopAsked_ = false;
    bool cancelAsked_ = false;
    std::optional<message::PasswordAnswer> passwordAnswer_;
    // The run so far.
    bool go_ = false;  // the upgrade command may be sent: the device may fetch and flash
    bool handset_ = false;
    UpgradeStage stage_ = Target;  // the stage waited for, transferred or flashed last
    int fetches_ = 0;              // transfers begun
    bool fetchAsked_ = false;      // the device asked for the image (a wait for it has ended)
    int percent_ = 0;              // of the last transfer
    bool sentWhole_ = false;       // the last transfer was complete (until the next wait)
    int toldPercent_ = -1;
    std::uint32_t toldPercentAt_ = 0;
    bool passwordSent_ = false;
    std::optional<message::Progress> told_;  // the last step told
    // The record.
    DeviceReport record_;
    bool decided_ = false;  // the first decision stands
    bool succeeded_ = false;
    std::optional<Failed> failed_;  // the last failure the sequence met
    bool toldNothing_ = false;      // ... before any upgrade command went out (no local port)
    bool unverified_ = false;       // the last check after flashing could read no version
};

}  // namespace fleet
