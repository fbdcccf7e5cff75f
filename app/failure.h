// The one place where a failure is told to the front end, recorded as the run's outcome and, when
// it stops the upgrade, ends the process.
#pragma once

#include <optional>

#include "app/front_end.h"
#include "state/failures.h"

// Records the failure, with its cause, as the run's outcome (app/outcome.h) and tells the front
// end (the dialogs show the common error box). Returns when the front end has been told.
void ReportFailure(UpgradeFrontEnd& front, const Failed& failed);

// ReportFailure, then ends the process with exit code 0.
[[noreturn]] void EndWithFailure(UpgradeFrontEnd& front, const Failed& failed);

// EndWithFailure when there is a failure; otherwise returns.
void EndOnFailure(UpgradeFrontEnd& front, const std::optional<Failed>& failed);
