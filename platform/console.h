// The terminal, as the many-devices mode uses it: whether a stream is one, its size, and a line
// typed without echo on the controlling terminal.
#pragma once

#include "platform/pipe.h"

namespace platform {

bool IsTerminal(PipeHandle stream);
// The columns and rows of the terminal that `stream` is; false when it is none.
bool TerminalSize(PipeHandle stream, int* columns, int* rows);

// Opens the controlling terminal (/dev/tty), whatever the standard streams are (a prompt then
// works with standard error sent to a log, or standard input read for a list): from now on what
// is typed on it is not echoed and comes a line at a time (ReadPipe after WaitFor::Readable);
// the prompt is written to it with WritePipe. kNoPipe when the process has no controlling
// terminal. EndHiddenInput puts the terminal's modes back as they were and closes it.
PipeHandle BeginHiddenInput();
void EndHiddenInput(PipeHandle* terminal);

}  // namespace platform
