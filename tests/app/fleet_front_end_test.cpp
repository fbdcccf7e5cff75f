// The unattended front end against a scripted sequence: each call a sequence makes, on its two
// threads, with a scripted parent and a clock the test moves, and the answer and the report each
// gets. No network, no process.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <condition_variable>
#include <cstring>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "app/fleet/unattended_front_end.h"

namespace {

using fleet::Status;
using ::testing::HasSubstr;
namespace message = fleet::message;

// The plan always targets kNew, so a device reporting kOld is one to upgrade and one reporting
// kNew is already current.
constexpr const char* kOld = "3.0.18.0411";
constexpr const char* kNew = "3.1.24.0710";

// The run's parent: what the device told it, one word each, and its answers.
class ScriptedParent final : public fleet::ParentChannel {
  public:
    // Ready is answered with Go unless a case changes this; with atPasswordWanted empty a password
    // request gets no answer and Receive returns nothing.
    std::optional<fleet::ToDevice> atReady = message::Go{};
    std::optional<fleet::ToDevice> atPasswordWanted;

    // Each message adds one word with a leading space, so a whole run reads like " status identity
    // ready".
    void Send(const fleet::FromDevice& m) override {
        std::lock_guard lock(mutex_);
        if (const auto* p = std::get_if<message::Progress>(&m)) {
            static const char* const kSteps[] = {"status", "fetch", "transfer", "flashing",
                                                 "verify"};
            // kSteps is indexed by the step's value, so its words must follow the order of fleet's
            // step values.
            std::string word = kSteps[static_cast<int>(p->step)];
            if (p->stage != fleet::Stage::None) {
                word += std::string("/") + fleet::StageName(p->stage);
            }
            // A percent wins over seconds, and a word with neither gets no value: seconds 0 with
            // limit 60 in the Target stage gives "fetch/Target=0/60", percent 51 gives
            // "transfer/Target=51", and a verify step with neither gives "verify/Target".
            const int value = p->percent >= 0 ? p->percent : p->seconds;
            told += " " + (value >= 0 ? word + "=" + std::to_string(value) : word);
            if (p->limit >= 0) {
                told += "/" + std::to_string(p->limit);
            }
        } else if (std::holds_alternative<message::Identity>(m)) {
            told += " identity";
        } else if (std::holds_alternative<message::Ready>(m)) {
            told += " ready";
            // The answer is queued only when Ready is sent; with atReady empty nothing is queued,
            // and a Go said earlier is what Receive returns.
            Queue(atReady);
        } else if (std::holds_alternative<message::PasswordWanted>(m)) {
            told += " password?";
            Queue(atPasswordWanted);
        }
    }
    // The wait argument is ignored and nothing blocks: with an empty queue nothing is returned at
    // once, since the test moves the clock itself.
    std::optional<fleet::ToDevice> Receive(int) override {
        std::lock_guard lock(mutex_);
        if (queue_.empty()) {
            return std::nullopt;
        }
        fleet::ToDevice m = queue_.front();
        queue_.pop_front();
        return m;
    }
    // Queues an answer the parent gives unasked, ahead of any message from the front end.
    void Say(const fleet::ToDevice& m) { Queue(m); }

    std::string told;

  private:
    void Queue(const std::optional<fleet::ToDevice>& m) {
        if (m) {
            queue_.push_back(*m);
        }
    }
    std::recursive_mutex mutex_;
    std::deque<fleet::ToDevice> queue_;
};

// A second thread, the listener's, that runs what it is given, one thing at a time.
class ListenerThread {
  public:
    // The thread starts in the initialiser list; thread_ is the last member, so the mutex,
    // condition and flags exist before Serve first runs.
    ListenerThread() : thread_([this] { Serve(); }) {}
    // A null job sets stop_; Serve runs an empty job, clears pending_ and returns, so the join
    // cannot hang.
    ~ListenerThread() {
        Run(nullptr);
        thread_.join();
    }
    // Blocks until the listener has run the work, so its calls come from another thread but never
    // overlap the caller's, and lambdas that capture locals by reference stay valid.
    void Run(std::function<void()> work) {
        std::unique_lock lock(mutex_);
        stop_ = !work;
        work_ = work ? std::move(work) : [] {};
        pending_ = true;
        changed_.notify_all();
        changed_.wait(lock, [this] { return !pending_; });
    }

