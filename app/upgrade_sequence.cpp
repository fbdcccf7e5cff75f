// The order of the whole upgrade as its user meets it.
#include "app/upgrade_sequence.h"

#include <cstdio>
#include <cstring>
#include <new>
#include <optional>
#include <string>

#include "app/failure.h"
#include "app/front_end_watches.h"
#include "app/outcome.h"
#include "app/verification.h"
#include "platform/clock.h"
#include "platform/ipv4.h"
#include "platform/local_addresses.h"
#include "platform/net.h"
#include "platform/process.h"
#include "platform/thread.h"
#include "platform/trace.h"
#include "state/upgrade_state.h"
#include "tftp/tftp_listener.h"
#include "tftp/tftp_session.h"
#include "ui/address_dialog.h"
#include "web/device_contract.h"
#include "web/http_exchange.h"

const char* const kWarningText =
    "WARNING: Forcing a firmware upgrade on your ZEB\r\n"
    "without prior approval from your service provider or\r\n"
    "network administrator may cause interruption to your\r\n"
    "service.  If your ZEB is managed by a service\r\n"
    "provider who retains administrative control of the\r\n"
    "device, please contact the service provider for\r\n"
    "authorization before proceeding.  In such cases, the\r\n"
    "most current, approved for service firmware is\r\n"
    "automatically provided by your service provider without\r\n"
    "any onus on the end user to upgrade manually.";

