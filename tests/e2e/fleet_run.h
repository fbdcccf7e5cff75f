// Runs the unattended run for many devices from its entry in a child process of the test, with
// the test clock (kE2eTimeScale) and 127.0.0.1 as this computer's only address (unless told
// others), which the forked device runs inherit; in a session of its own, without a controlling
// terminal; its standard output and error caught, with a time limit.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "tests/support/program_run.h"

// A signal sent to the run once its standard error holds `text`; `before`, when given, is
// called with the run's process number just before.
struct SignalAt {
    std::string text;
    int signal;
    std::function<void(pid_t)> before = nullptr;
};

// `args` without the program name. `options.input` is standard input; `options.environment`
// entries are set in the child. `signals` are sent in order, each once its text has shown.
// `localAddresses` (host order) are this computer's addresses for the run.
testsupport::ProgramResult RunFleetCommand(const std::vector<std::string>& args,
                                           const testsupport::ProgramOptions& options,
                                           const std::vector<SignalAt>& signals = {},
                                           const std::vector<std::uint32_t>& localAddresses = {
                                               0x7f000001});

// Options with standard input from /dev/null and the time limit `timeoutMs`.
testsupport::ProgramOptions WithTimeout(int timeoutMs);

// The lines of `text` that start with `prefix`.
std::vector<std::string> LinesStartingWith(const std::string& text, const std::string& prefix);
