/*
 * Starts a detached POSIX thread that runs a moved-in std::function. The function is copied to the
 * heap, and ownership passes to the thread, which frees it once the body returns; if creation
 * fails, ownership stays here.
 */
#include "tools/zebdevice/detached_thread.h"

#include <pthread.h>

#include <memory>

namespace zebdevice {
namespace {

void* RunBody(void* argument) {
    // Owning the pointer here frees the function even if the body throws, and once it returns.
    std::unique_ptr<std::function<void()>> body(static_cast<std::function<void()>*>(argument));
    (*body)();
    return nullptr;
}

}  // namespace

bool StartDetachedThread(std::function<void()> body) {
    auto* owned = new std::function<void()>(std::move(body));
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
    pthread_t thread;
    const bool started = pthread_create(&thread, &attributes, RunBody, owned) == 0;
    pthread_attr_destroy(&attributes);
    // pthread_create failed, so RunBody never runs and the heap copy must be freed here.
    if (!started) {
        delete owned;
    }
    return started;
}

}  // namespace zebdevice
