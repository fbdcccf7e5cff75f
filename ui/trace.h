// Where the trace points go: nowhere unless the program is given a trace file when it starts.
#pragma once

#include <cstdio>

// The environment variable that names the trace file, in both builds.
inline constexpr const char* kTraceEnvironmentVariable = "ZEB_TRACE";

// Sends every trace point from now on to `file`, one line each, or one line per line of a
// multi-line text. Each line begins with the milliseconds since this call and the number of the
// thread that traced it; every line goes out by the rule of platform/safe_text.h (control
// characters as visible replacements), and addresses traced in hexadecimal are followed by
// their dotted form. Null turns tracing off. Call it before any other
// thread starts tracing; the file stays open until the process ends.
void StartTraceFile(std::FILE* file);
// Begins every trace line with `prefix` (a device's address, when many devices trace to one
// file). Call it before StartTraceFile.
void SetTraceLinePrefix(const char* prefix);
