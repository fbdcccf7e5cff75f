/*
 * Keeps up to eight end hooks in a fixed array of atomic slots, filled in the order they are
 * added; only the first caller of RunProcessEndHooksOnce runs them, newest first.
 */
#include "platform/common/process_end_hooks.h"

#include <atomic>

#include "platform/process.h"

namespace platform {
namespace {

constexpr int kMaxHooks = 8;
std::atomic<ProcessEndHook> gHooks[kMaxHooks];
std::atomic<int> gHookCount{0};
std::atomic<bool> gEnding{false};

}  // namespace

void AddProcessEndHook(ProcessEndHook hook) {
    int slot = gHookCount.fetch_add(1);
    if (slot < kMaxHooks) {
        gHooks[slot].store(hook);
    }
}

bool RunProcessEndHooksOnce() {
    if (gEnding.exchange(true)) {
        return false;
    }
    int count = gHookCount.load();
    for (int i = count < kMaxHooks ? count : kMaxHooks; i-- > 0;) {
        // A slot already counted but not yet stored reads null and is skipped.
        if (ProcessEndHook hook = gHooks[i].load()) {
            hook();
        }
    }
    return true;
}

}  // namespace platform
