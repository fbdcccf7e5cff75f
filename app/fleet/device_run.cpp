// The process of one device: the job from the parent, its trace named by the device, the
// unattended front end in place of the terminal renderer, then the interactive program's own
// start-up and sequence. The result is sent by the process-end report, whichever way the process
// ends.
#include "app/fleet/device_run.h"

#include <cstdio>
#include <string>

#include "app/entry.h"
#include "app/fleet/parent_link.h"
#include "app/fleet/unattended_user.h"
#include "platform/interrupts.h"
#include "platform/ipv4.h"
#include "platform/process.h"
#include "platform/trace.h"
#include "platform/trace_file.h"

namespace fleet {
namespace {

UnattendedUser* gUser = nullptr;
ParentLink* gParent = nullptr;

// The process-end report: the result, once, as the last message; and the exit status.
int ReportResult(int code) {
    DeviceReport result = gUser->Result(code);
    gParent->SendLast(message::Result{result});
    return Succeeded(result.status) ? 0 : 1;
}

// The trace file, appended to (other devices share it), each line beginning with the device.
// Empty when it is open (or none is asked for), else why not.
std::string OpenTrace(const DeviceJob& job) {
    if (job.tracePath.empty()) {
        return "";
    }
    std::string why;
    std::FILE* file = platform::OpenTraceFile(job.tracePath, true, &why);
    if (file == nullptr) {
        return "cannot open the trace file " + job.tracePath + ": " + why;
    }
    // A whole record is one write, so lines of the devices never mix.
    std::setvbuf(file, nullptr, _IOFBF, 1 << 16);
    std::string prefix = std::string(Dotted(job.device).text) + " ";
    SetTraceLinePrefix(prefix.c_str());
    StartTraceFile(file);
    return "";
}

}  // namespace

void RunDeviceChild(const platform::ChildEnds& ends) {
    static ParentLink parent(ends.fromParent, ends.toParent);
    std::optional<DeviceJob> job = parent.ReadJob();
    if (!job) {
        platform::EndProcess(1);  // the parent went before it said what to do
    }
    // SIGTERM, SIGINT or SIGHUP sent to this process end it, after its result.
    platform::WatchInterrupts();
    static UnattendedUser user(*job, &parent);
    gParent = &parent;
    gUser = &user;
    platform::SetProcessEndReport(ReportResult);

    if (std::string refusal = OpenTrace(*job); !refusal.empty()) {
        user.Fail(refusal);
        platform::EndProcess(1);
    }
    parent.StartReading();
    user.Start();
    static int instanceToken;
    ZebEntry(&instanceToken);
    platform::EndProcess(0);
}

}  // namespace fleet
