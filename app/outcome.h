// How the run ended, as the failure, cancel and success paths record it, for the one line that
// the Linux program writes when it ends, and for its exit status. The Windows build records it
// too and never reads it.
#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>

#include "state/failures.h"

// What an ending leaves the device with, for a report that sorts devices by it.
enum class DeviceEnding {
    Upgraded,     // it reported the new version at the very end
    NotUpgraded,  // any other ending: a failure, a cancel, a signal
    // It was sent the whole image, and after flashing no status page of its own could be read
    // for a cause other than its silence (no free local port, another device answering).
    Unverified,
    // No free local port before the upgrade command went out: the device is as it was.
    NotStarted,
};

struct OutcomeReport {
    std::string line;  // one line, without its newline
    bool upgraded;     // the device reported the new version at the very end
    DeviceEnding ending = DeviceEnding::NotUpgraded;
    std::string after = {};  // the version its own page reported after flashing; "" when none
};

// What the paths of the run note, from any thread; the last event decides the ending.
class RunOutcome {
  public:
    // A failure box is shown with the failure's text.
    void FailureShown(Failure failure);
    // Why the next failure box (or silence after flashing) comes, when the utility knows it.
    void FailureCause(const char* cause);
    // The user ended the run with Cancel in a dialog that shows no failure box after it.
    void Cancelled(const char* where);
    // The upgrade request is being sent: from now on the device may fetch and flash.
    void FetchRequested();
    // The upgrade request noted last could not go out (no free local port): it told the device
    // nothing.
    void FetchNotSent();
    // After flashing, the device (as typed) reported `reported` and the report was accepted (the
    // versions match, or a handset, whose version is not checked); the image sent was `sent`.
    // `final` in the last stage, where the success dialog follows.
    void DeviceReported(const char* device, const char* reported, const char* sent, bool final);
    // After flashing, `attempts` status requests to `queried` (dotted) got no answer; the image
    // sent was `sent`. Noted as the cause of the failure box that follows, with the cause noted
    // before it (why the last request came to nothing) in parentheses. Returns that cause.
    std::string UnansweredAfterFlashing(const char* device, const char* queried, const char* sent,
                                        int attempts);
    // After flashing, the device's own page reported `version` (accepted or not).
    void ReadAfterFlashing(const char* version);
    // The failure box that follows ends the check after flashing without a verdict: the device
    // was sent the whole image and its version is unknown (DeviceEnding::Unverified).
    void LeftUnverified();

    // The ending as recorded, as one line made safe to show (platform/safe_text.h); `endedBy`
    // names a signal that ended the process, or is null.
    OutcomeReport Describe(const char* endedBy) const;
    // The cause noted for the failure shown last ("" when none was noted or none was shown), for
    // a report that gives the failure and its cause apart.
    std::string ShownFailureCause() const;

  private:
    enum class Event { None, Failure, Cancel, Reported };

    OutcomeReport DescribeLocked(const char* endedBy) const;
    // The line and whether the device was upgraded.
    OutcomeReport DescribeLineLocked(const char* endedBy) const;

    mutable std::mutex mutex_;
    std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
    std::chrono::steady_clock::time_point finished_;  // when the device reported
    Event event_ = Event::None;
    // The failure shown, for Event::Failure.
    Failure failure_ = Failure::NoResponse;
    std::string text_;          // where the user cancelled
    std::string cause_;         // why the failure came
    std::string pendingCause_;  // noted for the failure box that follows
    std::string device_;        // the device as typed
    std::string reported_;      // the version it reported
    std::string sent_;          // the version of the image sent
    std::string after_;         // what the device's own page reported after flashing
    bool final_ = false;
    int fetchRequests_ = 0;           // upgrade requests that may have reached the device
    bool pendingUnverified_ = false;  // for the failure box that follows
    bool unverified_ = false;         // the failure shown ends the check without a verdict
};

// The run of this process.
extern RunOutcome gRunOutcome;
