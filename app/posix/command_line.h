// The Linux program's command line: --help, --version and --trace FILE; no argument runs the
// upgrade.
#pragma once

#include <cstdio>
#include <string>

namespace posix {

// The exit statuses of the Linux program; a signal ends it with 128 + the signal's number.
inline constexpr int kExitUpgraded = 0;     // the device reported the new version
inline constexpr int kExitNotUpgraded = 1;  // every other ending
inline constexpr int kExitUsage = 2;        // the command line was wrong
inline constexpr int kExitSignalBase = 128;

enum class CommandAction { Run, Help, Version, UsageError };

struct CommandLine {
    CommandAction action = CommandAction::Run;
    std::string traceFile;  // --trace FILE; empty when not given
    std::string error;      // what was wrong, for UsageError
};

// Reads the arguments after the program name. --help and --version end the reading; anything
// not understood is a usage error.
CommandLine ParseCommandLine(int argc, const char* const* argv);

// Written to standard error, after the error, on a usage error.
inline constexpr const char* kUsageLine = "usage: zebupgrade [--trace FILE] | --help | --version\n";

// What the program does, its keys, the privileges it needs, the environment it reads and its
// exit statuses. Reads the firmware it carries from the embedded images.
void WriteHelp(std::FILE* out);
// The program's version and the firmware images it carries.
void WriteVersion(std::FILE* out);

}  // namespace posix
