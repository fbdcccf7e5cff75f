// The process of one device: the job from the parent, its trace named by the device, then the
// program's own start-up and sequence with the unattended front end. The result is sent by the
// process-end report, whichever way the process ends.
//
// When the run's parent is gone (its pipe to this process ends without a word: killed, crashed),
// this process ends at once, as the second Ctrl-C would end it, rather than carry its device on
// with nobody to report to: the devices' processes never outlive the run. What the device is
// left with (told to fetch, a transfer cut at N %, the flashing wait, restarting) is its last
// word, on the run's standard error and in the trace.
#include "app/fleet/device_run.h"

#include <atomic>
#include <cstdio>
#include <string>

#include "app/fleet/parent_link.h"
#include "app/fleet/report.h"
#include "app/fleet/unattended_front_end.h"
#include "app/startup.h"
#include "app/upgrade_sequence.h"
#include "platform/clock.h"
#include "platform/interrupts.h"
#include "platform/ipv4.h"
#include "platform/process.h"
#include "platform/trace.h"
#include "platform/trace_file.h"

namespace fleet {
namespace {

UnattendedFrontEnd* gFront = nullptr;
ParentLink* gParent = nullptr;
platform::PipeHandle gRunErrors = platform::kNoPipe;
std::atomic<int> gEndSignal{0};
std::atomic<bool> gParentGone{false};
std::uint32_t gStart = 0;

// The process-end report: the result, once, as the last message (and, with the parent gone, as
// the last word); and the exit status.
int ReportResult(int) {
    DeviceReport result = gFront->Result({gEndSignal.load(), gParentGone.load()});
    result.seconds = (platform::MillisecondClock() - gStart) / 1000.0;
    gParent->SendLast(message::Result{result});
    if (gParentGone.load()) {
        const std::string line = "zebupgrade: " + TextLine(result);
        TraceText(line.data(), static_cast<int>(line.size()));
        platform::WritePipe(gRunErrors, line + "\n");
    }
    return Succeeded(result.status) ? 0 : 1;
}

// Called on the link's thread: the parent gone, or a request to stop sent to this process.
void EndFromOutside(const Ending& ending) {
    gEndSignal.store(ending.signal);
    gParentGone.store(ending.parentGone);
    platform::EndProcess(ending.signal != 0 ? platform::InterruptExitStatus(ending.signal) : 1);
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
    gStart = platform::MillisecondClock();
    gRunErrors = ends.runErrors;
    static ParentLink parent(ends.fromParent, ends.toParent);
    std::optional<DeviceJob> job = parent.ReadJob();
    if (!job) {
        platform::EndProcess(1);  // the parent went before it said what to do
    }
    // SIGTERM, SIGINT or SIGHUP sent to this process end it, after its result.
    platform::WatchInterrupts();
    static UnattendedFrontEnd front(*job, parent, platform::MillisecondClock);
    gParent = &parent;
    gFront = &front;
    platform::SetProcessEndReport(ReportResult);

    if (std::string refusal = OpenTrace(*job); !refusal.empty()) {
        front.Fail(refusal);
        platform::EndProcess(1);
    }
    parent.StartReading(EndFromOutside);
    StartUp(front);
    RunUpgrade(front);
    platform::EndProcess(0);
}

}  // namespace fleet
