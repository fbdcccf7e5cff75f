// Every request to the device: the exchange runs on a worker thread, one attempt at a time,
// while the calling thread keeps the connecting dialog alive; a demand for authentication leads
// to one automatic retry or to the password dialog.
#include "web/request_runner.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <utility>

#include "platform/clock.h"
#include "platform/thread.h"
#include "platform/trace.h"
#include "resources/ids.h"
#include "state/upgrade_state.h"
#include "ui/cancel.h"
#include "ui/common.h"
#include "web/device_cause.h"
#include "web/digest.h"

namespace {

constexpr int kCredentialLimit = 127;  // characters including the NUL
constexpr int kTurnsPerProgressStep = 10;
constexpr int kProgressMaximum = 100;

constexpr const char* kPasswordExplanation =
    "This ZEB requires a password in order to be\r\nupgraded. If you do not have "
    "administrator's\r\nprivileges for this unit, please contact your\r\nService Provider or "
    "network administrator,\r\nbefore proceeding.\r\n\r\nYou must provide the ZEB "
    "administrator's\r\npassword to upgrade. If you are the administrator\r\nand forgot the "
    "password, you may perform a\r\nfactory reset by entering * * * *, option 46251#,\r\nand "
    "value 1 from a telephone connected to the\r\nunit to be upgraded.\r\n\r\n* * * * * * * * * "
    "* *  Warning  * * * * * * * * * * *\r\nAll settings will revert to default values\r\nafter "
    "factory reset!  You may not be able to\r\nreestablish service after completing this "
    "upgrade\r\nwithout first reentering service configuration\r\ninformation.";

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

platform::Hwnd OpenConnectingDialog(platform::Instance instance) {
    platform::Hwnd dialog =
        platform::CreateModelessDialog(instance, kDialogConnecting, ConnectingDialogProc, 0);
    platform::ShowDialogWindow(dialog);
    return dialog;
}

// One turn of the waiting loop: at most one message for the dialog, 1 ms of sleep, and every
// tenth turn the next step of the progress bar. False when the message was the user's Cancel,
// which has closed the dialog.
bool WaitOneTurn(platform::Hwnd dialog, int* turn, int* position) {
    platform::DispatchOneMessage(dialog);
    if (TakeCancel()) {
        return false;
    }
    platform::SleepMilliseconds(1);
    if (++*turn == kTurnsPerProgressStep) {
        platform::ProgressSetPosition(dialog, kControlProgress, *position);
        *position = *position == kProgressMaximum ? 0 : *position + 1;
        *turn = 0;
    }
    return true;
}

// How one attempt ended: the worker's result, or the user's Cancel.
struct AttemptEnd {
    std::int32_t result;
    bool cancelled;
};

// Runs one attempt: the connecting dialog on this thread, the exchange on a worker. Returns the
// worker's result once it has ended, or at once when the user cancels: the worker is then not
// waited for, and keeps its copy of the request, since the run ends.
AttemptEnd RunAttempt(platform::Instance instance, const DeviceRequest& request, int* turn,
                      int* position) {
    platform::Hwnd dialog = OpenConnectingDialog(instance);

    auto* copy = new (std::nothrow) WorkerRequest{request, request.path};
    platform::ThreadHandle worker = nullptr;
    if (copy != nullptr) {
        copy->request.path = copy->path.c_str();
        worker = platform::StartThread(DeviceRequestWorker, &copy->request);
    }

    // Without a worker the attempt never ends by itself: the dialog stays until Cancel.
    std::int32_t result = 0;
    while (worker == nullptr || !platform::ThreadHasEnded(worker, &result)) {
        if (!WaitOneTurn(dialog, turn, position)) {
            platform::ReleaseThread(worker);
            return {0, true};
        }
    }
    platform::ReleaseThread(worker);
    delete copy;
    platform::DestroyDialogWindow(dialog);
    return {result, false};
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

std::optional<Failed> WaitWithConnectingDialog(platform::Instance instance,
                                               std::uint32_t milliseconds) {
    platform::Hwnd dialog = OpenConnectingDialog(instance);
    const std::uint32_t start = platform::MillisecondClock();
    int turn = 0;
    int position = 0;
    while (platform::MillisecondClock() - start < milliseconds) {
        if (!WaitOneTurn(dialog, &turn, &position)) {
            return UserAbort();
        }
    }
    platform::DestroyDialogWindow(dialog);
    return std::nullopt;
}

std::int32_t DeviceRequestWorker(void* request) {
    const auto& r = *static_cast<const DeviceRequest*>(request);
    TraceWithAddresses({r.localAddress, r.deviceAddress}, "HTTP %x:%u to %x:%u", r.localAddress,
                       r.localBasePort, r.deviceAddress, r.devicePort);
    return DeviceGet(r);
}

DeviceAnswer RunDeviceRequest(platform::Instance instance, std::uint32_t localAddress,
                              std::uint16_t localBasePort, std::uint32_t deviceAddress,
                              std::uint16_t devicePort, const char* path, char* responseArea,
                              std::int32_t capacity) {
    gRequestHandOver.fetch_add(1, std::memory_order_acquire);
    const DeviceRequest request{localAddress, localBasePort, deviceAddress, devicePort,
                                path,         responseArea,  capacity};
    int turn = 0;
    int position = 0;
    int automaticRetries = 0;
    for (;;) {
        const AttemptEnd attempt = RunAttempt(instance, request, &turn, &position);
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
            return {bytes, bytes > 0 ? "" : DeviceCauseText(LastDeviceCause()), failure};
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
        if (platform::RunModalDialog(instance, kDialogPassword, PasswordDialogProc, 0) !=
            kDialogOk) {
            gRequestHandOver.fetch_add(1, std::memory_order_release);
            // With a password the device refused before as the cause.
            return {0, {}, UserAbort(DeviceCauseText(LastDeviceCause()))};
        }
        automaticRetries = 0;
    }
}

std::intptr_t ConnectingDialogProc(platform::Hwnd dialog, std::uint32_t message,
                                   std::uintptr_t wParam, std::intptr_t) {
    if (message == platform::kMessageInitDialog) {
        char title[64];
        std::snprintf(title, sizeof title, "Connecting with ZEB@%s",
                      gUpgradeState.deviceAddressText);
        platform::SetWindowTitle(dialog, title);
        CenterWindow(dialog);
        platform::ProgressSetRange(dialog, kControlProgress, kProgressMaximum);
        return 1;
    }
    if (message == platform::kMessageCommand && platform::CommandId(wParam) == kControlCancel) {
        // The worker is not waited for: the run ends, which stops it wherever it is.
        platform::DestroyDialogWindow(dialog);
        NoteCancel();
    }
    return 0;
}

std::intptr_t PasswordDialogProc(platform::Hwnd dialog, std::uint32_t message,
                                 std::uintptr_t wParam, std::intptr_t) {
    if (message == platform::kMessageInitDialog) {
        platform::SetControlText(dialog, kControlMainText, kPasswordExplanation);
        platform::SetControlText(dialog, kControlUserName, "admin");
        platform::SetControlFocus(dialog, kControlPassword);
        CenterWindow(dialog);
        return 0;  // the focus stays in the password field
    }
    if (message != platform::kMessageCommand) {
        return 0;
    }
    if (platform::CommandId(wParam) == kControlOk) {
        char username[kCredentialLimit] = "";
        char password[kCredentialLimit] = "";
        platform::GetControlText(dialog, kControlUserName, username, kCredentialLimit);
        platform::GetControlText(dialog, kControlPassword, password, kCredentialLimit);
        auto lock = LockDeviceRecords();
        DigestState& digest = gUpgradeState.digest;
        std::memcpy(digest.username, username, sizeof username);
        std::memcpy(digest.password, password, sizeof password);
    }
    return EndOnOkOrCancel(dialog, wParam);
}
