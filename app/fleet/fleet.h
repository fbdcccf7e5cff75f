// The Linux program's unattended run for many devices: `zebupgrade [--check] [options]
// DEVICE...`. The program's entry hands over to it when the command line asks for it.
#pragma once

#include <cstdio>
#include <string>

#include "platform/child_process.h"

namespace fleet {

// What the program gives the unattended run: its own pieces, which the run does not repeat.
struct Entry {
    platform::ChildRole child = nullptr;   // fleet::RunDeviceChild in the program
    bool (*mayServeFirmware)() = nullptr;  // the privilege check, with its message
    // Opens the trace file at a path, empty and private (a symbolic link is refused), with a
    // message when it cannot: the program's own. Each device's run then appends to it.
    bool (*openTrace)(const std::string& path) = nullptr;
    // The program's --help (WriteFleetHelp included) and --version.
    void (*writeHelp)(std::FILE* out) = nullptr;
    void (*writeVersion)(std::FILE* out) = nullptr;
};

// Reads the command line and runs: the exit status (0, 1, 2, or 128 + N for signal N).
int RunFleet(int argc, const char* const* argv, const Entry& entry);

// The options, exit statuses and JSON keys of the unattended run, for --help.
void WriteFleetHelp(std::FILE* out);

}  // namespace fleet
