// The Linux program: reads its command line, makes sure it can run (the privilege to serve the
// firmware, the trace file when one is asked for, a terminal to draw in), then the terminal
// renderer draws the dialogs that the utility runs.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "app/entry.h"
#include "app/fleet/device_run.h"
#include "app/fleet/fleet.h"
#include "app/outcome.h"
#include "app/posix/command_line.h"
#include "platform/posix/privileges.h"
#include "platform/process.h"
#include "platform/terminal/terminal_renderer.h"
#include "platform/trace.h"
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
    // A symbolic link at the path is not followed: planted there, it would let the program (often
    // run as root) truncate the file it points to. An existing file is made private before it is
    // emptied and written.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0 && errno == ELOOP) {
        std::fprintf(stderr,
                     "zebupgrade: cannot open the trace file %s: it is a symbolic link, which is "
                     "not followed\n",
                     path.c_str());
        return false;
    }
    const bool ready = fd >= 0 && ::fchmod(fd, 0600) == 0 && ::ftruncate(fd, 0) == 0;
    std::FILE* file = ready ? ::fdopen(fd, "w") : nullptr;
    if (file == nullptr) {
        std::fprintf(stderr, "zebupgrade: cannot open the trace file %s: %s\n", path.c_str(),
                     std::strerror(errno));
        if (fd >= 0) {
            ::close(fd);
        }
        return false;
    }
    StartTraceFile(file);
    return true;
}

// At the process end, once the terminal is restored: one line on standard error that says how
// the upgrade ended, and the exit status that tells it. A signal keeps its 128 + N.
int ReportOutcome(int code) {
    std::string signal;
    if (code > posix::kExitSignalBase) {
        const char* name = ::sigabbrev_np(code - posix::kExitSignalBase);
        signal = name != nullptr ? std::string("SIG") + name
                                 : "signal " + std::to_string(code - posix::kExitSignalBase);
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
        return fleet::RunFleet(argc, argv, {&fleet::RunDeviceChild, &MayServeFirmware, &OpenTrace});
    }
    posix::CommandLine command = posix::ParseCommandLine(argc, argv);
    switch (command.action) {
        case posix::CommandAction::Help:
            posix::WriteHelp(stdout);
            fleet::WriteFleetHelp(stdout);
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