namespace {

// A two-stage run looks at the stage this often while the first transfer runs.
constexpr std::uint32_t kIdleStepMs = 10;

// What the listener's thread is given: the listener and the front end, for the rest of the run.
struct SecondHalf {
    TftpListener* listener;
    UpgradeFrontEnd* front;
};

// Takes the front end's choice of addresses into the upgrade state, with the transfer file name
// of the first stage. The dialogs' address entry makes that name itself as it accepts an
// address; for any other front end it is made here.
void AdoptAddresses(const AddressChoice& choice) {
    UpgradeState& s = gUpgradeState;
    s.deviceAddress = choice.device;
    std::snprintf(s.deviceAddressText, sizeof s.deviceAddressText, "%s", choice.deviceText.c_str());
    s.localAddress = choice.local;
    if (s.transferFileName.Get()[0] == '\0') {
        MakeTransferFileName(s.stage.load());
    }
}

// What the confirmation shows: the identity the status request left, and the plan of the build.
UpgradePlan Plan() {
    const UpgradeState& s = gUpgradeState;
    UpgradePlan plan{};
    {
        auto lock = LockDeviceRecords();
        plan.identity = s.deviceInfo;
    }
    plan.product = s.profile.displayName;
    plan.handset = s.profile.handset != 0;
    plan.twoStage = s.stage.load() != Target;
    plan.targetVersion = s.targetImage.header.Version();
    if (plan.twoStage) {
        plan.transitionVersion = s.transitionImage.header.Version();
    }
    return plan;
}

// With no local address to choose from, take the one the system routes to the device through,
// so that the device is never told to fetch from 0.0.0.0.
void SettleLocalAddress() {
    UpgradeState& s = gUpgradeState;
    if (s.localAddress == 0) {
        s.localAddress = platform::NetworkToHost32(
            platform::LocalAddressToward(platform::HostToNetwork32(s.deviceAddress)));
        TraceWithAddresses({s.localAddress}, "+++ routed via %x\n", s.localAddress);
    }
}

// Tells the device where to fetch the image; whatever it answers, the listener keeps waiting.
void SendUpgradeRequest(UpgradeFrontEnd& front, std::uint16_t port) {
    char path[128];
    BuildUpgradePath(port, path, sizeof path);
    gRunOutcome.FetchRequested();
    RequestWatchOf watch(front, RequestKind::UpgradeCommand);
    const std::optional<Failed> failure =
        RequestDevicePage(watch, gUpgradeState.localAddress, gUpgradeState.deviceAddress, path)
            .failure;
    if (failure && failure->failure == Failure::BindHttpSocket) {
        gRunOutcome.FetchNotSent();  // no port, so nothing reached the device
    }
    EndOnFailure(front, failure);
}

// The second half, on the listener's thread, carries the upgrade to its end and ends the
// process; until then this thread sleeps without waking.
[[noreturn]] void IdleUntilTheProcessEnds() {
    platform::WaitForProcessEnd();
}

// The second half, the body of the listener's thread (argument: its SecondHalf). Never returns:
// it ends the process after the last stage, or a failure that stops the upgrade does.
std::int32_t RunSecondHalf(void* argument) {
    const SecondHalf& half = *static_cast<const SecondHalf*>(argument);
    TftpListener& listener = *half.listener;
    UpgradeFrontEnd& front = *half.front;
    UpgradeState& s = gUpgradeState;
    for (;;) {
        const auto stage = static_cast<UpgradeStage>(s.stage.load());
        TftpWatchOf watch(front, stage);

        // 8. The wait, until the device asks for the transfer file name.
        front.WaitingForFetch(stage);
        AcceptedRequest request{};
        const std::optional<Failed> waited = WaitForReadRequest(listener, watch, &request);
        front.EndActivity();
        EndOnFailure(front, waited);

        // 9. The transfer.
        const TransferEnd transfer =
            ServeFirmware(listener.socket, listener.localAddress, listener.port, request.address,
                          request.port, request.name, StageImage(), watch);
        if (transfer.how == TransferEnd::How::Stopped) {
            front.EndActivity();
            EndWithFailure(front, transfer.failure);
        }
        if (stage == Target && !front.KeepsListenerToTheEnd()) {
            // The last transfer is over: its port goes back now, not when the run ends.
            platform::CloseSocket(listener.socket);
            listener.socket = platform::kInvalidSocket;
            front.ListenerClosed(listener.port);
        }

        // 10. The flashing wait, whether or not every block was acknowledged.
        const std::optional<Failed> flashed = WaitForFlashing(front, stage);
        front.EndActivity();
        EndOnFailure(front, flashed);

        // 11. The status request again, to the address the read request came from, in up to ten
        // spaced attempts; only the device's own page counts.
        RestartedDevice found{};
        if (transfer.how == TransferEnd::How::Complete) {
            found = QueryRestartedDevice(front, stage, listener.localAddress, request.address,
                                         s.deviceAddress, s.deviceInfoBefore);
            EndOnFailure(front, found.answer.failure);
        }
        const DeviceAnswer& answer = found.answer;
        const char* device = s.deviceAddressText;
        const char* imageVersion = StageImage().header.Version();
        const char* deviceVersion = s.deviceInfo.softwareVersion;
        if (answer.bytes > 0) {
            Trace("[%d]%s %s\n", static_cast<int>(stage), imageVersion, deviceVersion);
            front.Reported(stage, deviceVersion);
        }
        const bool versionAccepted =
            s.profile.handset || std::strcmp(imageVersion, deviceVersion) == 0;
        if (transfer.how == TransferEnd::How::Incomplete) {
            ReportFailure(front, transfer.failure);
        } else {
            const CheckEnding ending = JudgeRestartedDevice(found, versionAccepted);
            front.CheckEnded(stage, ending);
            switch (ending) {
                case CheckEnding::NoAnswer: {
                    if (!answer.cause.empty()) {
                        gRunOutcome.FailureCause(answer.cause.c_str());
                    }
                    const std::string cause = gRunOutcome.UnansweredAfterFlashing(
                        device, Dotted(request.address).text, imageVersion, kQueryAttempts);
                    ReportFailure(front, {Failure::NoResponse, cause});
                    break;
                }
                case CheckEnding::Unverified:
                    gRunOutcome.LeftUnverified();
                    ReportFailure(
                        front, {UnverifiedFailure(found),
                                UnverifiedCause(found, device, s.deviceInfoBefore, imageVersion)});
                    break;
                case CheckEnding::WrongVersion: {
                    // 12. The version check, not for handsets.
                    gRunOutcome.ReadAfterFlashing(deviceVersion);
                    std::string cause = std::string("ZEB@") + device + " reports version " +
                                        deviceVersion + "; the image sent is " + imageVersion;
                    if (std::string note = OtherDeviceNote(found, device, s.deviceInfoBefore);
                        !note.empty()) {
                        cause += "; " + note;
                    }
                    ReportFailure(front, {Failure::VersionMismatch, cause});
                    break;
                }
                case CheckEnding::Verified:
                    // 13. The device reports the new version: in the last stage, the verdict.
                    gRunOutcome.DeviceReported(device, deviceVersion, imageVersion,
                                               stage == Target);
                    if (stage == Target) {
                        front.UpgradeSucceeded(deviceVersion);
                    }
                    break;
            }
        }

        // 14. The end, or the second stage: the main thread then asks for the Target image.
        if (s.stage.load() == Target) {
            if (listener.socket != platform::kInvalidSocket) {
                platform::CloseSocket(listener.socket);
            }
            platform::EndProcess(0);
        }
        s.stage.store(Target);
    }
}

}  // namespace

