// The Windows program: the utility's entry with the executable's module instance.
#include <windows.h>

#include <cstdio>
#include <cstdlib>

#include "app/entry.h"
#include "platform/process.h"
#include "platform/trace.h"

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int) {
    // The trace goes to the file the environment names, if any; a file that cannot be opened
    // leaves the trace off, as in every other run.
    const char* tracePath = std::getenv(kTraceEnvironmentVariable);
    if (tracePath != nullptr && *tracePath != '\0') {
        StartTraceFile(std::fopen(tracePath, "w"));
    }
    ZebEntry(instance);
    platform::EndProcess(0);
}
