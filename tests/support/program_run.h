// Runs a program to its end for a test, with its standard input from a file, its standard
// output and error caught, and a time limit.
#pragma once

#include <string>
#include <vector>

namespace testsupport {

struct ProgramResult {
    int status = -1;        // exit status; 128 + signal when a signal ended it; -1 not run
    bool timedOut = false;  // still running at the limit, then killed
    int elapsedMs = 0;      // from the start to its end (or to the limit)
    std::string out;        // standard output
    std::string err;        // standard error
};

struct ProgramOptions {
    std::string input = "/dev/null";  // standard input
    bool outputToInput = false;       // standard output to `input` too (a terminal), not caught
    std::vector<std::string> environment;  // "NAME=value" entries added to the test's own
    int timeoutMs = 10000;
};

ProgramResult RunProgram(const std::vector<std::string>& argv, const ProgramOptions& options = {});

// argv run as the user `nobody` with no capability but those listed (names as setpriv takes
// them, "net_bind_service"). Needs root.
std::vector<std::string> AsNobody(const std::vector<std::string>& argv,
                                  const std::vector<std::string>& capabilities = {});

}  // namespace testsupport
