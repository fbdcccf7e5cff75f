// The upgrade sequence's front end: what the sequence asks of whoever runs the upgrade (a person
// at the dialogs, or an unattended job) and what it tells them as it goes. The sequence
// (app/upgrade_sequence.h) calls it and nothing else to meet its user; the dialogs of the
// interactive program are one implementation (app/dialog_front_end.h).
//
// Threads. Three kinds of thread call a front end, each from its own part of the run:
// - the main thread: the warning, the addresses, the confirmation, and the requests to the device
//   before the transfer (the status request and the upgrade command, with their password);
// - the listener's thread: waiting for the device's fetch, the transfer, the flashing wait, the
//   status requests after flashing (with their password), the verdict;
// - no call ever comes from the worker threads that run the exchanges with the device.
// From the upgrade command on, the main thread and the listener's thread run side by side, so an
// implementation takes calls from both at once. Each thread has at most one activity at a time
// (Connecting, WaitingForFetch, Transferring then Flashing, PausingAfterFlashing), begun and
// ended on that thread.
//
// Ending. A front end never ends the process. It hears of every failure that stops the upgrade
// through UpgradeFailed and of the verdict through UpgradeSucceeded; the sequence then ends the
// process with platform::EndProcess(0) (its end hooks and report run), or, before the listener
// has started, returns from RunUpgrade. Declining a question (the warning, the addresses, the
// confirmation, the password) or answering true to Cancelled is how a front end stops the run.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/net.h"
#include "state/device_info.h"
#include "state/digest_state.h"
#include "state/failures.h"
#include "state/upgrade_state.h"
#include "tftp/tftp_watch.h"

// The device to upgrade and the address of this computer to serve it from.
struct AddressChoice {
    std::uint32_t device;  // host order; 0 is no device: the run ends as if nothing was chosen
    // The device as given ("10.1.0.13", or as a person typed it): its name in every title and
    // report. At most 31 characters are kept.
    std::string deviceText;
    // Host order; 0 for the address the system routes toward the device through.
    std::uint32_t local;
};

// The requests the sequence makes to the device.
enum class RequestKind {
    StatusPage,           // the status page, before the upgrade
    UpgradeCommand,       // the command to fetch the image (once per stage)
    StatusAfterFlashing,  // the status page again, after the flashing wait
};

// How the check after flashing ended.
enum class CheckEnding {
    Verified,      // the device's own page, with the version expected (or a handset's)
    WrongVersion,  // the device's own page, with another version
    NoAnswer,      // no page: the device answered none of the requests
    Unverified,    // no page of its own, and not only for its silence: no version is known
};

// The flashing wait after each transfer: this many ticks of this many milliseconds (29.984 s).
inline constexpr std::uint32_t kFlashWaitTicks = 937;
inline constexpr std::uint32_t kFlashTickMilliseconds = 32;

// What is about to be done, for the confirmation: the device's identity as its status page gave
// it (empty texts where the page said nothing) and the plan.
struct UpgradePlan {
    DeviceInfo identity;
    std::string product;  // the product this build upgrades
    bool handset;         // a handset: its version is not compared after flashing
    bool twoStage;        // the Transition image first, then the Target image, in one run
    std::string targetVersion;
    std::string transitionVersion;  // two-stage only; otherwise empty
};

class UpgradeFrontEnd {
  public:
    virtual ~UpgradeFrontEnd() = default;

    // --- The first half, on the main thread, in this order. Each may block for as long as its
    // answer takes.

    // The warning before anything else (`warning`: its text, lines separated by "\r\n"). False:
    // the run ends at once, quietly.
    virtual bool AcceptWarning(const char* warning) = 0;
    // The device and the local address, this computer's addresses being `localAddresses`.
    // Nothing (or a device 0): the run ends quietly.
    virtual std::optional<AddressChoice> ChooseAddresses(
        const LocalAddressList& localAddresses) = 0;
    // After the device's status page was read. False: the run stops with User Abort
    // (UpgradeFailed).
    virtual bool ConfirmUpgrade(const UpgradePlan& plan) = 0;

    // --- Requests to the device, on the thread that makes them (main or listener).

