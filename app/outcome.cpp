// The record of how the run ended, and the line that tells it.
#include "app/outcome.h"

#include <cstdio>

#include "platform/safe_text.h"

// The one record for the whole process. Its start_ is set when this object is built during static
// initialisation, so the time in a success line counts from about the start of the process.
RunOutcome gRunOutcome;

namespace {

// Every line that DescribeLineLocked returns begins with this.
const std::string kPrefix = "zebupgrade: ";

// Callers pass fetchRequests_ > 0. The clause says whether any upgrade request may have reached
// the device, since that decides whether the device could have started flashing.
std::string FetchClause(bool fetchRequested) {
    return fetchRequested ? "the device had already been told to fetch the firmware"
                          : "the device had not been told to fetch the firmware";
}

// Formats with one decimal place. For example, 31.27 seconds becomes "31.3 s".
std::string Seconds(std::chrono::steady_clock::duration elapsed) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f s", std::chrono::duration<double>(elapsed).count());
    return text;
}

}  // namespace

// Moves the pending notes into the shown failure. The swap gives cause_ whatever FailureCause or
// UnansweredAfterFlashing noted, and the clear drops the old cause. A failure shown with nothing
// noted therefore has an empty cause rather than the previous failure's cause.
void RunOutcome::FailureShown(Failure failure) {
    std::lock_guard lock(mutex_);
    event_ = Event::Failure;
    failure_ = failure;
    // The unverified mark belongs only to the failure box that follows it. Resetting it here keeps
    // it off any later failure.
    unverified_ = pendingUnverified_;
    pendingUnverified_ = false;
    pendingCause_.swap(cause_);
    pendingCause_.clear();
}

// Overwrites any earlier note, so only the last cause noted before a failure box is shown.
void RunOutcome::FailureCause(const char* cause) {
    std::lock_guard lock(mutex_);
    pendingCause_ = cause;
}

// A cancel replaces whatever event came before. Clearing every cause and the pending unverified
// mark keeps a note made before the cancel out of its line.
void RunOutcome::Cancelled(const char* where) {
    std::lock_guard lock(mutex_);
    event_ = Event::Cancel;
    text_ = where;
    cause_.clear();
    pendingCause_.clear();
    pendingUnverified_ = false;
}

void RunOutcome::FetchRequested() {
    std::lock_guard lock(mutex_);
    ++fetchRequests_;
}

void RunOutcome::FetchNotSent() {
    std::lock_guard lock(mutex_);
    // Never goes below zero, so a call with no matching FetchRequested leaves the count at 0.
    fetchRequests_ = fetchRequests_ > 0 ? fetchRequests_ - 1 : 0;
}

void RunOutcome::DeviceReported(const char* device, const char* reported, const char* sent,
                                bool final) {
    std::lock_guard lock(mutex_);
    event_ = Event::Reported;
    device_ = device;
    reported_ = reported;
    // Overwrites any version that ReadAfterFlashing noted, so the report always carries the
    // version that was accepted.
    after_ = reported;
    sent_ = sent;
    final_ = final;
    // Marks the end of the elapsed time that a success line shows.
    finished_ = std::chrono::steady_clock::now();
}

std::string RunOutcome::UnansweredAfterFlashing(const char* device, const char* queried,
                                                const char* sent, int attempts) {
    std::lock_guard lock(mutex_);
    // Builds the cause from the queried address, the device as typed and the number of attempts.
    // For example, with 10 attempts it reads "... did not answer 10 status requests".
    std::string cause = std::string("after flashing, ") + queried + " (the address ZEB@" + device +
                        "'s firmware request came from) did not answer " +
                        std::to_string(attempts) + " status requests";
    // A cause noted before this call, such as why the last request failed, is kept in parentheses
    // instead of being lost.
    if (!pendingCause_.empty()) {
        cause += " (" + pendingCause_ + ")";
    }
    // The result is stored as the pending cause so that the next FailureShown adopts it. It is
    // also returned to the caller.
    pendingCause_ = cause + "; whether the device now runs " + sent + " is unknown";
    return pendingCause_;
}