  private:
    void Serve() {
        std::unique_lock lock(mutex_);
        for (;;) {
            changed_.wait(lock, [this] { return pending_; });
            // The work runs with mutex_ held, so it must not call Run itself: pending_ is still
            // true and the lock is taken.
            work_();
            pending_ = false;
            changed_.notify_all();
            if (stop_) {
                return;
            }
        }
    }
    std::mutex mutex_;
    std::condition_variable changed_;
    std::function<void()> work_;
    bool pending_ = false;
    bool stop_ = false;
    std::thread thread_;
};

// The sequence, as far as a case takes it: each call made on its thread, the answers written
// down one word each.
struct Sequence {
    // The clock lambda reads now on each call, so Advance moves the front end's time; parent and
    // now are declared before front, so both exist when front receives them.
    explicit Sequence(const fleet::DeviceJob& job) : front(job, parent, [this] { return now; }) {}

    void Advance(std::uint32_t ms) { now += ms; }
    void Note(const std::string& word) { answers += (answers.empty() ? "" : " ") + word; }
    void Listener(std::function<void()> work) { listener.Run(std::move(work)); }

    // The first half up to the confirmation of a device reporting `version`.
    bool UpToConfirm(const char* version, bool twoStage = false, bool handset = false) {
        LocalAddressList list{};
        list.entries[0] = 0x7f000001;
        if (!front.AcceptWarning("warning") || !front.ChooseAddresses(list)) {
            return false;
        }
        // A status request that is answered, which the parent hears as " status".
        front.Connecting(RequestKind::StatusPage, false);
        front.EndActivity();
        UpgradePlan plan{};
        std::strcpy(plan.identity.productName, "ZEB-6600");
        std::strcpy(plan.identity.serialNumber, "S1");
        std::strcpy(plan.identity.softwareVersion, version);
        plan.product = "ZEB-6600";
        plan.handset = handset;
        plan.twoStage = twoStage;
        plan.targetVersion = kNew;
        // A current version, a missing one, check mode or a Stop at Ready makes this decline; the
        // cases show each.
        const bool confirmed = front.ConfirmUpgrade(plan);
        Note(confirmed ? "confirmed" : "declined");
        return confirmed;
    }
    // A whole stage on the listener's thread: the wait, the transfer, the flashing wait, the
    // status page after it with `version`.
    void Stage(UpgradeStage stage, const char* version) {
        // Listener returns only once the whole stage has run, so capturing stage and version by
        // reference is sound.
        Listener([&] {
            front.WaitingForFetch(stage);
            front.EndActivity();
            // 0, 512 and 1000 of 1000 bytes are reported as 0, 51 and 100 percent.
            front.Transferring(stage, {0, 1000, 0, 2});
            front.Transferring(stage, {512, 1000, 2, 2});
            front.Transferring(stage, {1000, 1000, 3, 2});
            // The flashing wait from its first tick to its last.
            front.Flashing(stage, 0, kFlashWaitTicks);
            front.Flashing(stage, kFlashWaitTicks, kFlashWaitTicks);
            front.EndActivity();
            front.Verifying(stage, 1, 10);
            front.Connecting(RequestKind::StatusAfterFlashing, false);
            front.EndActivity();
            front.Reported(stage, version);
        });
    }
    // A default Ending: the run was not ended from outside.
    fleet::DeviceReport Result(fleet::Ending ending = {}) { return front.Result(ending); }

