// Every request to the device: the exchange runs on a worker thread, one attempt at a time,
// while the calling thread waits and its watch follows the attempt; a demand for authentication
// leads to one automatic retry or to the watch's password.
#include "web/request_runner.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <utility>

#include "platform/clock.h"
#include "platform/thread.h"
#include "platform/trace.h"
#include "state/upgrade_state.h"
#include "web/device_cause.h"
#include "web/digest.h"

namespace {

// The response area, DeviceInfo and DigestState belong to the one request that is running: the
// main thread's requests before the transfer, the listener thread's after it. The device keeps
// them apart (it fetches, and so the listener asks, only after the main thread's upgrade request
// has ended), but a network round trip orders nothing for the language. Each request acquires
// this counter as it starts and releases it as it ends, which hands the records over from one
// thread to the next. It is never contended and never waited on.
std::atomic<std::uint32_t> gRequestHandOver{0};

// The worker's own copy of the request, path included; it lives until the worker has ended
// (or, when the worker never ends, until the process does).
struct WorkerRequest {
    DeviceRequest request;
    std::string path;
};

// How one attempt ended: the worker's result, or stopped by the watch.
struct AttemptEnd {
    std::int32_t result;
    bool cancelled;
};

// A turn of an attempt's wait, unless the watch allows a longer one.
constexpr std::uint32_t kAttemptTurnMs = 1;

// Runs one attempt: the exchange on a worker while the watch follows it on this thread, one
// turn a millisecond (or as long as the watch allows, cut short by the worker's end). Returns the
// worker's result once it has ended, or at once when the watch stops the run: the worker is then
// not waited for, and keeps its copy of the request, since the run ends.
AttemptEnd RunAttempt(RequestWatch& watch, const DeviceRequest& request, bool retry) {
    watch.AttemptBegins(retry);

    auto* copy = new (std::nothrow) WorkerRequest{request, request.path};
    platform::ThreadHandle worker = nullptr;
    if (copy != nullptr) {
        copy->request.path = copy->path.c_str();
        worker = platform::StartThread(DeviceRequestWorker, &copy->request);
    }

    // Without a worker the attempt never ends by itself: the watch waits until it stops the run.
    std::int32_t result = 0;
    const std::uint32_t turn = std::max(kAttemptTurnMs, watch.TurnMs());
    while (worker == nullptr || !platform::ThreadHasEnded(worker, &result)) {
        if (watch.Cancelled()) {
            platform::ReleaseThread(worker);
            watch.AttemptEnds();
            return {0, true};
        }
        if (worker == nullptr) {
            platform::SleepMilliseconds(turn);
        } else {
            platform::WaitForThreadEnd(worker, turn, &result);
        }
    }
    platform::ReleaseThread(worker);
    delete copy;
    watch.AttemptEnds();
    return {result, false};
}

// Stores credentials for the next attempt, each cut to what the utility sends.
void StoreCredentials(const Credentials& credentials) {
    auto lock = LockDeviceRecords();
    DigestState& digest = gUpgradeState.digest;
    auto store = [](const std::string& text, char* field) {
        const std::size_t length =
            std::min(text.size(), static_cast<std::size_t>(kMaxCredentialLength));
        std::memcpy(field, text.data(), length);
        field[length] = '\0';
    };
    store(credentials.user, digest.username);
    store(credentials.password, digest.password);
}

// Why no request could be sent: every local port of the range was taken.
std::string NoFreeLocalPortText(std::uint16_t basePort) {
    char text[96];
    std::snprintf(text, sizeof text, "no local port from %u to %u was free on this computer",
                  unsigned{basePort}, unsigned{basePort} + kLocalPortTries - 1);
    return text;
}

Failed UserAbort(std::string cause = {}) {
    return {Failure::UserAbort, std::move(cause)};
}

}  // namespace

std::int32_t DeviceRequestWorker(void* request) {
    const auto& r = *static_cast<const DeviceRequest*>(request);
    TraceWithAddresses({r.localAddress, r.deviceAddress}, "HTTP %x:%u to %x:%u", r.localAddress,
                       r.localBasePort, r.deviceAddress, r.devicePort);
    return DeviceGet(r);
}

DeviceAnswer RunDeviceRequest(RequestWatch& watch, std::uint32_t localAddress,
                              std::uint16_t localBasePort, std::uint32_t deviceAddress,
                              std::uint16_t devicePort, const char* path, char* responseArea,
                              std::int32_t capacity) {
    gRequestHandOver.fetch_add(1, std::memory_order_acquire);
    const DeviceRequest request{localAddress, localBasePort, deviceAddress, devicePort,
                                path,         responseArea,  capacity,      watch.ConnectLimitMs()};
    int automaticRetries = 0;
    for (bool retry = false;; retry = true) {
        const AttemptEnd attempt = RunAttempt(watch, request, retry);
        std::optional<Failed> failure;
        if (attempt.cancelled) {
            failure = UserAbort();
        } else if (attempt.result == kNoHttpSocket) {
            failure = Failed{Failure::OpenHttpSocket, {}};
        } else if (attempt.result == kNoHttpPort) {
            failure = Failed{Failure::BindHttpSocket, NoFreeLocalPortText(localBasePort)};
        }
        if (failure || attempt.result >= 0) {
            gRequestHandOver.fetch_add(1, std::memory_order_release);
            const std::int32_t bytes = failure ? 0 : attempt.result;
            return {bytes,
                    bytes > 0 ? "" : DeviceCauseText(LastDeviceCause(), request.connectLimitMs),
                    failure};
        }
        // The device demands authentication: its new challenge is answered once with the same
        // credentials when web/digest.h says so, otherwise the user is asked.
        bool answerAgain = false;
        {
            auto lock = LockDeviceRecords();
            answerAgain = AnswerAgainWithoutAsking(gUpgradeState.digest);
        }
        if (answerAgain && automaticRetries == 0) {
            automaticRetries = 1;
            continue;
        }
        const std::optional<Credentials> credentials =
            watch.AskPassword(LastDeviceCause() == DeviceCause::PasswordRefused);
        if (!credentials) {
            gRequestHandOver.fetch_add(1, std::memory_order_release);
            // With a password the device refused before as the cause.
            return {0, {}, UserAbort(DeviceCauseText(LastDeviceCause()))};
        }
        StoreCredentials(*credentials);
        automaticRetries = 0;
    }
}
