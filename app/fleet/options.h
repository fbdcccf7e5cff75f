// The command line of an unattended run for many devices.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/fleet/protocol.h"

namespace fleet {

struct Options {
    Mode mode = Mode::Upgrade;       // --check: Mode::Check
    bool yes = false;                // --yes: consent to the warning
    std::string user = "admin";      // --user
    std::string passwordFile;        // --password-file; empty when not given
    int jobs = 8;                    // --jobs, 1..kMostJobs
    int canary = 0;                  // --canary; 0: none
    int maxFailures = 0;             // --max-failures; 0: no limit
    std::uint32_t localAddress = 0;  // --local-address (host order); 0: routed
    bool force = false;              // --force
    int fetchTimeoutSeconds = 120;   // --fetch-timeout
    int timeoutSeconds = 120;        // --timeout
    int connectTimeoutSeconds = 5;   // --connect-timeout
    bool json = false;               // --json
    bool noProgress = false;         // --no-progress: a line per step, also on a terminal
    std::string traceFile;           // --trace
    // DEVICE arguments, --devices FILE and --retry REPORT ("-": standard input), in the order
    // given.
    struct Source {
        bool list;  // --devices
        std::string text;
        bool report = false;  // --retry
    };
    std::vector<Source> sources;
    // The program as it was run (argv[0]) and the options other than the devices' sources, each
    // as its name and value (none for a flag), in the order given: what a command that runs
    // the same way again repeats.
    std::string program = "zebupgrade";
    struct Setting {
        std::string name;
        std::optional<std::string> value;
    };
    std::vector<Setting> settings;
    bool help = false;     // --help: the rest is not read
    bool version = false;  // --version: the rest is not read
};

// Devices at once; at most 100 of them hold a TFTP port (69 to 168) at once.
inline constexpr int kMostJobs = 1000;
inline constexpr int kMostSeconds = 86400;

// Whether the arguments ask for the unattended run: a DEVICE or an option of its own. The
// interactive program's --trace FILE, --help and --version, and options nobody knows, leave the
// command line to the interactive program.
bool WantsFleet(int argc, const char* const* argv);

// Reads the arguments after the program name. False with the reason in *error; the reason never
// repeats an option's value, so that a secret typed by mistake is not echoed.
bool ParseOptions(int argc, const char* const* argv, Options* options, std::string* error);

inline constexpr const char* kFleetUsageLine =
    "usage: zebupgrade [--check] [options] DEVICE... (see zebupgrade --help)\n";

}  // namespace fleet
