// Ending the process: the end hooks (a renderer restoring the terminal, for instance) run once,
// on the first thread that ends it; then the process ends at once, without static destructors
// while other threads may still be working.
#include "platform/process.h"

#include <atomic>
#include <cstdio>

#include "platform/os.h"

namespace platform {
namespace {

constexpr int kMaxHooks = 8;
std::atomic<ProcessEndHook> gHooks[kMaxHooks];
std::atomic<int> gHookCount{0};
std::atomic<bool> gEnding{false};
std::atomic<ProcessEndReport> gEndReport{nullptr};

}  // namespace

void AddProcessEndHook(ProcessEndHook hook) {
    int slot = gHookCount.fetch_add(1);
    if (slot < kMaxHooks) {
        gHooks[slot].store(hook);
    }
}

void SetProcessEndReport(ProcessEndReport report) {
    gEndReport.store(report);
}

namespace {

// Runs the hooks, most recent first, for the first caller only; false for any later one.
bool RunProcessEndHooksOnce() {
    if (gEnding.exchange(true)) {
        return false;
    }
    int count = gHookCount.load();
    for (int i = count < kMaxHooks ? count : kMaxHooks; i-- > 0;) {
        if (ProcessEndHook hook = gHooks[i].load()) {
            hook();
        }
    }
    return true;
}

}  // namespace

void WaitForProcessEnd() {
    os::WaitForever();
}

void EndProcess(int code) {
    // A second thread ending at the same time waits for the first, so that the hooks have
    // always finished before the process goes.
    if (!RunProcessEndHooksOnce()) {
        os::WaitForever();
    }
    if (ProcessEndReport report = gEndReport.load()) {
        code = report(code);
    }
    std::fflush(nullptr);
    os::ExitNow(code);
}

}  // namespace platform
