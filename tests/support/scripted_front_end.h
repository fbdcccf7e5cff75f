// A front end for tests of the upgrade sequence without dialogs: answers the sequence's questions
// from a script and writes every call to the child's transcript (tests/support/child_process.h),
// one line each, "fe <thread> <call>", the thread being "main" (the one that made the front end)
// or "listener" (the other one). A transfer's and a flashing wait's calls fold into one line
// with the first and the last values. A call that breaks the interface's rules about activities
// and threads writes a line with "BROKEN".
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/front_end.h"

struct FrontEndScript {
    bool acceptWarning = true;
    std::optional<AddressChoice> addresses;  // nothing: declined
    bool confirm = true;
    // Given in order, one per question; once they run out the password is declined.
    std::vector<Credentials> passwords;
    // Cancelled answers true from the first time it is asked during this activity ("connecting",
    // "pausing", "waiting", "transferring" once a block is acknowledged, "flashing"); empty:
    // never.
    std::string cancelDuring;
    std::uint32_t connectLimitMs = 0;  // 0: as long as the system allows
    bool keepsListener = true;  // false: the listener's port is given back after the transfer
};

class ScriptedFrontEnd final : public UpgradeFrontEnd {
  public:
    explicit ScriptedFrontEnd(FrontEndScript script);

    bool AcceptWarning(const char* warning) override;
    std::optional<AddressChoice> ChooseAddresses(const LocalAddressList& localAddresses) override;
    bool ConfirmUpgrade(const UpgradePlan& plan) override;
    void Connecting(RequestKind request, bool retry) override;
    std::uint32_t ConnectLimitMs() override { return script_.connectLimitMs; }
    std::uint32_t TurnMs() override { return 0; }
    std::optional<Credentials> AskPassword(bool refused) override;
    void WaitingForFetch(UpgradeStage stage) override;
    bool AwaitDatagram(platform::Socket socket) override;
    void Transferring(UpgradeStage stage, const TransferCount& count) override;
    void Flashing(UpgradeStage stage, std::uint32_t tick, std::uint32_t ticks) override;
    void Verifying(UpgradeStage stage, int attempt, int attempts) override;
    bool KeepsListenerToTheEnd() override { return script_.keepsListener; }
    // Writes "listener closed, port free" when the port can be bound again at once.
    void ListenerClosed(std::uint16_t port) override;
    void PausingAfterFlashing(std::uint32_t milliseconds) override;
    void Reported(UpgradeStage stage, const char* version) override;
    void CheckEnded(UpgradeStage stage, CheckEnding ending) override;
    void EndActivity() override;
    bool Cancelled() override;
    void UpgradeFailed(const Failed& failed) override;
    void UpgradeSucceeded(const char* version) override;

  private:
    // What one thread is doing, and the folded line it has not written yet.
    struct ThreadState {
        std::string activity;  // "" when none
        std::string foldKind;  // "transferring" or "flashing" while a fold is open
        std::string foldFirst, foldLast;
        std::uint32_t nextBlock = 0;  // of the transfer's last count
    };

    // Under the lock: the calling thread's name and state.
    const char* ThreadName() const;
    ThreadState& State();
    void Write(const std::string& call);
    void Begin(const std::string& activity, const std::string& call);
    void Fold(const std::string& kind, const std::string& value, const std::string& prefix);
    void Flush(ThreadState& state);

    FrontEndScript script_;
    std::mutex mutex_;
    std::thread::id main_ = std::this_thread::get_id();
    std::optional<std::thread::id> listener_;
    std::map<std::thread::id, ThreadState> threads_;
    std::size_t passwordsGiven_ = 0;
};

// The transcript's "fe" lines of one thread, without their prefix ("fe main ").
std::vector<std::string> FrontEndCalls(const std::string& transcript, const std::string& thread);
