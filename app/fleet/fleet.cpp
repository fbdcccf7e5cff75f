// The unattended run's entry: the command line, the devices, the consent, the password, the
// privilege and the trace file, all settled before any device is contacted; then the run.
#include "app/fleet/fleet.h"

#include <algorithm>
#include <cstdlib>

#include "app/fleet/options.h"
#include "app/fleet/plan.h"
#include "app/fleet/report.h"
#include "app/fleet/run.h"
#include "app/upgrade_sequence.h"
#include "platform/pipe.h"
#include "platform/trace.h"

namespace fleet {
namespace {

// Exit status for a run that stops before any device is contacted: the firmware cannot be served
// or the trace file cannot be prepared.
constexpr int kExitFailed = 1;

// Open files of the run besides the two pipe ends of each device's process: the standard
// streams, the interrupts' pipe, a terminal for the prompt, with room to spare. A probe takes a
// job's place, and one socket.
constexpr int kOtherOpenFiles = 32;

// Room among the open files for --jobs devices at once, raised to it where it may be; where it
// may not, fewer devices run at once, and the program says so.
void FitJobsToOpenFiles(Options* options) {
    // Each device's process takes two open files, its pipe ends, so the need is 2 × jobs +
    // kOtherOpenFiles: --jobs 1000 needs 2032. room.children is how many devices fit, and
    // room.hardLimit is the limit the message reports.
    const platform::ChildRoom room = platform::MakeRoomForChildren(options->jobs, kOtherOpenFiles);
    // When the limit already fits every job, nothing is printed and --jobs stays as given.
    if (room.children >= options->jobs) {
        return;
    }
    // At least one device always runs at once, even when the limit leaves no room, so the run
    // never gets zero jobs.
    const int jobs = std::max(1, room.children);
    // The notice goes to standard error, so standard output carries only the report lines.
    std::fprintf(stderr,
                 "zebupgrade: --jobs %d needs %d open files, and this process may have at most "
                 "%lld (ulimit -Hn): at most %d devices run at once\n",
                 options->jobs, 2 * options->jobs + kOtherOpenFiles, room.hardLimit, jobs);
    // The lowered count replaces --jobs for the whole run; RunDevices sees only this value.
    options->jobs = jobs;
}

// Prints the error and then the usage line, passed as a %s argument so its text is never read as a
// format. Returns kExitUsage so a caller can return it directly as the process's status.
int UsageError(const std::string& error) {
    std::fprintf(stderr, "zebupgrade: %s\n%s", error.c_str(), kFleetUsageLine);
    return kExitUsage;
}

// The trace file named by --trace or else by the environment, made empty and private once by
// the program's own rule; each device's run appends its lines.
bool PrepareTrace(const Options& options, const Entry& entry, RunPlan* plan) {
    // --trace wins; the environment variable is read only when the option is empty.
    std::string path = options.traceFile;
    if (path.empty()) {
        const char* fromEnvironment = std::getenv(kTraceEnvironmentVariable);
        path = fromEnvironment != nullptr ? fromEnvironment : "";
    }
    // With neither set there is no trace: tracePath stays empty, and each device's process opens
    // nothing.
    if (path.empty()) {
        return true;
    }
    // The devices' processes append to this path. entry.openTrace prepares it once here, and its
    // false stops the run before any device is contacted.
    plan->tracePath = path;
    return entry.openTrace(path);
}

// The warning as its dialog shows it, with the line ends of this system.
void WriteWarning(std::FILE* out) {
    // Works on a copy of the warning. Each search starts again from the front, so every "\r\n"
    // becomes "\n": "a\r\nb\r\nc" prints as "a\nb\nc".
    std::string text = kWarningText;
    for (std::size_t at; (at = text.find("\r\n")) != std::string::npos;) {
        text.replace(at, 2, "\n");
    }
    // The text gets one more line end, so the line that follows in RunFleet starts on its own
    // line.
    std::fprintf(out, "%s\n", text.c_str());
}

}  // namespace

// The steps run in a fixed order: options, help or version, devices and password, consent,
// firmware serving, trace, open-file room, then the devices. Every early return comes before any
// device is contacted, so a refused command line leaves all devices untouched.
int RunFleet(int argc, const char* const* argv, const Entry& entry) {
    RunPlan plan;
    std::string error;
    // A command line that does not parse returns status 2 with the usage line.
    if (!ParseOptions(argc, argv, &plan.options, &error)) {
        return UsageError(error);
    }
    // Help is checked first, so when both --help and --version are given only the help is written;
    // both exit 0.
    if (plan.options.help) {
        entry.writeHelp(stdout);
        return 0;
    }
    if (plan.options.version) {
        entry.writeVersion(stdout);
        return 0;
    }
    // Standard output's file goes to CollectTargets, and the plan keeps it for the run's report
    // lines.
    plan.output = platform::FileOfStream(platform::StandardOutput());
    // Because of the short-circuit, the password is read only after the devices are collected. A
    // failure of either returns status 2, as a refused password file does in the help text.
    if (!CollectTargets(plan.options, plan.output, &plan.targets, &error) ||
        !ReadPassword(&plan, &error)) {
        return UsageError(error);
    }
    if (plan.targets.empty()) {
        // Only reports were given, and every device in them is done: so is this run.
        std::fprintf(stderr,
                     "zebupgrade: nothing to run again: every device of the reports given is "
                     "upgraded, current or no-device\n");
        // Status 0 here matches the help text's "--retry found nothing left to do".
        return 0;
    }
    // Only an upgrade needs consent and the right to serve firmware; a --check run skips both, as
    // the help text says.
    if (plan.options.mode == Mode::Upgrade) {
        // Without --yes the warning and the refusal go to standard error, no device is contacted,
        // and the status is 2.
        if (!plan.options.yes) {
            WriteWarning(stderr);
            std::fprintf(stderr,
                         "zebupgrade: nothing was sent to any device. To consent to the warning "
                         "above and upgrade, add --yes (or use --check to change nothing)\n");
            return kExitUsage;
        }
        // When the firmware cannot be served the run ends with status 1; any message about it is
        // written by the entry's own function.
        if (!entry.mayServeFirmware()) {
            return kExitFailed;
        }
    }
    // The trace is prepared only after the consent and the firmware checks, so a refused upgrade
    // never creates the trace file.
    if (!PrepareTrace(plan.options, entry, &plan)) {
        return kExitFailed;
    }
    // The plan carries the entry's child function on to RunDevices.
    plan.child = entry.child;
    // Fitting the jobs comes last, so its notice is printed only for a run that really starts.
    FitJobsToOpenFiles(&plan.options);
    return RunDevices(plan);
}

// The help text is a printf format with one %s, filled with kPasswordVariable in the
// --password-file entry, so any literal percent sign added to it would have to be written as %%.
void WriteFleetHelp(std::FILE* out) {
    std::fprintf(
        out,
        "\n"
        "Many devices, unattended:\n"
        "  zebupgrade [options] DEVICE...          upgrade the listed devices\n"
        "  zebupgrade --check [options] DEVICE...  inventory only: identity, version and what\n"
        "                                          an upgrade would do; only status pages are\n"
        "                                          requested\n"
        "\n"
        "  Each device runs the same upgrade as the dialogs above, answered from these\n"
        "  options, in a process of its own, and its version is read back afterwards; a\n"
        "  status page without a software version is failed and sent nothing more unless\n"
        "  --force. DEVICE is an IPv4 address (10.1.0.5), a range of the last octet\n"
        "  (10.1.0.10-40) or a CIDR block (10.1.0.0/24, at most 4096 addresses; a block's\n"
        "  network and broadcast addresses are left out). Duplicates are removed; devices\n"
        "  start in the order given. An address of a range or block that does not accept a\n"
        "  connection to port 80 within 2 s is reported no-device (not a failure); a single\n"
        "  address is a device that must answer.\n"
        "\n"
        "  --devices FILE      more devices, one per line (# comments, blank lines); - reads\n"
        "                      standard input; may be repeated\n"
        "  --retry REPORT      run again the devices an earlier run left to do: those of its\n"
        "                      --json report (standard output) that are not upgraded, current\n"
        "                      or no-device (a --check report's would-upgrade devices are run\n"
        "                      again too); a device on several lines counts by its last. A\n"
        "                      device not started of which nothing was read is probed first,\n"
        "                      as an address of a range is. A line not from such a report is\n"
        "                      refused (exit status 2, no device contacted). - reads standard\n"
        "                      input; may be repeated, and given with devices\n"
        "  --yes               consent to the warning; without it an upgrade prints the\n"
        "                      warning and exits with status 2, contacting no device\n"
        "  --check             inventory only; needs neither --yes nor privileges\n"
        "  --user NAME         the user name for devices that ask for a password (admin)\n"
        "  --password-file FILE  the password is the file's first line; else the\n"
        "                      environment's %s; else it is asked once on the\n"
        "                      controlling terminal (/dev/tty), without echo, when the first\n"
        "                      device asks. It is never an option value and never written to\n"
        "                      the report, the trace or the screen. A password file that is\n"
        "                      empty, has an empty first line, is a directory or cannot be\n"
        "                      read, and a user name or password over 126 characters (the most\n"
        "                      a device is sent, never cut) are refused before any device is\n"
        "                      contacted: exit status 2\n"
        "  --jobs N            devices at once, 1 to 1000 (8); at most 100 of them hold a UDP\n"
        "                      port (69 to 168) at once, from the upgrade command to the end\n"
        "                      of the transfer; the others wait for one (waiting for a TFTP\n"
        "                      port)\n"
        "  --canary N          the first N devices first; the rest only if all N are upgraded\n"
        "                      or current\n"
        "  --max-failures N    no device starts after N devices failed or were left\n"
        "                      unverified\n"
        "  --local-address A   serve every device from A (default: the address this computer\n"
        "                      routes to each device through)\n"
        "  --force             upgrade devices that already report the target version (else\n"
        "                      such a device is current and only its status page is read)\n"
        "  --fetch-timeout S   a device that has not asked for the image S seconds after the\n"
        "                      upgrade command fails: \"Firmware not fetched\" (120)\n"
        "  --timeout S         a status request or upgrade command without an answer in S\n"
        "                      seconds fails the device with \"No Response From ZEB\" (120)\n"
        "  --connect-timeout S  a device that does not accept a request's connection within S\n"
        "                      seconds (nothing answers, nothing refuses) is not waited for any\n"
        "                      longer: \"No Response From ZEB\" at once before the upgrade (5)\n"
        "  --json              report lines as JSON objects (what --retry reads)\n"
        "  --no-progress       a line per step on standard error, also on a terminal\n"
        "  --trace FILE        the trace of every device, each line naming its device\n"
        "  --                  everything after it is a DEVICE\n"
        "\n"
        "  Standard output: one line per device as it ends: address, status, versions, product\n"
        "  and serial, seconds, and the failure with its cause. With --json, an object with\n"
        "  exactly the keys device, local, status, product, serial, mac, hardware, before,\n"
        "  after (the version read after flashing, matching or not), verified (false for\n"
        "  handsets, whose version is not compared), error, cause and seconds (empty strings\n"
        "  where unknown); device texts in either form are made safe for a terminal. error is\n"
        "  the failure the dialogs would show, or \"Password refused\", \"No password given\",\n"
        "  \"Firmware not fetched\" or \"No software version\"; \"Upgrade Failed: User Abort\"\n"
        "  only for a device cancelled by Ctrl-C.\n"
        "  Status: upgraded, current, failed, unverified (sent the whole image, but its version\n"
        "  could not be read from its own status page: no local port was free, another device\n"
        "  answered in its place, or it was cancelled while it flashed or restarted; --check\n"
        "  reads it), cancelled, not-started (interrupted, the canary or --max-failures came\n"
        "  first, or no local port from 23456 to 23556 was free before the upgrade command:\n"
        "  wait a minute, or lower --jobs), no-device; with --check: would-upgrade, current,\n"
        "  password-refused, no-device, failed.\n"
        "  Standard error: on a terminal that can move the cursor, one live row per running\n"
        "  device (a wait for the fetch with its seconds and limit: waiting for the fetch\n"
        "  45/120 s; the rows that do not fit counted by what they do) and a totals row, redrawn\n"
        "  in place (the report lines above them stay in the terminal's scrollback); otherwise\n"
        "  (TERM=dumb, --no-progress, not a terminal) one line per step of each device. Then\n"
        "  the recap: the counts per status and the total time; with --check the versions and\n"
        "  products found, the most frequent first; the devices that need attention (the first\n"
        "  10), and the command that runs them again: with --retry when the --json report went\n"
        "  to a file (its output to the next name, run1.json then run2.json), else naming them;\n"
        "  a --check run's command upgrades them.\n"
        "  Ctrl-C (or SIGTERM): no new device starts, devices not yet told to fetch are left\n"
        "  untouched (not-started), devices told to fetch that have not asked for the image\n"
        "  are stopped (cancelled: nothing serves them any more, so they keep their firmware),\n"
        "  those fetching or flashing run to their end; a second Ctrl-C cancels those\n"
        "  (cancelled; unverified once the whole image was sent). Should the program itself be\n"
        "  killed, each device's process ends at once and writes its last line, what the device\n"
        "  is left with, to standard error and the trace: the devices' processes never outlive\n"
        "  the program.\n"
        "\n"
        "  Exit status:\n"
        "  0      every device upgraded or current (with --check: every device answered);\n"
        "         no-device addresses of ranges and blocks aside; or --retry found nothing\n"
        "         left to do\n"
        "  1      a device failed, was left unverified, was cancelled or was not started\n"
        "  2      the command line was wrong (a report line --retry cannot read, a password\n"
        "         file refused), an upgrade without --yes, or a password longer than a device\n"
        "         can be sent\n"
        "  128+N  interrupted by signal N (after every device's line)\n",
        kPasswordVariable);
}

}  // namespace fleet
