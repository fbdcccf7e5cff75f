// The failure as the front end is told of it, the outcome it records and the end of the process.
#include "app/failure.h"

#include "app/outcome.h"
#include "platform/process.h"

void ReportFailure(UpgradeFrontEnd& front, const Failed& failed) {
    if (!failed.cause.empty()) {
        gRunOutcome.FailureCause(failed.cause.c_str());
    }
    gRunOutcome.FailureShown(failed.failure);
    front.UpgradeFailed(failed);
}

void EndWithFailure(UpgradeFrontEnd& front, const Failed& failed) {
    ReportFailure(front, failed);
    platform::EndProcess(0);
}

void EndOnFailure(UpgradeFrontEnd& front, const std::optional<Failed>& failed) {
    if (failed) {
        EndWithFailure(front, *failed);
    }
}