void BuildUpgradePath(std::uint16_t port, char* path, int capacity) {
    std::uint32_t a = gUpgradeState.localAddress;
    std::snprintf(path, static_cast<std::size_t>(capacity), kUpgradeCommandFormat, a >> 24,
                  (a >> 16) & 0xffu, (a >> 8) & 0xffu, a & 0xffu, unsigned{port},
                  gUpgradeState.transferFileName.Get());
}

void RunUpgrade(UpgradeFrontEnd& front) {
    UpgradeState& s = gUpgradeState;

    // 1. Warning.
    if (!front.AcceptWarning(kWarningText)) {
        gRunOutcome.Cancelled("the warning");
        return;
    }

    // 2. Address.
    const std::optional<AddressChoice> choice = front.ChooseAddresses(s.localAddresses);
    if (!choice || choice->device == 0) {
        gRunOutcome.Cancelled("the address entry");
        return;
    }
    AdoptAddresses(*choice);

    // 3. Query.
    RequestWatchOf watch(front, RequestKind::StatusPage);
    const DeviceAnswer status = QueryDeviceStatus(watch, s.localAddress, s.deviceAddress);
    EndOnFailure(front, status.failure);
    if (status.bytes < 1) {
        ReportFailure(front, {Failure::NoResponse, status.cause});
        return;
    }

    {
        // What the device says after flashing must come from this device.
        auto lock = LockDeviceRecords();
        s.deviceInfoBefore = s.deviceInfo;
    }

    // 4. Confirm.
    if (!front.ConfirmUpgrade(Plan())) {
        ReportFailure(front, {Failure::UserAbort, {}});
        return;
    }

    // 5. Listener, started before the device is told to fetch anything.
    SettleLocalAddress();
    std::uint16_t port = StartSecondHalf(front, s.localAddress);

    // 6. Upgrade request.
    SendUpgradeRequest(front, port);

    // 7. In a two-stage build, ask for the Target image once the first transfer has ended.
    if (s.stage.load() != Target) {
        while (s.stage.load() != Target) {
            platform::SleepMilliseconds(kIdleStepMs);
        }
        MakeTransferFileName(Target);
        SendUpgradeRequest(front, port);
    }
    IdleUntilTheProcessEnds();
}

std::uint16_t StartSecondHalf(UpgradeFrontEnd& front, std::uint32_t localAddress) {
    const ListenerStart start = OpenTftpListener(localAddress);
    EndOnFailure(front, start.failure);
    // Lives until the process ends, like the listener.
    auto* half = new (std::nothrow) SecondHalf{start.listener, &front};
    if (half == nullptr) {
        EndWithFailure(front, {Failure::ListenerMalloc, {}});
    }
    platform::ThreadHandle thread = platform::StartThread(RunSecondHalf, half);
    if (thread == nullptr) {
        // Nothing would serve the device or end the run: stop before it is told to fetch.
        platform::CloseSocket(start.listener->socket);
        EndWithFailure(front,
                       {Failure::ListenerMalloc, "the listener's thread could not be started"});
    }
    platform::ReleaseThread(thread);
    return start.listener->port;
}
