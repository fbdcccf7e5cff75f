// The trace file's one rule on POSIX: O_NOFOLLOW, and mode 0600 made sure of before it is emptied.
#include "platform/trace_file.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

namespace platform {

std::FILE* OpenTraceFile(const std::string& path, bool append, std::string* why) {
    const int flags = O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC | (append ? O_APPEND : 0);
    int fd = ::open(path.c_str(), flags, 0600);
    if (fd < 0 && errno == ELOOP) {
        *why = "it is a symbolic link, which is not followed";
        return nullptr;
    }
    // An existing file is made private before it is emptied and written; one appended to was
    // made so by the run that created it.
    const bool ready = fd >= 0 && (append || (::fchmod(fd, 0600) == 0 && ::ftruncate(fd, 0) == 0));
    std::FILE* file = ready ? ::fdopen(fd, append ? "a" : "w") : nullptr;
    if (file == nullptr) {
        *why = std::strerror(errno);
        if (fd >= 0) {
            ::close(fd);
        }
    }
    return file;
}

}  // namespace platform
