// Threads of the simulator that nobody waits for.
#pragma once

#include <functional>

namespace zebdevice {

// Runs `body` on a thread created detached, so that there is no moment at which the thread has
// ended but is still joinable (the process may end at any time, on a signal). False when the
// thread could not be started.
bool StartDetachedThread(std::function<void()> body);

}  // namespace zebdevice
