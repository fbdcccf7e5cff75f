// A device's process, from the parent's side.
#include "app/fleet/device_process.h"

namespace fleet {
namespace {

// A process closes its pipe as it ends; one that closed it and lingers longer is ended, so that
// the run never waits on it.
constexpr int kLingerMs = 5000;
// At most this much is read from one process at a time, so that a busy one does not hold up the
// others.
constexpr int kReadsPerTurn = 64;

}  // namespace

bool DeviceProcess::Start(platform::ChildRole role, const DeviceJob& job, std::string* error) {
    if (!platform::StartChildProcess(role, &process_, error)) {
        return false;
    }
    Send(message::Job{job});
    return true;
}

std::vector<FromDevice> DeviceProcess::Read(DeviceReport* report, bool* open) {
    std::vector<FromDevice> forTheRun;
    *open = true;
    char buffer[4096];
    for (int reads = 0; reads < kReadsPerTurn && *open; ++reads) {
        const int n = platform::ReadPipe(process_.fromChild, buffer, sizeof buffer);
        if (n < 0) {
            break;  // nothing more for now
        }
        reader_.Add(buffer, static_cast<std::size_t>(n));
        *open = n > 0;
        while (std::optional<std::string> line = reader_.Next()) {
            std::optional<FromDevice> message = ReadFromDevice(*line);
            if (message && Take(*message, report)) {
                forTheRun.push_back(std::move(*message));
            }
        }
    }
    return forTheRun;
}

bool DeviceProcess::Take(const FromDevice& message, DeviceReport* r) {
    if (const auto* progress = std::get_if<message::Progress>(&message)) {
        percent_ = progress->percent;
        seconds_ = progress->seconds;
        limit_ = progress->limit;
        const bool changed = progress->step != step_ || progress->stage != stage_;
        step_ = progress->step;
        stage_ = progress->stage;
        return changed;
    }
    if (const auto* identity = std::get_if<message::Identity>(&message)) {
        for (std::string DeviceReport::*field :
             {&DeviceReport::product, &DeviceReport::serial, &DeviceReport::mac,
              &DeviceReport::hardware, &DeviceReport::before}) {
            r->*field = identity->report.*field;
        }
    } else if (const auto* result = std::get_if<message::Result>(&message)) {
        // The device's record, with the parent's own address, and what it knew already.
        gotResult_ = true;
        DeviceReport told = result->report;
        told.device = r->device;
        for (std::string DeviceReport::*field :
             {&DeviceReport::local, &DeviceReport::product, &DeviceReport::serial,
              &DeviceReport::mac, &DeviceReport::hardware, &DeviceReport::before}) {
            if ((told.*field).empty()) {
                told.*field = r->*field;
            }
        }
        *r = told;
    } else {
        return true;  // a question, or the port given back
    }
    return false;
}

void DeviceProcess::Send(const ToDevice& message) {
    went_ = went_ || std::holds_alternative<message::Go>(message);
    stopped_ = stopped_ || std::holds_alternative<message::Stop>(message);
    if (process_.toChild != platform::kNoPipe &&
        !platform::WritePipe(process_.toChild, Frame(message))) {
        platform::ClosePipe(&process_.toChild);  // gone: its pipe's end tells the rest
    }
}

void DeviceProcess::End(DeviceReport* report) {
    const platform::ChildEnd end = platform::EndChildProcess(&process_, kLingerMs);
    if (!gotResult_) {
        report->status = Status::Failed;
        report->error = "the device's run ended without a result";
        report->cause = end.signal != 0 ? "ended by signal " + std::to_string(end.signal)
                                        : "exit status " + std::to_string(end.exitCode);
    }
}

}  // namespace fleet
