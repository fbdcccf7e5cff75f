// The Linux program's command line and the texts it prints for --help and --version.
#include "app/posix/command_line.h"

#include <cstring>

#include "app/firmware.h"
#include "platform/posix/privileges.h"
#include "platform/trace.h"
#include "state/upgrade_state.h"
#include "tftp/tftp_listener.h"

namespace posix {
namespace {

// Matched both as a separate argument and in the "--trace=FILE" form.
constexpr const char* kTraceOption = "--trace";

CommandLine UsageError(std::string error) {
    CommandLine line;
    line.action = CommandAction::UsageError;
    line.error = std::move(error);
    return line;
}

// The embedded images and the product they are for, as the upgrade itself reads them.
const UpgradeState& LoadedImages() {
    // Loads the images before identifying the product, in the same order StartUp uses. Both --help
    // and --version therefore read the same state the upgrade itself reads.
    LoadFirmwareImages();
    IdentifyProduct();
    return gUpgradeState;
}

bool TwoStage(const UpgradeState& s) {
    // A non-empty Transition image makes the build two-stage.
    return s.transitionImage.size > 0;
}

}  // namespace

// --help and --version end the parse at once, and the arguments after them are never read. For
// example, "--bogus --help" is a usage error, but "--help --bogus" shows help. Given more than
// once, the last --trace wins.
CommandLine ParseCommandLine(int argc, const char* const* argv) {
    CommandLine line;
    const std::size_t traceLength = std::strlen(kTraceOption);
    for (int i = 1; i < argc; ++i) {
        const char* arg = argv[i];
        if (std::strcmp(arg, "--help") == 0) {
            line.action = CommandAction::Help;
            return line;
        }
        if (std::strcmp(arg, "--version") == 0) {
            line.action = CommandAction::Version;
            return line;
        }
        if (std::strcmp(arg, kTraceOption) == 0) {
            // The separate form takes the next argument whatever it is. For example, "--trace
            // --help" names a trace file called "--help".
            if (i + 1 == argc) {
                return UsageError("--trace needs a file name");
            }
            // The pre-increment skips the file name, so the loop does not read it as an option.
            line.traceFile = argv[++i];
        } else if (std::strncmp(arg, kTraceOption, traceLength) == 0 && arg[traceLength] == '=') {
            line.traceFile = arg + traceLength + 1;
        } else {
            return UsageError(std::string("unknown argument '") + arg + "'");
        }
        // Catches both "--trace=" and an empty separate argument such as "--trace ''".
        if (line.traceFile.empty()) {
            return UsageError("--trace needs a file name");
        }
    }
    return line;
}

void WriteHelp(std::FILE* out) {
    const UpgradeState& s = LoadedImages();
    // The listener tries kTftpPortTries ports upward from the first one. For example, with three
    // tries from port P, the last port is P+2.
    const unsigned lastPort = kTftpFirstPort + kTftpPortTries - 1;
    std::fprintf(out,
                 "Usage: zebupgrade [--trace FILE]\n"
                 "       zebupgrade [--check] [options] DEVICE...  (many devices: see below)\n"
                 "       zebupgrade --help | --version\n"
                 "\n"
                 "Installs the firmware it carries, version %s for the %s, on a ZEB device\n"
                 "on this computer's LAN.",
                 s.targetImage.header.Version(), s.profile.displayName);
    // The Transition version is mentioned only for a two-stage build.
    if (TwoStage(s)) {
        std::fprintf(out, "\nThe device first installs the Transition firmware %s.",
                     s.transitionImage.header.Version());
    }
    // The arguments must follow the order of the conversions. The trace variable is passed twice:
    // once for the Options text and once, padded to ten columns by %-10s, for the Environment
    // text.
    std::fprintf(
        out,
        "\n\nIt asks for the device's IPv4 address and which of this computer's addresses to\n"
        "use, reads the device's status page over HTTP (asking for the administrator password\n"
        "when the device wants one), and once you confirm, serves the image from its own TFTP\n"
        "server, waits about 30 seconds while the device writes it, and checks the version the\n"
        "device then reports. Its dialogs are drawn in this terminal, which it restores when it\n"
        "ends; then one line on standard error says how the upgrade ended.\n"
        "\n"
        "Options:\n"
        "  --trace FILE   write the diagnostic trace to FILE (rather than %s)\n"
        "  --help         show this text\n"
        "  --version      show the program's version and the firmware it carries\n"
        "\n"
        "Keys:\n"
        "  Tab, Shift-Tab     the next or the previous control\n"
        "  Arrows             move among buttons; Up and Down choose in a list\n"
        "  F4, Alt-Down       drop a list down\n"
        "  Enter              the focused button, or else the dialog's default button\n"
        "  Space              the focused button\n"
        "  Escape             Cancel, in the dialogs that ask something\n"
        "  Ctrl-C             the close box of the top dialog: Cancel. The connecting, waiting\n"
        "                     and uploading dialogs take no dialog keys: Ctrl-C, or Space on\n"
        "                     their Cancel button, cancels them\n"
        "  Mouse              a click on a button, a field or the list\n"
        "\n"
        "Privileges:\n"
        "  The TFTP server binds UDP port %u (or the next free one up to %u), which needs root\n"
        "  or the CAP_NET_BIND_SERVICE capability. To let every user run it, as root:\n"
        "    setcap cap_net_bind_service=+ep %s\n"
        "  The device fetches the image from those UDP ports; a firewall must let it in.\n"
        "\n"
        "Environment:\n"
        "  %-10s a file to write the diagnostic trace to, each line with the milliseconds\n"
        "             since start and the thread; the password is never written\n"
        "  TERM       the terminal type the dialogs are drawn for; an unknown type falls\n"
        "             back to a basic one; one without cursor addressing (dumb) cannot\n"
        "             show them\n"
        "  NO_COLOR   when set, the dialogs are drawn without colour\n"
        "\n"
        "Exit status:\n"
        "  %d      the device reported the new version\n"
        "  %d      the upgrade failed, was cancelled, or could not start\n"
        "  %d      the command line was wrong\n"
        "  %d+N  ended by signal N (the terminal is restored)\n",
        kTraceEnvironmentVariable, unsigned{kTftpFirstPort}, lastPort, ProgramPath().c_str(),
        kTraceEnvironmentVariable, kExitUpgraded, kExitNotUpgraded, kExitUsage, kExitSignalBase);
}

void WriteVersion(std::FILE* out) {
    const UpgradeState& s = LoadedImages();
    std::fprintf(out, "zebupgrade %s\n", ZEB_VERSION);
    std::fprintf(out, "Target firmware: %s, version %s (%u bytes)\n", s.profile.displayName,
                 s.targetImage.header.Version(), static_cast<unsigned>(s.targetImage.size));
    if (TwoStage(s)) {
        std::fprintf(out, "Transition firmware: version %s (%u bytes)\n",
                     s.transitionImage.header.Version(),
                     static_cast<unsigned>(s.transitionImage.size));
    }
}

}  // namespace posix
