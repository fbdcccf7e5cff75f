// The common error box.
#include "ui/failure_box.h"

#include "platform/dialogs.h"

int ShowFailure(const char* message, const char* caption) {
    // Only a null caption falls back to kFailureCaption; any other string, even an empty one, is
    // used as given.
    return platform::ShowMessageBox(nullptr, message,
                                    caption != nullptr ? caption : kFailureCaption,
                                    platform::kMessageBoxOk | platform::kMessageBoxTaskModal);
}
