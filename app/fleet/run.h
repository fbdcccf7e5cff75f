// The parent of an unattended run: starts one process per device (the scheduling policy of
// schedule.h; the probes of probes.h for addresses of ranges and blocks; each process as
// device_process.h), answers the devices' questions (the password, asked once as
// password_prompt.h; "go"), follows their steps, writes each device's report line when it ends,
// and on Ctrl-C stops starting devices, then cancels the running ones.
#pragma once

#include "app/fleet/plan.h"

namespace fleet {

// Runs every device of the plan to its end and returns the run's exit status: ExitStatus of
// the reports, or 128 + N when signal N (SIGINT, SIGTERM, SIGHUP) interrupted the run. The
// report lines go to standard output, the progress and the recap to standard error.
int RunDevices(const RunPlan& plan);

}  // namespace fleet
