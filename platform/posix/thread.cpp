// Threads on POSIX: detached std::threads whose result is published through an atomic flag.
#include "platform/thread.h"

#include "platform/os.h"

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>

namespace platform {

// One ThreadObject is shared by the handle and the running thread. Whichever of the two releases
// it last deletes it, so the handle stays usable after the thread has ended.
struct ThreadObject {
    std::atomic<bool> ended{false};
    std::atomic<int> owners{2};  // the handle and the running thread
    // The thread writes this before its release store of `ended`, so a reader that sees `ended`
    // true also sees this value.
    std::int32_t result = 0;
    // For a wait on the end.
    std::mutex mutex;
    std::condition_variable endedSignal;
};

namespace {

void Release(ThreadObject* t) {
    // fetch_sub returns the count from before the decrement, so 1 means this was the last owner.
    if (t->owners.fetch_sub(1, std::memory_order_acq_rel) == 1) {
        delete t;
    }
}

}  // namespace

ThreadHandle os::StartThread(ThreadBody body, void* argument) {
    auto* t = new (std::nothrow) ThreadObject;
    if (t == nullptr) {
        return nullptr;
    }
    try {
        std::thread([t, body, argument] {
            t->result = body(argument);
            {
                std::lock_guard lock(t->mutex);
                t->ended.store(true, std::memory_order_release);
            }
            t->endedSignal.notify_all();
            Release(t);
        }).detach();
    } catch (const std::system_error&) {
        // If the thread could not start, the lambda never runs, so its reference is dropped here
        // along with the handle's.
        delete t;
        return nullptr;
    }
    return t;
}

bool ThreadHasEnded(ThreadHandle thread, std::int32_t* result) {
    if (!thread->ended.load(std::memory_order_acquire)) {
        return false;
    }
    *result = thread->result;
    return true;
}

bool os::WaitThreadEndMicroseconds(ThreadHandle thread, std::uint64_t microseconds) {
    std::unique_lock lock(thread->mutex);
    // True only if the thread ended before the timeout. The predicate also covers a thread that
    // ended before the wait began, whose notify came too early to be seen.
    return thread->endedSignal.wait_for(lock, std::chrono::microseconds(microseconds), [thread] {
        return thread->ended.load(std::memory_order_acquire);
    });
}

void ReleaseThread(ThreadHandle thread) {
    if (thread != nullptr) {
        Release(thread);
    }
}

std::uint32_t CurrentThreadId() {
    return static_cast<std::uint32_t>(::gettid());
}

}  // namespace platform
