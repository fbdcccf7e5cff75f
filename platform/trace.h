// The diagnostic trace: the trace points of every part, and where they go (nowhere unless the
// program is given a trace file when it starts).
#pragma once

#include <cstdint>
#include <cstdio>
#include <initializer_list>

// The environment variable that names the trace file, in both builds.
inline constexpr const char* kTraceEnvironmentVariable = "ZEB_TRACE";

// Sends every trace point from now on to `file`, one line each, or one line per line of a
// multi-line text. Each line begins with the milliseconds since this call and the number of the
// thread that traced it; every line goes out by the rule of platform/safe_text.h (control
// characters as visible replacements), and addresses traced in hexadecimal are followed by
// their dotted form. Null turns tracing off. Call it before any other thread starts tracing; the
// file stays open until the process ends.
void StartTraceFile(std::FILE* file);
// Begins every trace line with `prefix` (a device's address, when many devices trace to one
// file). Call it before StartTraceFile.
void SetTraceLinePrefix(const char* prefix);

// The diagnostic trace sink: printf-style; does nothing unless a trace file was given at start.
void Trace(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Trace, with the dotted form of each address (host order) after the text, for the trace points
// that show addresses in hexadecimal.
void TraceWithAddresses(std::initializer_list<std::uint32_t> hostOrderAddresses, const char* format,
                        ...) __attribute__((format(printf, 2, 3)));
// Traces a text as it stands, not as a format.
void TraceText(const char* text, int length);
