// The one place where a failure is shown, recorded as the run's outcome and, when it stops the
// upgrade, ends the process.
#pragma once

#include <optional>

#include "state/failures.h"

// Shows the common error box with the failure's text and records the failure, with its cause,
// as the run's outcome (app/outcome.h). Returns when the user dismisses the box.
void ReportFailure(const Failed& failed);

// ReportFailure, then ends the process with exit code 0.
[[noreturn]] void EndWithFailure(const Failed& failed);

// EndWithFailure when there is a failure; otherwise returns.
void EndOnFailure(const std::optional<Failed>& failed);
