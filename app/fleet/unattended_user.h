// The unattended front end of one device's child: in place of a person at the terminal, it
// watches the virtual desktop and answers each dialog of the upgrade from the job's settings,
// tells the parent what happens (app/fleet/protocol.h), and keeps the record that the child's
// result line is made from.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/fleet/parent_link.h"
#include "app/fleet/protocol.h"
#include "platform/desktop/desktop.h"

namespace fleet {

class UnattendedUser {
  public:
    UnattendedUser(const DeviceJob& job, ParentLink* parent);

    // Runs the front end on a thread of its own, for the rest of the process.
    void Start();

    // Notes an ending chosen before the sequence runs (a trace file that cannot be opened).
    void Fail(const std::string& cause);

    // The result as the process ends with `code`. Any thread; called once.
    DeviceReport Result(int code);

  private:
    // What the front end knows of one window it has seen.
    struct Seen {
        std::uint32_t firstClock = 0;  // the program's clock when first seen
        std::uint64_t firstReal = 0;   // real milliseconds when first seen
        bool answered = false;
        std::uint64_t answeredReal = 0;
        bool forced = false;  // closed or cancelled for staying up too long
    };

    void Run();
    void ObserveChange();
    // Notes a dialog that came up (or a transfer that turned to flashing) and tells its step.
    void Sight(const platform::desktop::WindowView& window);
    void TakeObservedPercent(platform::Hwnd dialog);
    void ReadControl();
    void Act(const std::vector<platform::desktop::WindowView>& windows);
    void ActOnBox(const platform::desktop::WindowView& box, Seen& seen);
    void ActOnDialog(const platform::desktop::WindowView& dialog, Seen& seen, bool transferUp);
    void AnswerAddress(const platform::desktop::WindowView& dialog, Seen& seen);
    void AnswerPassword(const platform::desktop::WindowView& dialog, Seen& seen);
    void AnswerConfirmation(const platform::desktop::WindowView& dialog, Seen& seen);
    void WatchConnecting(const platform::desktop::WindowView& dialog, Seen& seen, bool transferUp);
    void WatchWaiting(const platform::desktop::WindowView& dialog, Seen& seen);
    void WatchTransfer(const platform::desktop::WindowView& dialog, Seen& seen);
    void AnswerSuccess(const platform::desktop::WindowView& dialog, Seen& seen);
    void Press(const platform::desktop::WindowView& window, Seen& seen, int controlId);
    void CancelOnCommand(const std::vector<platform::desktop::WindowView>& windows);
    void Tell(Step step, int value = -1);
    // Chooses the ending (the first choice stands). Empty error/cause: taken from the program.
    void Decide(Status status, const std::string& error = "", const std::string& cause = "");
    bool Decided();
    std::string LastBox();
    std::string StageName() const;

    DeviceJob job_;
    ParentLink* parent_;
    std::string device_;  // dotted
    std::string local_;   // dotted

    std::map<platform::Hwnd, Seen> seen_;
    std::uint64_t lastWindowReal_ = 0;  // real milliseconds when a window was last up

    // The front end's own progress (its thread only).
    std::atomic<bool> handset_{false};  // read by Result too
    std::atomic<int> endedBy_{0};       // the request to stop that ended the process
    bool twoStage_ = false;
    bool goAsked_ = false;              // the parent said go
    std::atomic<bool> goGiven_{false};  // Upgrade pressed; read by Result too
    bool awaitingGo_ = false;
    platform::Hwnd confirmation_ = nullptr;
    bool stopAsked_ = false;    // stop, cancel or the end of the pipe before go
    bool cancelAsked_ = false;  // cancel after go
    bool passwordTyped_ = false;
    bool passwordAsked_ = false;
    std::optional<std::string> passwordGiven_;
    bool passwordAnswered_ = false;
    bool transferBegun_ = false;
    bool afterFlashing_ = false;
    bool secondStage_ = false;
    std::uint64_t mainThread_ = 0;
    int commands_ = 0;                        // upgrade commands sent
    platform::Hwnd commandDialog_ = nullptr;  // the connecting dialog of the last one
    std::string targetVersion_;
    std::optional<Step> lastStep_;
    int lastValue_ = -1;
    std::uint64_t lastTransferEventReal_ = 0;
    int lastPercent_ = -1;  // told
    int seenPercent_ = 0;   // shown
    bool flashing_ = false;

    std::map<platform::Hwnd, bool> sighted_;  // dialogs told, and whether as flashing

    // What the change observer saw (any thread, under its lock): the dialogs that came up, and
    // the transfer's last count.
    std::mutex observedMutex_;
    std::map<platform::Hwnd, bool> observedKinds_;
    std::vector<platform::desktop::WindowView> sightings_;
    platform::Hwnd observedDialog_ = nullptr;
    int observedPercent_ = 0;

    // The record the result is made from (any thread, under the lock).
    std::mutex mutex_;
    DeviceReport record_;
    bool decided_ = false;
    std::string lastBox_;
};

}  // namespace fleet
