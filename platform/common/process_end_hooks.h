// The process end hooks, shared by the POSIX and the Win32 EndProcess.
#pragma once

namespace platform {

// Runs the registered process end hooks, most recent first, for the first thread that ends the
// process. False for any later caller, which must then wait for the first to end the process.
bool RunProcessEndHooksOnce();

}  // namespace platform
