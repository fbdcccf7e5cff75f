// Pipes and the program's standard streams as byte streams: written whole, read as bytes come.
// POSIX implements it (a handle is a file descriptor); so would a Windows implementation of the
// many-devices mode (a handle is a HANDLE).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

using PipeHandle = std::intptr_t;
inline constexpr PipeHandle kNoPipe = -1;

// The program's standard streams.
PipeHandle StandardInput();
PipeHandle StandardOutput();
PipeHandle StandardError();

// Writes all of `bytes`, waiting while the pipe is full. False when the reader has gone (never a
// signal that ends the process).
bool WritePipe(PipeHandle pipe, std::string_view bytes);
// Bytes read (> 0); 0 at the end (the writer has gone, or the pipe failed); -1 when a pipe that
// does not wait has nothing now.
int ReadPipe(PipeHandle pipe, char* buffer, int capacity);
// Closes the pipe and sets it to kNoPipe; nothing when it is kNoPipe already.
void ClosePipe(PipeHandle* pipe);

// The regular file a stream writes to (standard output sent to a file): its path as the system
// names it, and whether each write is appended (>>). None for a terminal, a pipe, or a file that
// has no name any more.
struct StreamFile {
    std::string path;
    bool appends = false;
};
std::optional<StreamFile> FileOfStream(PipeHandle stream);

}  // namespace platform
