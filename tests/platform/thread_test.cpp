// Threads on POSIX: a wait for a thread's end.
#include "platform/thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace {

std::atomic<bool> gRelease{false};

std::int32_t WaitForRelease(void*) {
    for (int i = 0; i < 5000 && !gRelease.load(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return 42;
}

// The wait gives up at its limit while the thread runs, and ends as soon as the thread does,
// with its result.
TEST(Thread, AWaitForTheEndEndsWithTheThreadOrAtItsLimit) {
    platform::ThreadHandle t = platform::StartThread(WaitForRelease, nullptr);
    ASSERT_NE(t, nullptr);
    std::int32_t result = 0;
    auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(platform::WaitForThreadEnd(t, 50, &result));
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(50));
    std::thread([] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        gRelease = true;
    }).detach();
    start = std::chrono::steady_clock::now();
    EXPECT_TRUE(platform::WaitForThreadEnd(t, 10000, &result));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    EXPECT_EQ(result, 42);
    platform::ReleaseThread(t);
}

}  // namespace
