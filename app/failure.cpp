// The failure box, the outcome it records and the end of the process.
#include "app/failure.h"

#include "app/outcome.h"
#include "platform/process.h"
#include "ui/failure_box.h"

void ReportFailure(const Failed& failed) {
    if (!failed.cause.empty()) {
        gRunOutcome.FailureCause(failed.cause.c_str());
    }
    gRunOutcome.FailureShown(failed.failure);
    ShowFailure(FailureText(failed.failure));
}

void EndWithFailure(const Failed& failed) {
    ReportFailure(failed);
    platform::EndProcess(0);
}

void EndOnFailure(const std::optional<Failed>& failed) {
    if (failed) {
        EndWithFailure(*failed);
    }
}
