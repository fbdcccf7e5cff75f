// The wait of a thread for a datagram or a message of its dialog: the socket and an event
// descriptor that every post to the thread's queue writes, watched together by one ppoll.
#include <poll.h>
#include <sys/eventfd.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>

#include "platform/desktop/state.h"
#include "platform/os.h"

namespace platform {

using desktop::state::D;
using desktop::state::Message;

namespace desktop::state {

void WakeQueue(int eventDescriptor) {
    const std::uint64_t one = 1;
    // A counter that is already nonzero holds a wake-up; nothing is lost if this write fails.
    [[maybe_unused]] ssize_t written = ::write(eventDescriptor, &one, sizeof one);
}

}  // namespace desktop::state

namespace {

// True when a message for `dialog` waits in the calling thread's queue. Otherwise gives the
// thread's wake-up descriptor in `*wake`, made the first time (-1 when none can be made).
bool MessagePending(Hwnd dialog, int* wake) {
    std::lock_guard lock(D().mutex);
    const std::thread::id me = std::this_thread::get_id();
    const auto& queue = D().queues[me];
    if (std::any_of(queue.begin(), queue.end(),
                    [dialog](const Message& m) { return m.target == dialog; })) {
        return true;
    }
    auto it = D().queueWakes.find(me);
    if (it == D().queueWakes.end()) {
        int fd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
        if (fd < 0) {
            *wake = -1;
            return false;
        }
        it = D().queueWakes.emplace(me, fd).first;
    }
    *wake = it->second;
    return false;
}

}  // namespace

bool os::WaitDatagramOrMessageMicroseconds(Hwnd dialog, Socket s, std::uint64_t microseconds) {
    const std::uint64_t deadline = os::ClockMicroseconds() + microseconds;
    // The descriptor counts the posts since it was last read; it is read (cleared) only after it
    // woke the poll, and every post lands in the queue before it writes, so a post is either
    // seen in the queue or still counted. A post for another window of the thread wakes the
    // poll too; the wait then goes on.
    for (;;) {
        int wake = -1;
        if (MessagePending(dialog, &wake)) {
            return true;
        }
        const std::uint64_t now = os::ClockMicroseconds();
        if (now >= deadline) {
            return false;
        }
        const std::uint64_t left = deadline - now;
        timespec limit{static_cast<time_t>(left / 1000000u),
                       static_cast<long>(left % 1000000u) * 1000};
        // Without a descriptor to wake on, the wait still ends for a datagram or in time.
        pollfd fds[2] = {{static_cast<int>(s), POLLIN, 0}, {wake, POLLIN, 0}};
        const int ready = ::ppoll(fds, 2, &limit, nullptr);
        if (ready <= 0 || fds[0].revents != 0) {
            return ready != 0;
        }
        std::uint64_t posts = 0;
        [[maybe_unused]] ssize_t got = ::read(wake, &posts, sizeof posts);
    }
}

}  // namespace platform
