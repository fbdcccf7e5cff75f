// Ending the process on POSIX: _exit, which runs no static destructor while other threads are
// still working.
#include <unistd.h>

#include "platform/os.h"

namespace platform::os {

void ExitNow(int code) {
    ::_exit(code);
}

void WaitForever() {
    for (;;) {
        ::pause();
    }
}

}  // namespace platform::os
