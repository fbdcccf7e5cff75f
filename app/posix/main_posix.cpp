// The Linux program: reads its command line, makes sure it can run (the privilege to serve the
// firmware, the trace file when one is asked for, a terminal to draw in), then the terminal
// renderer draws the dialogs that the utility runs.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "app/entry.h"
#include "app/fleet/device_run.h"
#include "app/fleet/fleet.h"
#include "app/fleet/options.h"
#include "app/outcome.h"
#include "app/posix/command_line.h"
#include "platform/interrupts.h"
#include "platform/posix/privileges.h"
#include "platform/process.h"
#include "platform/terminal/terminal_renderer.h"
#include "platform/trace.h"
#include "platform/trace_file.h"
#include "tftp/tftp_listener.h"

namespace {

// The firmware is served from the low UDP ports; without the privilege to bind them the upgrade
// would fail only after the dialogs, the password and the device's status page.
bool MayServeFirmware() {
    std::string refusal = posix::LowPortRefusal(kTftpFirstPort);
    if (!refusal.empty()) {
        std::string path = posix::ProgramPath();
        std::fprintf(stderr,
                     "zebupgrade: cannot bind UDP port %u to serve the firmware: permission denied "
                     "(%s)\n"
                     "zebupgrade: to fix it, run as root once: setcap cap_net_bind_service=+ep "
                     "%s\n"
                     "            or run zebupgrade as root\n",
                     unsigned{kTftpFirstPort}, refusal.c_str(), path.c_str());
    }
    return refusal.empty();
}

// Opens the trace file named by --trace or else by the environment, readable by its owner only:
// it holds the device's pages and the Digest exchanges. False, with a message, when it cannot.
bool OpenTrace(const std::string& fromCommandLine) {
    std::string path = fromCommandLine;
    if (path.empty()) {
        const char* fromEnvironment = std::getenv(kTraceEnvironmentVariable);
        path = fromEnvironment != nullptr ? fromEnvironment : "";
    }
    if (path.empty()) {
        return true;
    }
    std::string why;
    std::FILE* file = platform::OpenTraceFile(path, false, &why);
    if (file == nullptr) {
        std::fprintf(stderr, "zebupgrade: cannot open the trace file %s: %s\n", path.c_str(),
                     why.c_str());
        return false;
    }
    StartTraceFile(file);
    return true;
}

// --help: the interactive program's options and the unattended run's.
void WriteAllHelp(std::FILE* out) {
    posix::WriteHelp(out);
    fleet::WriteFleetHelp(out);
}

// At the process end, once the terminal is restored: one line on standard error that says how
// the upgrade ended, and the exit status that tells it. A signal keeps its 128 + N.
int ReportOutcome(int code) {
    std::string signal;
    if (code > posix::kExitSignalBase) {
        signal = platform::InterruptName(code - posix::kExitSignalBase);
    }
    OutcomeReport report = gRunOutcome.Describe(signal.empty() ? nullptr : signal.c_str());
    std::fprintf(stderr, "%s\n", report.line.c_str());
    if (!signal.empty()) {
        return code;
    }
    return report.upgraded ? posix::kExitUpgraded : posix::kExitNotUpgraded;
}

}  // namespace

int main(int argc, char** argv) {
    // Devices on the command line: the unattended run for many devices.
    if (fleet::WantsFleet(argc, argv)) {
        return fleet::RunFleet(argc, argv,
                               {&fleet::RunDeviceChild, &MayServeFirmware, &OpenTrace,
                                &WriteAllHelp, &posix::WriteVersion});
    }
    posix::CommandLine command = posix::ParseCommandLine(argc, argv);
    switch (command.action) {
        case posix::CommandAction::Help:
            WriteAllHelp(stdout);
            return 0;
        case posix::CommandAction::Version:
            posix::WriteVersion(stdout);
            return 0;
        case posix::CommandAction::UsageError:
            std::fprintf(stderr, "zebupgrade: %s\n%s", command.error.c_str(), posix::kUsageLine);
            return posix::kExitUsage;
        case posix::CommandAction::Run:
            break;
    }
    if (!MayServeFirmware() || !OpenTrace(command.traceFile)) {
        return posix::kExitNotUpgraded;
    }
    // Without a terminal to draw in, the renderer says why; the program ends at once.
    if (!terminal::StartTerminalRenderer()) {
        platform::EndProcess(posix::kExitNotUpgraded);
    }
    platform::SetProcessEndReport(ReportOutcome);
    static int instanceToken;
    ZebEntry(&instanceToken);
    platform::EndProcess(0);
}
