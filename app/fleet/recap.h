// The recap after an unattended run, on standard error: the totals, with --check the versions
// and products found, and the devices left to do with the command that runs them again.
#pragma once

#include <string>
#include <vector>

#include "app/fleet/plan.h"
#include "app/fleet/protocol.h"

namespace fleet {

// `given`: every device's report in the order the devices were given; `ended`: in the order
// they ended (the totals count these).
std::vector<std::string> RecapLines(const RunPlan& plan, const std::vector<DeviceReport>& given,
                                    const std::vector<DeviceReport>& ended, double seconds);

}  // namespace fleet