    // An attempt of a request to the device begins: the exchange runs on a worker thread until
    // EndActivity. `retry`: a later attempt of the same request (after a password, or the one
    // automatic retry).
    virtual void Connecting(RequestKind request, bool retry) = 0;
    // How long the device has to accept the connection of each attempt before the attempt
    // ends without an answer; 0: as long as the system allows (the dialogs: the person waits,
    // and may cancel).
    virtual std::uint32_t ConnectLimitMs() = 0;
    // The device demands a password; `refused`: it has just refused the one it was sent. Called
    // between attempts, with no activity running. The credentials to try next (at most
    // kMaxCredentialLength characters each are sent; an empty password sends none), or nothing:
    // the request, and the run, stop with User Abort (UpgradeFailed, whose cause then says whether
    // the device had refused a password).
    virtual std::optional<Credentials> AskPassword(bool refused) = 0;

    // --- The second half, on the listener's thread, for each stage (Transition, then Target in a
    // two-stage run; Target alone otherwise).

    // Waiting for the device to ask for the image, until EndActivity.
    virtual void WaitingForFetch(UpgradeStage stage) = 0;
    // While waiting for the fetch: sleeps until a datagram is waiting on `socket` or the front
    // end needs the thread back (for its window, or to let Cancelled be asked again; it should
    // come back within about a second). True when a datagram may be waiting.
    virtual bool AwaitDatagram(platform::Socket socket) = 0;
    // The transfer: first with nothing acknowledged (count.nextBlock 0) as it begins, then after
    // each acknowledgement that moves it on; called on the transfer's path, so it must be quick.
    virtual void Transferring(UpgradeStage stage, const TransferCount& count) = 0;
    // The flashing wait, which follows the transfer (complete or not) directly: `tick` of
    // `ticks` (kFlashTickMilliseconds each), from 0, about once a tick. Ended with EndActivity.
    virtual void Flashing(UpgradeStage stage, std::uint32_t tick, std::uint32_t ticks) = 0;
    // After a complete transfer and the flashing wait: status request `attempt` of `attempts`
    // (from 1) is about to be made, to read the new version.
    virtual void Verifying(UpgradeStage stage, int attempt, int attempts) = 0;
    // After the transfer of the last stage (complete or not), before the flashing wait: whether
    // the TFTP listener keeps its UDP port until the run ends. The dialogs keep it (their listener
    // lives to the end); a front end that answers false has the port given back at once, for
    // other runs on this computer while the device flashes, and hears ListenerClosed (with the
    // port) once it is.
    virtual bool KeepsListenerToTheEnd() = 0;
    virtual void ListenerClosed(std::uint16_t port) = 0;
    // The pause of `milliseconds` before the next of those status requests (the device may still
    // be restarting), until EndActivity.
    virtual void PausingAfterFlashing(std::uint32_t milliseconds) = 0;
    // The status page after flashing carried `version` (handsets included); the verdict follows.
    virtual void Reported(UpgradeStage stage, const char* version) = 0;
    // How the check after a complete transfer ended; the verdict follows: UpgradeSucceeded
    // (Verified, in the last stage) or UpgradeFailed (the others).
    virtual void CheckEnded(UpgradeStage stage, CheckEnding ending) = 0;

    // --- Any of the threads above.

    // The calling thread's activity has ended (after a Cancelled answer too; nothing when none
    // runs).
    virtual void EndActivity() = 0;
    // Asked again and again while the calling thread waits during an activity (every turn of its
    // loop: about once a millisecond while connecting, pausing or transferring, once a tick while
    // flashing, after each AwaitDatagram; less often when TurnMs allows longer turns): the front
    // end attends to its own (the dialogs handle what the person did) and answers true once the
    // run is to stop. The sequence then ends the activity and stops with User Abort
    // (UpgradeFailed). Must not block.
    virtual bool Cancelled() = 0;
    // How long a turn of a wait (connecting, flashing, pausing) may last when nothing ends it,
    // if longer than the wait's own step (a millisecond, a flashing tick); 0: the wait's own
    // step. The dialogs need their thread at every step; a front end with nothing to attend to
    // lets the thread sleep, and hears of a stop that much later. Not the transfer's clock,
    // which counts milliseconds.
    virtual std::uint32_t TurnMs() = 0;
    // A failure that stops the upgrade, with its cause. The run then ends, except in a two-stage
    // run after the Transition stage's transfer or version check, which the Target stage still
    // follows. Returns when it has been told (the dialogs: when the box is dismissed).
    virtual void UpgradeFailed(const Failed& failed) = 0;
    // The verdict at the end of the last stage: the device reported `version`, the image's (not
    // compared for a handset). Returns when it has been told; the run then ends.
    virtual void UpgradeSucceeded(const char* version) = 0;
};
