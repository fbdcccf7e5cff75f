// Cancel in the progress dialogs (connecting, waiting, uploading): the dialog goes at once, and
// the thread that pumps it learns of it after the message, so that the loop it runs can stop and
// hand "User Abort" up as its result. Each thread creates and pumps its own dialogs, so the note
// is the thread's own.
#pragma once

#include <cstdint>

#include "platform/dialogs.h"

// Notes that the user cancelled a dialog this thread pumps.
void NoteCancel();
// True once after NoteCancel on this thread; clears the note.
bool TakeCancel();

// Handler of the modeless dialogs 114 and 110: Cancel destroys the dialog and notes the cancel.
std::intptr_t CancelOnlyDialogProc(platform::Hwnd dialog, std::uint32_t message,
                                   std::uintptr_t wParam, std::intptr_t lParam);
