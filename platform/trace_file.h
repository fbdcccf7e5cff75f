// The trace file, opened by the program's one rule: never through a symbolic link (planted at the
// path, it would let the program, often run as root, write to the file it points to), readable by
// its owner alone (it holds the device's pages and the Digest exchanges).
#pragma once

#include <cstdio>
#include <string>

namespace platform {

// Opens the file at `path` for the trace: emptied first, or, when `append` (the many-devices
// mode's device processes sharing one file), written at its end. Null with the reason in *why
// ("it is a symbolic link, which is not followed", or the system's words).
std::FILE* OpenTraceFile(const std::string& path, bool append, std::string* why);

}  // namespace platform
