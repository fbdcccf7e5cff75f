// Ending the process on Windows: ExitProcess, which stops every other thread wherever it is.
#include <windows.h>

#include "platform/os.h"

namespace platform::os {

void ExitNow(int code) {
    ::ExitProcess(static_cast<UINT>(code));
}

void WaitForever() {
    for (;;) {
        ::Sleep(INFINITE);
    }
}

}  // namespace platform::os
