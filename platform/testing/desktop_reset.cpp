// The test seam that resets the virtual desktop between tests.
#include "platform/desktop/state.h"
#include "platform/testing/test_seams.h"

namespace platform::desktop {

void ResetForTest() {
    state::Edit edit;
    state::D().windows.clear();
    state::D().queues.clear();
    state::D().classes.clear();
    state::D().observer = nullptr;
    state::D().active = nullptr;
    edit.MarkChanged();
}

}  // namespace platform::desktop
