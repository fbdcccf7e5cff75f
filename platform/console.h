// The terminal behind the program's standard streams, as the many-devices mode uses it: whether
// a stream is one, its size, and a line typed without echo.
#pragma once

#include "platform/pipe.h"

namespace platform {

bool IsTerminal(PipeHandle stream);
// The columns and rows of the terminal that `stream` is; false when it is none.
bool TerminalSize(PipeHandle stream, int* columns, int* rows);

// From now on what is typed on the terminal at standard input is not echoed and comes a line at
// a time (ReadPipe on StandardInput, after WaitFor::Readable); false when standard input is no
// terminal. EndHiddenInput puts the terminal back as it was.
bool BeginHiddenInput();
void EndHiddenInput();

}  // namespace platform