    ScriptedParent parent;
    std::uint32_t now = 1000;
    fleet::UnattendedFrontEnd front;
    // Declared after front, the listener is destroyed first, so its thread is joined before the
    // front end it calls goes away.
    ListenerThread listener;
    std::string answers;
};

fleet::DeviceJob Job() {
    fleet::DeviceJob job;
    job.device = 0x0a010005;
    job.localAddress = 0x7f000001;
    job.timeoutSeconds = 10;
    job.fetchTimeoutSeconds = 60;
    return job;
}

struct Case {
    const char* name;
    std::function<void(fleet::DeviceJob&)> job;
    std::function<void(Sequence&)> run;
    const char* answers;  // the sequence's answers, in order
    // nullptr leaves what the parent was told unchecked.
    const char* told;     // what the parent was told
    Status status;
    const char* error;
    // Checked as a substring, so "" accepts any cause.
    const char* cause;  // a part of it
    bool verified = false;
    const char* after = "";
};

void PrintTo(const Case& c, std::ostream* out) {
    *out << c.name;
}

class UnattendedFrontEndTest : public ::testing::TestWithParam<Case> {};

TEST_P(UnattendedFrontEndTest, AnswersTheSequenceAndReportsWhatHappened) {
    const Case& c = GetParam();
    fleet::DeviceJob job = Job();
    if (c.job) {
        c.job(job);
    }
    Sequence s(job);
    c.run(s);
    // The report is taken once, after the case's calls, as the program does when the run ends.
    const fleet::DeviceReport r = s.Result();
    EXPECT_EQ(s.answers, c.answers);
    if (c.told != nullptr) {
        EXPECT_EQ(s.parent.told, c.told);
    }
    EXPECT_EQ(r.status, c.status) << fleet::StatusName(r.status) << ": " << r.cause;
    EXPECT_EQ(r.error, c.error);
    EXPECT_THAT(r.cause, HasSubstr(c.cause));
    EXPECT_EQ(r.verified, c.verified);
    EXPECT_EQ(r.after, c.after);
    EXPECT_EQ(r.device, "10.1.0.5");
    EXPECT_EQ(r.local, "127.0.0.1");
}

// One whole single-stage upgrade, from the warning to success.
void Upgrade(Sequence& s) {
    if (s.UpToConfirm(kOld)) {
        s.front.Connecting(RequestKind::UpgradeCommand, false);
        s.front.EndActivity();
        s.Stage(Target, kNew);
        s.front.UpgradeSucceeded(kNew);
    }
}

// Asks Cancelled on the calling thread and notes the answer.
void AskCancelled(Sequence& s) {
    s.Note(s.front.Cancelled() ? "stop" : "go-on");
}

const Case kCases[] = {
    {"Upgraded", nullptr, Upgrade, "confirmed",
     " status identity ready fetch/Target=0/60 transfer/Target=0 transfer/Target=100 "
     "flashing/Target=0 flashing/Target=29 verify/Target",
     Status::Upgraded, "", "", true, kNew},
    {"AHandsetIsUpgradedUnverified", nullptr,
     [](Sequence& s) {
         // For a handset the upgrade still counts as done, but verified stays false, and after
         // keeps the version read, "HS-9".
         s.UpToConfirm(kOld, false, true);
         s.Stage(Target, "HS-9");
         s.front.UpgradeSucceeded("HS-9");
     },
     "confirmed", nullptr, Status::Upgraded, "", "", false, "HS-9"},
    {"CurrentIsNotUpgraded", nullptr, [](Sequence& s) { s.UpToConfirm(kNew); }, "declined",
     " status identity", Status::Current, "", "", true},
    {"ForcedCurrentIsSentTheCommand", [](fleet::DeviceJob& j) { j.force = true; },
     [](Sequence& s) { s.UpToConfirm(kNew); }, "confirmed", " status identity ready",
     Status::Failed, "", "without a verdict", false},
    {"CheckOfAnOlderDevice", [](fleet::DeviceJob& j) { j.mode = fleet::Mode::Check; },
     [](Sequence& s) { s.UpToConfirm(kOld); }, "declined", " status identity", Status::WouldUpgrade,
     "", "", false},
    {"CheckOfACurrentDevice", [](fleet::DeviceJob& j) { j.mode = fleet::Mode::Check; },
     [](Sequence& s) { s.UpToConfirm(kNew); }, "declined", " status identity", Status::Current, "",
     "", true},
    {"NoVersionIsNeverSentTheCommand", nullptr, [](Sequence& s) { s.UpToConfirm(""); }, "declined",
     " status identity", Status::Failed, "No software version",
     "the status page carried no software version"},
    {"NoVersionInACheck",
     [](fleet::DeviceJob& j) {
         j.mode = fleet::Mode::Check;
         j.force = true;
     },
     [](Sequence& s) { s.UpToConfirm(""); }, "declined", " status identity", Status::Failed,
     "No software version", "the status page carried no software version"},
    {"NoVersionButForcedIsSentTheCommand", [](fleet::DeviceJob& j) { j.force = true; },
     [](Sequence& s) { s.UpToConfirm(""); }, "confirmed", " status identity ready", Status::Failed,
     "", "without a verdict"},
    {"StoppedAtReady", nullptr,
     [](Sequence& s) {
         // A Stop at Ready makes the confirmation decline; nothing but status requests went out,
         // so the device was not started.
         s.parent.atReady = message::Stop{};
         s.UpToConfirm(kOld);
     },
     "declined", " status identity ready", Status::NotStarted, "",
     "stopped before the upgrade command: nothing but status requests was sent"},
    {"AGoBeforeReadyIsKept", nullptr,
     [](Sequence& s) {
         // No answer is queued at Ready, so only a Go said earlier can confirm.
         s.parent.atReady.reset();
         s.parent.Say(message::Go{});
         s.front.Connecting(RequestKind::StatusPage, false);
         // The poll during the status request says go-on and keeps the Go for the later Ready
         // rather than using it up.
         AskCancelled(s);
         s.front.EndActivity();
         s.UpToConfirm(kOld);
     },
     "go-on confirmed", " status identity ready", Status::Failed, "", "without a verdict"},
    {"StoppedDuringTheStatusRequest", nullptr,
     [](Sequence& s) {
         s.front.Connecting(RequestKind::StatusPage, false);
         // A Stop during the status request ends the run at once; the UserAbort after it still
         // reports NotStarted.
         s.parent.Say(message::Stop{});
         AskCancelled(s);
         s.front.EndActivity();
         s.front.UpgradeFailed({Failure::UserAbort, {}});
     },
     "stop", " status", Status::NotStarted, "", "nothing but status requests"},
    {"TheJobsPassword",
     [](fleet::DeviceJob& j) {
         j.user = "operator";
         j.passwordKnown = true;
         j.password = "pw";
     },
     [](Sequence& s) {
         // With a password in the job, the first ask answers from the job and says nothing to the
         // parent.
         auto given = s.front.AskPassword(false);
         s.Note(given ? given->user + ":" + given->password : "none");
         // A second ask, after a refusal, gives nothing and asks nobody.
         s.Note(s.front.AskPassword(true) ? "again" : "none");
         s.front.UpgradeFailed({Failure::UserAbort, "the device refused the password"});
     },
     "operator:pw none", "", Status::Failed, "Password refused", "the device refused the password"},
    {"PasswordRefusedInACheck",
     [](fleet::DeviceJob& j) {
         j.mode = fleet::Mode::Check;
         // A password is marked known and no password text is set; a refusal in a check is its own
         // status, with no failure reported.
         j.passwordKnown = true;
     },
     [](Sequence& s) {
         s.front.AskPassword(false);
         s.Note(s.front.AskPassword(true) ? "again" : "none");
     },
     "none", "", Status::PasswordRefused, "Password refused", "refused the password"},
    {"ThePasswordAskedOfTheParent", nullptr,
     [](Sequence& s) {
         // No user is set in the job, so the answer comes back as "admin" with the typed password.
         s.parent.atPasswordWanted = message::PasswordAnswer{"typed"};
         auto given = s.front.AskPassword(false);
         s.Note(given ? given->user + ":" + given->password : "none");
         s.front.UpgradeSucceeded(kNew);
     },
     "admin:typed", " password?", Status::Upgraded, "", "", true, kNew},
    {"NoPasswordFromTheParent", nullptr,
     [](Sequence& s) {
         // An empty answer counts as no password.
         s.parent.atPasswordWanted = message::PasswordAnswer{};
         s.Note(s.front.AskPassword(false) ? "given" : "none");
     },
     "none", " password?", Status::Failed, "No password given",
     "the device asks for a password and none was given"},
    {"StoppedWhileThePasswordIsAsked", nullptr,
     [](Sequence& s) {
         s.parent.atPasswordWanted = message::Stop{};
         s.Note(s.front.AskPassword(false) ? "given" : "none");
     },
     "none", " password?", Status::NotStarted, "", "nothing but status requests"},
    {"TheStatusRequestUnanswered", nullptr,
     [](Sequence& s) {
         s.front.Connecting(RequestKind::StatusPage, false);
         // 9999 ms after the request is still inside the 10 s limit; one more millisecond reaches
         // it, and the poll stops the run.
         s.Advance(9999);
         AskCancelled(s);
         s.Advance(1);
         AskCancelled(s);
     },
     "go-on stop", " status", Status::Failed, "Upgrade Failed: No Response From ZEB",
     "no answer came to the status request within 10 s"},
    {"TheUpgradeCommandUnanswered", nullptr,
     [](Sequence& s) {
         s.UpToConfirm(kOld);
         s.front.Connecting(RequestKind::UpgradeCommand, false);
         // Exactly 10 000 ms with no answer to the command stops the run.
         s.Advance(10000);
         AskCancelled(s);
     },
     "confirmed stop", " status identity ready", Status::Failed,
     "Upgrade Failed: No Response From ZEB", "no answer came to the upgrade command within 10 s"},
    // The device asked for the image while the answer to the command was held: at work.
    {"TheUpgradeCommandHeldWhileTheDeviceFetches", nullptr,
     [](Sequence& s) {
         s.UpToConfirm(kOld);
         s.front.Connecting(RequestKind::UpgradeCommand, false);
         s.Listener([&] {
             s.front.WaitingForFetch(Target);
             s.front.EndActivity();
             s.front.Transferring(Target, {0, 1000, 0, 2});
         });
         // The device is already fetching, so 20 s without an answer to the held command is not a
         // timeout.
         s.Advance(20000);
         AskCancelled(s);
     },
     "confirmed go-on", " status identity ready fetch/Target=0/60 transfer/Target=0",
     Status::Failed, "", "without a verdict"},
    // The program's own pause after flashing is no silence, however long.
    {"ThePauseAfterFlashingIsNoSilence", nullptr,
     [](Sequence& s) {
         s.front.PausingAfterFlashing(3500);
         // 60 s inside the program's own pause still gives go-on.
         s.Advance(60000);
         AskCancelled(s);
     },
     "go-on", "", Status::Failed, "", "without a verdict"},
    {"AStatusRequestAfterFlashingUnanswered", nullptr,
     [](Sequence& s) {
         s.front.Connecting(RequestKind::StatusAfterFlashing, false);
         s.Advance(10000);
         AskCancelled(s);
     },
     "stop", " verify/Target", Status::Failed, "Upgrade Failed: No Response From ZEB",
     "after flashing, no answer came to a status request within 10 s"},
    {"NeverFetched", nullptr,
     [](Sequence& s) {
         s.UpToConfirm(kOld);
         s.Listener([&] {
             s.front.WaitingForFetch(Target);
             // 59 999 ms shows as 59 s and is still in time; at 60 000 ms the fetch word reads
             // 60/60 and the poll stops the run.
             s.Advance(59999);
             AskCancelled(s);
             s.Advance(1);
             AskCancelled(s);
         });
     },
     "confirmed go-on stop",
     " status identity ready fetch/Target=0/60 fetch/Target=59/60 fetch/Target=60/60",
     Status::Failed, "Firmware not fetched",
     "the device did not ask for the firmware within 60 s of the upgrade command"},
    // The first Ctrl-C: a device told to fetch that has not asked for the image is stopped,
    // whichever thread hears it; one that has asked runs on.
    {"StoppedWhileWaitingForTheFetch", nullptr,
     [](Sequence& s) {
         s.UpToConfirm(kOld);
         s.Listener([&] {
             s.front.WaitingForFetch(Target);
             s.Advance(45000);
             // A Stop heard on the listener's thread at 45 s, while the device has not asked for
             // the image.
             s.parent.Say(message::Stop{});
             AskCancelled(s);
         });
     },
     "confirmed stop", " status identity ready fetch/Target=0/60 fetch/Target=45/60",
     Status::Cancelled, "Upgrade Failed: User Abort",
     "stopped after the device had been told to fetch the Target firmware and before it asked "
     "for it: nothing serves it any more, so it keeps its firmware"},
    {"StoppedWhileTheDeviceIsToldToFetch", nullptr,
     [](Sequence& s) {
         s.UpToConfirm(kOld);
         // The listener is left waiting for the fetch while the main thread sends the command and
         // hears the Stop.
         s.Listener([&] { s.front.WaitingForFetch(Target); });
         s.front.Connecting(RequestKind::UpgradeCommand, false);
         s.parent.Say(message::Stop{});
         AskCancelled(s);
     },
     "confirmed stop", " status identity ready fetch/Target=0/60", Status::Cancelled,
     "Upgrade Failed: User Abort", "before it asked for it: nothing serves it any more"},
    {"AStopOnceTheDeviceHasAskedIsPassedOver", nullptr,
     [](Sequence& s) {
         s.UpToConfirm(kOld);
         s.front.Connecting(RequestKind::UpgradeCommand, false);
         s.Listener([&] {
             s.front.WaitingForFetch(Target);
             s.front.EndActivity();  // the device's request accepted
         });
         // The device's request was accepted on the listener's thread, so this Stop is passed over
         // and the upgrade runs to the end.
         s.parent.Say(message::Stop{});
         AskCancelled(s);
         s.front.EndActivity();
         s.Stage(Target, kNew);
         s.front.UpgradeSucceeded(kNew);
     },
     "confirmed go-on", nullptr, Status::Upgraded, "", "", true, kNew},
    {"CancelledDuringTheTransfer", nullptr,
     [](Sequence& s) {
         s.UpToConfirm(kOld);
         s.Listener([&] {
             s.front.WaitingForFetch(Target);
             s.front.EndActivity();
             s.front.Transferring(Target, {0, 1000, 0, 2});
             s.front.Transferring(Target, {512, 1000, 2, 2});
             // A Cancel, unlike a Stop, stops even during the transfer; the report names where it
             // was cut, 512 of 1000 as 51 %.
             s.parent.Say(message::Cancel{});
             s.Advance(100);
             AskCancelled(s);
         });
         // The UserAbort failure that follows keeps the Cancelled status.
         s.front.UpgradeFailed({Failure::UserAbort, {}});
     },
     "confirmed stop",
     " status identity ready fetch/Target=0/60 transfer/Target=0 transfer/Target=51",
     Status::Cancelled, "Upgrade Failed: User Abort",
     "cancelled with the transfer of the Target firmware cut at 51 %"},
    {"CancelledDuringTheFlashingWait", nullptr,
     [](Sequence& s) {
         s.UpToConfirm(kOld);
         s.Listener([&] {
             s.front.Transferring(Target, {1000, 1000, 3, 2});
             // 400 ticks into the flashing wait, reported as 12; with the whole image sent the
             // device's version is unknown, so Unverified.
             s.front.Flashing(Target, 400, kFlashWaitTicks);
             s.parent.Say(message::Cancel{});
             AskCancelled(s);
         });
     },
     "confirmed stop", " status identity ready transfer/Target=100 flashing/Target=12",
     Status::Unverified, "Upgrade Failed: User Abort",
     "cancelled during the flashing wait after the whole Target firmware: the device may be "
     "writing it; its version is unknown"},
    // All bytes but the last (empty) block's acknowledgement: not the whole image.
    {"CancelledDuringTheFlashingWaitAfterAnIncompleteTransfer", nullptr,
     [](Sequence& s) {
         s.UpToConfirm(kOld);
         s.Listener([&] {
             // 1024 of 1024 bytes, yet the expected status is Cancelled, not Unverified.
             s.front.Transferring(Target, {1024, 1024, 3, 3});
             s.front.Flashing(Target, 400, kFlashWaitTicks);
             s.parent.Say(message::Cancel{});
             AskCancelled(s);
         });
     },
     "confirmed stop", nullptr, Status::Cancelled, "Upgrade Failed: User Abort",
     "cancelled during the flashing wait after a transfer cut at 100 % of the Target firmware"},
    {"CancelledWhileTheDeviceIsToldToFetch", nullptr,
     [](Sequence& s) {
         s.UpToConfirm(kOld);
         s.Listener([&] { s.front.WaitingForFetch(Target); });
         s.front.Connecting(RequestKind::UpgradeCommand, false);
         // A Cancel while the command is still out: the device may yet fetch the image, so the
         // cause says so.
         s.parent.Say(message::Cancel{});
         AskCancelled(s);
     },
     "confirmed stop", " status identity ready fetch/Target=0/60", Status::Cancelled,
     "Upgrade Failed: User Abort",
     "cancelled while the device was being told to fetch the Target firmware: it may still "
     "fetch and write it"},
    {"CancelledWhileTheDeviceRestarts", nullptr,
     [](Sequence& s) {
         s.UpToConfirm(kOld, true);
         s.Listener([&] {
             s.front.Transferring(Transition, {1000, 1000, 3, 2});
             s.front.Flashing(Transition, kFlashWaitTicks, kFlashWaitTicks);
             s.front.EndActivity();
             s.front.Verifying(Transition, 2, 10);
             // The Transition stage has been flashed and checked, and the device is restarting
             // when the Cancel comes.
             s.front.PausingAfterFlashing(3500);
             s.parent.Say(message::Cancel{});
             AskCancelled(s);
         });
     },
     "confirmed stop", nullptr, Status::Unverified, "Upgrade Failed: User Abort",
     "cancelled while the device, having received the Transition firmware, was restarting"},
    {"ACancelBeforeGoIsAStop", nullptr,
     [](Sequence& s) {
         s.front.Connecting(RequestKind::StatusPage, false);
         // Before any Go, a Cancel is handled as a Stop: NotStarted.
         s.parent.Say(message::Cancel{});
         AskCancelled(s);
     },
     "stop", " status", Status::NotStarted, "", "nothing but status requests"},
    {"ALocalAddressNotHere", [](fleet::DeviceJob& j) { j.localAddress = 0x7f000001; },
     [](Sequence& s) {
         LocalAddressList list{};
         list.entries[0] = 0x0a000001;
         s.Note(s.front.ChooseAddresses(list) ? "chosen" : "none");
     },
     "none", "", Status::Failed, "",
     "this computer has no address 127.0.0.1 to use (it lists "
     "10.0.0.1)"},
    {"AFailureWithItsCause", nullptr,
     [](Sequence& s) {
         // The failure's text becomes the error and its cause is kept as given.
         s.front.UpgradeFailed({Failure::NoResponse, "the device refused the connection"});
     },
     "", "", Status::Failed, "Upgrade Failed: No Response From ZEB",
     "the device refused the connection"},
    {"AWrongVersionKeepsWhatWasRead", nullptr,
     [](Sequence& s) {
         s.UpToConfirm(kOld);
         // The report keeps the version read after flashing as after, even though it did not
         // match.
         s.Stage(Target, "3.0.0.9");
         s.front.UpgradeFailed({Failure::VersionMismatch, "reports version 3.0.0.9"});
     },
     "confirmed", nullptr, Status::Failed, "Upgrade Failed: Version not matching",
     "reports version 3.0.0.9", false, "3.0.0.9"},
    // No local port: nothing told the device to fetch before the first upgrade command went
    // out; after it, a check without a version leaves the device unverified.
    {"NoLocalPortForTheStatusRequest", nullptr,
     [](Sequence& s) {
         s.front.Connecting(RequestKind::StatusPage, false);
         s.front.EndActivity();
         s.front.UpgradeFailed({Failure::BindHttpSocket, "no local port was free"});
     },
     "", " status", Status::NotStarted, "Upgrade Failed: Can't bind HTTP socket",
     "no local port was free; the device was not told to fetch the firmware"},
    {"NoLocalPortForTheUpgradeCommand", nullptr,
     [](Sequence& s) {
         s.UpToConfirm(kOld);
         s.front.Connecting(RequestKind::UpgradeCommand, false);
         s.front.EndActivity();
         s.front.UpgradeFailed({Failure::BindHttpSocket, "no local port was free"});
     },
     "confirmed", " status identity ready", Status::NotStarted,
     "Upgrade Failed: Can't bind HTTP socket", "; the device was not told to fetch the firmware"},
    {"NoLocalPortForTheSecondStagesCommand", nullptr,
     [](Sequence& s) {
         s.UpToConfirm(kOld, true);
         s.front.Connecting(RequestKind::UpgradeCommand, false);
         s.front.EndActivity();
         // The Transition stage ends verified; a bind failure for the second command is then
         // Failed rather than NotStarted, with after "2.9".
         s.Stage(Transition, "2.9");
         s.front.CheckEnded(Transition, CheckEnding::Verified);
         s.front.Connecting(RequestKind::UpgradeCommand, false);
         s.front.EndActivity();
         s.front.UpgradeFailed({Failure::BindHttpSocket, "no local port was free"});
     },
     "confirmed", nullptr, Status::Failed, "Upgrade Failed: Can't bind HTTP socket",
     "no local port was free", false, "2.9"},
    {"NoVersionReadAfterTheWholeImage", nullptr,
     [](Sequence& s) {
         s.UpToConfirm(kOld);
         s.Listener([&] {
             s.front.Transferring(Target, {1000, 1000, 3, 2});
             s.front.Flashing(Target, 0, kFlashWaitTicks);
             s.front.EndActivity();
             // A check that ends unverified after the whole image makes the bind failure after it
             // an Unverified report.
             s.front.CheckEnded(Target, CheckEnding::Unverified);
             s.front.UpgradeFailed(
                 {Failure::BindHttpSocket, "ZEB@10.1.0.5 was sent the whole image"});
         });
     },
     "confirmed", nullptr, Status::Unverified, "Upgrade Failed: Can't bind HTTP socket",
     "was sent the whole image"},
    // The Target stage has the last word, as in the interactive program.
    {"TwoStagesTheTransitionFailing", nullptr,
     [](Sequence& s) {
         s.UpToConfirm(kOld, true);
         s.Stage(Transition, "2.9");
         // The Transition failure is reported, then overridden by the Target stage's success.
         s.front.UpgradeFailed({Failure::VersionMismatch, {}});
         s.Stage(Target, kNew);
         s.front.UpgradeSucceeded(kNew);
     },
     "confirmed", nullptr, Status::Upgraded, "", "", true, kNew},
};

// Each case's name becomes its test name, so names must be unique and made of letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Calls, UnattendedFrontEndTest, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Ended from outside, before and after the device was told to fetch, and after the whole image:
// what it is left with.
TEST(UnattendedFrontEnd, AnEndFromOutsideSaysWhatTheDeviceIsLeftWith) {
    // One ending from outside and the progress before it, with the report it must give.
    struct Row {
        bool go;
        bool whole;  // the whole image sent, flashing
        fleet::Ending ending;
        Status status;
        const char* cause;
    };
    // Ending {15, false} is a signal, reported as SIGTERM; {0, true} is a run ended because its
    // parent process is gone.
    const Row rows[] = {
        {false,
         false,
         {15, false},
         Status::NotStarted,
         "ended by SIGTERM; the device had not been told to fetch the firmware"},
        {true,
         false,
         {15, false},
         Status::Cancelled,
         "ended by SIGTERM; the device had been told to fetch the firmware"},
        {true,
         true,
         {15, false},
         Status::Unverified,
         "ended by SIGTERM; the device had been sent the whole firmware, its version is unknown"},
        {false,
         false,
         {0, true},
         Status::NotStarted,
         "stopped as the run ended (its parent process is gone) before the upgrade command: "
         "nothing but status requests was sent"},
        {true,
         false,
         {0, true},
         Status::Cancelled,
         "stopped as the run ended (its parent process is gone) with the transfer of the Target "
         "firmware cut at 51 %"},
        {true,
         true,
         {0, true},
         Status::Unverified,
         "stopped as the run ended (its parent process is gone) during the flashing wait after "
         "the whole Target firmware: the device may be writing it; its version is unknown"},
    };
    // A fresh sequence for each row, so no row's state reaches the next.
    for (const Row& row : rows) {
        Sequence s(Job());
        if (row.go) {
            s.UpToConfirm(kOld);
            s.Listener([&] {
                s.front.Transferring(Target, {0, 1000, 0, 2});
                s.front.Transferring(Target, {512, 1000, 2, 2});
                // The whole image and the start of the flashing wait; without them the transfer
                // stops at 51 %.
                if (row.whole) {
                    s.front.Transferring(Target, {1000, 1000, 3, 2});
                    s.front.Flashing(Target, 10, kFlashWaitTicks);
                }
            });
        } else {
            s.front.Connecting(RequestKind::StatusPage, false);
        }
        // The ending is passed straight to Result, with no failure reported before it.
        const fleet::DeviceReport r = s.front.Result(row.ending);
        EXPECT_EQ(r.status, row.status) << row.cause;
        // An end from outside is no failure text: the error stays empty and only the cause says
        // what happened.
        EXPECT_EQ(r.error, "");
        EXPECT_EQ(r.cause, row.cause);
    }
}

}  // namespace