void RunOutcome::ReadAfterFlashing(const char* version) {
    std::lock_guard lock(mutex_);
    after_ = version;
}

void RunOutcome::LeftUnverified() {
    std::lock_guard lock(mutex_);
    pendingUnverified_ = true;
}

std::string RunOutcome::ShownFailureCause() const {
    std::lock_guard lock(mutex_);
    // Gives a cause only while the last event is a failure. A later cancel or device report hides
    // it.
    return event_ == Event::Failure ? cause_ : std::string();
}

OutcomeReport RunOutcome::Describe(const char* endedBy) const {
    std::lock_guard lock(mutex_);
    // The line and the ending are read under one lock, so a note from another thread cannot fall
    // between them.
    OutcomeReport report = DescribeLocked(endedBy);
    // The line quotes what the device said: it goes out by the rule for outside text, which
    // also keeps it one line.
    report.line = platform::SafeText(report.line);
    return report;
}

OutcomeReport RunOutcome::DescribeLocked(const char* endedBy) const {
    OutcomeReport report = DescribeLineLocked(endedBy);
    report.after = after_;
    // The endings are checked in order. Upgraded wins outright. Unverified and NotStarted apply
    // only without a signal and when a failure was the last event.
    if (report.upgraded) {
        report.ending = DeviceEnding::Upgraded;
    } else if (endedBy == nullptr && event_ == Event::Failure && unverified_) {
        report.ending = DeviceEnding::Unverified;
    } else if (endedBy == nullptr && event_ == Event::Failure &&
               failure_ == Failure::BindHttpSocket && fetchRequests_ == 0) {
        report.ending = DeviceEnding::NotStarted;
    } else {
        report.ending = DeviceEnding::NotUpgraded;
    }
    return report;
}

OutcomeReport RunOutcome::DescribeLineLocked(const char* endedBy) const {
    // When a signal ended the run, upgraded is always false, even after a verified report. The
    // exit status then stays the signal's.
    if (endedBy != nullptr) {
        std::string line = kPrefix + "ended by " + endedBy + "; ";
        if (event_ == Event::Reported && final_ && reported_ == sent_) {
            // A verified success stays told: the device had already reported the new version.
            return {line + "ZEB@" + device_ + " had already reported the new version " + reported_,
                    false};
        }
        return {line + FetchClause(fetchRequests_ > 0), false};
    }
    switch (event_) {
        case Event::None:
            return {kPrefix + "ended before the upgrade began; " + FetchClause(fetchRequests_ > 0),
                    false};
        case Event::Cancel:
            return {kPrefix + "cancelled by the user at " + text_ + "; " +
                        FetchClause(fetchRequests_ > 0),
                    false};
        case Event::Failure: {
            std::string line = kPrefix + FailureText(failure_);
            // The user may abort after the upgrade request went out, so this line also tells
            // whether a fetch was requested.
            if (failure_ == Failure::UserAbort) {
                line += ": cancelled by the user";
                if (!cause_.empty()) {
                    line += " (" + cause_ + ")";
                }
                return {line + "; " + FetchClause(fetchRequests_ > 0), false};
            }
            if (!cause_.empty()) {
                line += ": " + cause_;
            }
            return {line, false};
        }
        case Event::Reported: {
            std::string device = "ZEB@" + device_;
            // A report that is not final comes from the first stage of a two-stage run.
            if (!final_) {
                return {kPrefix + device + " reports the Transition firmware " + reported_ +
                            "; the Target firmware was not installed",
                        false};
            }
            // Versions that differ were accepted only for a handset. That still counts as not
            // upgraded.
            if (reported_ != sent_) {
                return {kPrefix + device + " reports version " + reported_ + ", not " + sent_ +
                            " (handsets are not checked): not upgraded",
                        false};
            }
            // This is the only path that returns upgraded as true.
            return {kPrefix + device + " reports version " + reported_ + ": upgraded in " +
                        Seconds(finished_ - start_),
                    true};
        }
    }
    return {kPrefix + "ended", false};
}
