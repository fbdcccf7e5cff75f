/*
 * Implements a test front end that answers the utility's prompts from a FrontEndScript and writes
 * each call to the child transcript as an "fe <thread> ..." line. Every call takes one mutex, so
 * lines from the main thread, the listener thread and others never interleave. Each thread's state
 * keeps its current activity, so calls made out of order are marked BROKEN, and it folds runs of
 * transfer or flashing progress into one line with the first and last values. FrontEndCalls reads
 * those lines back for one thread.
 */
#include "tests/support/scripted_front_end.h"

#include <cstdio>
#include <utility>

#include "platform/net.h"
#include "tests/support/child_process.h"

namespace {

// How long AwaitDatagram sleeps at most: Cancelled is asked again after it.
constexpr std::uint32_t kAwaitMs = 50;

// For example 512 of 2048 bytes at block 2 of 4 gives "512/2048 bytes block 2/4"; 96 characters
// hold four 32-bit values with the words.
std::string Count(const TransferCount& c) {
    char text[96];
    std::snprintf(text, sizeof text, "%u/%u bytes block %u/%u", c.bytes, c.totalBytes, c.nextBlock,
                  c.finalBlock);
    return text;
}

}  // namespace

ScriptedFrontEnd::ScriptedFrontEnd(FrontEndScript script) : script_(std::move(script)) {}

// The listener is the thread WaitingForFetch recorded; any thread that is neither main_ nor the
// listener is "other".
const char* ScriptedFrontEnd::ThreadName() const {
    const std::thread::id self = std::this_thread::get_id();
    if (self == main_) {
        return "main";
    }
    return listener_ && *listener_ == self ? "listener" : "other";
}

// operator[] makes a default state the first time a thread calls; callers hold mutex_, so the map
// is never changed from two threads at once.
ScriptedFrontEnd::ThreadState& ScriptedFrontEnd::State() {
    return threads_[std::this_thread::get_id()];
}

// An empty foldKind means nothing is pending; the line shows the first value alone or "first ..
// last" when they differ.
void ScriptedFrontEnd::Flush(ThreadState& state) {
    if (state.foldKind.empty()) {
        return;
    }
    std::string line = state.foldKind + " " + state.foldFirst;
    if (state.foldLast != state.foldFirst) {
        line += " .. " + state.foldLast;
    }
    TranscriptLine("fe %s %s", ThreadName(), line.c_str());
    state.foldKind.clear();
}

// Any pending fold is written first, so a folded line stays ahead of the call that followed it.
void ScriptedFrontEnd::Write(const std::string& call) {
    Flush(State());
    TranscriptLine("fe %s %s", ThreadName(), call.c_str());
}

// Starting an activity while another has not ended writes a BROKEN line, and then the new one
// replaces it.
void ScriptedFrontEnd::Begin(const std::string& activity, const std::string& call) {
    ThreadState& state = State();
    if (!state.activity.empty()) {
        Write("BROKEN " + activity + " begun during " + state.activity);
    }
    state.activity = activity;
    Write(call);
}

// Only a change of kind starts a new fold; the same kind just moves the last value. The prefix
// goes on the first value only: "1/5" then "5/5" with prefix "X " gives "flashing X 1/5 .. 5/5".
void ScriptedFrontEnd::Fold(const std::string& kind, const std::string& value,
                            const std::string& prefix) {
    ThreadState& state = State();
    if (state.foldKind != kind) {
        Flush(state);
        state.foldKind = kind;
        state.foldFirst = prefix + value;
    }
    state.foldLast = value;
}

bool ScriptedFrontEnd::AcceptWarning(const char* warning) {
    std::lock_guard lock(mutex_);
    // Only whether the warning text was empty goes into the transcript, not the text itself.
    Write(std::string("warning ") + (warning[0] != '\0' ? "shown" : "EMPTY"));
    return script_.acceptWarning;
}

std::optional<AddressChoice> ScriptedFrontEnd::ChooseAddresses(const LocalAddressList&) {
    std::lock_guard lock(mutex_);
    Write("addresses");
    return script_.addresses;
}

bool ScriptedFrontEnd::ConfirmUpgrade(const UpgradePlan& plan) {
    std::lock_guard lock(mutex_);
    Write("confirm " + plan.product + " " + plan.identity.productName + " " +
          plan.identity.softwareVersion + " -> " + plan.targetVersion +
          (plan.twoStage ? " via " + plan.transitionVersion : std::string(" single")) +
          (plan.handset ? " handset" : ""));
    return script_.confirm;
}

void ScriptedFrontEnd::Connecting(RequestKind request, bool retry) {
    std::lock_guard lock(mutex_);
    const char* name = request == RequestKind::StatusPage       ? "status"
                       : request == RequestKind::UpgradeCommand ? "command"
                                                                : "status after flashing";
    Begin("connecting", std::string("connecting ") + name + (retry ? " retry" : ""));
}

std::optional<Credentials> ScriptedFrontEnd::AskPassword(bool refused) {
    std::lock_guard lock(mutex_);
    // A password asked for while an activity is running is marked BROKEN, and the request is still
    // answered.
    if (!State().activity.empty()) {
        Write("BROKEN password during " + State().activity);
    }
    Write(std::string("password refused=") + (refused ? "1" : "0"));
    // Passwords are handed out in script order; once the list runs out, each later ask gets
    // nullopt.
    if (passwordsGiven_ < script_.passwords.size()) {
        return script_.passwords[passwordsGiven_++];
    }
    return std::nullopt;
}

void ScriptedFrontEnd::WaitingForFetch(UpgradeStage stage) {
    std::lock_guard lock(mutex_);
    // The first thread other than main_ to call this becomes the listener for ThreadName and stays
    // so.
    if (!listener_ && std::this_thread::get_id() != main_) {
        listener_ = std::this_thread::get_id();
    }
    Begin("waiting", std::string("waiting ") + StageName(stage));
}

// No lock and no transcript line; it waits at most kAwaitMs so the caller gets back to Cancelled
// often.
bool ScriptedFrontEnd::AwaitDatagram(platform::Socket socket) {
    return platform::WaitReadable(socket, kAwaitMs);
}

void ScriptedFrontEnd::Transferring(UpgradeStage stage, const TransferCount& count) {
    std::lock_guard lock(mutex_);
    ThreadState& state = State();
    // Repeated transfer reports continue one activity; only arriving from another activity is
    // BROKEN.
    if (state.activity != "transferring") {
        if (!state.activity.empty()) {
            Write("BROKEN transferring begun during " + state.activity);
        }
        state.activity = "transferring";
    }
    // Kept for Cancelled, which will not cancel a transfer before a block has been counted.
    state.nextBlock = count.nextBlock;
    Fold("transferring", Count(count), std::string(StageName(stage)) + " ");
}

void ScriptedFrontEnd::Flashing(UpgradeStage stage, std::uint32_t tick, std::uint32_t ticks) {
    std::lock_guard lock(mutex_);
    ThreadState& state = State();
    // Flashing is expected only after transferring or as more flashing.
    if (state.activity != "transferring" && state.activity != "flashing") {
        Write("BROKEN flashing after " + (state.activity.empty() ? "nothing" : state.activity));
    }
    state.activity = "flashing";
    Fold("flashing", std::to_string(tick) + "/" + std::to_string(ticks),
         std::string(StageName(stage)) + " ");
}

void ScriptedFrontEnd::Verifying(UpgradeStage stage, int attempt, int attempts) {
    std::lock_guard lock(mutex_);
    Write(std::string("verifying ") + StageName(stage) + " " + std::to_string(attempt) + "/" +
          std::to_string(attempts));
}

void ScriptedFrontEnd::ListenerClosed(std::uint16_t port) {
    std::lock_guard lock(mutex_);
    // Binding a new UDP socket to the same local address and port succeeds only if the listener
    // really let the port go; with no addresses chosen the address is 0.
    const platform::Socket s = platform::OpenUdpSocket();
    platform::SocketAddress local;
    local.addressNetworkOrder =
        platform::HostToNetwork32(script_.addresses ? script_.addresses->local : 0);
    local.portNetworkOrder = platform::HostToNetwork16(port);
    const bool free = s != platform::kInvalidSocket && platform::BindSocket(s, local) == 0;
    platform::CloseSocket(s);
    Write(free ? "listener closed, port free" : "BROKEN listener closed, port still taken");
}

void ScriptedFrontEnd::PausingAfterFlashing(std::uint32_t milliseconds) {
    std::lock_guard lock(mutex_);
    // A pause of 0 ms is marked BROKEN within the pausing line.
    Begin("pausing", milliseconds > 0 ? "pausing" : "pausing BROKEN for 0 ms");
}

void ScriptedFrontEnd::Reported(UpgradeStage stage, const char* version) {
    std::lock_guard lock(mutex_);
    Write(std::string("reported ") + StageName(stage) + " " + version);
}

void ScriptedFrontEnd::CheckEnded(UpgradeStage stage, CheckEnding ending) {
    std::lock_guard lock(mutex_);
    const char* name = ending == CheckEnding::Verified       ? "verified"
                       : ending == CheckEnding::WrongVersion ? "wrong version"
                       : ending == CheckEnding::NoAnswer     ? "no answer"
                                                             : "unverified";
    Write(std::string("check ") + StageName(stage) + " " + name);
}

void ScriptedFrontEnd::EndActivity() {
    std::lock_guard lock(mutex_);
    State().activity.clear();
    Write("end");
}

bool ScriptedFrontEnd::Cancelled() {
    std::lock_guard lock(mutex_);
    ThreadState& state = State();
    if (state.activity.empty()) {
        Write("BROKEN cancelled asked with no activity");
    }
    // Transferring counts as begun once nextBlock is above 0; any other activity counts at once.
    const bool transferBegun = state.activity != "transferring" || state.nextBlock > 0;
    // It cancels only when the script names the current activity, so with cancelDuring empty this
    // is always false.
    if (script_.cancelDuring.empty() || state.activity != script_.cancelDuring || !transferBegun) {
        return false;
    }
    Write("cancelled");
    return true;
}

void ScriptedFrontEnd::UpgradeFailed(const Failed& failed) {
    std::lock_guard lock(mutex_);
    // The cause, when there is one, goes in parentheses after the failure text.
    Write(std::string("failed ") + FailureText(failed.failure) +
          (failed.cause.empty() ? "" : " (" + failed.cause + ")"));
}

void ScriptedFrontEnd::UpgradeSucceeded(const char* version) {
    std::lock_guard lock(mutex_);
    Write(std::string("succeeded ") + version);
}

// Strips "fe <thread> " from each matching line, leaving the call text, folded lines included.
std::vector<std::string> FrontEndCalls(const std::string& transcript, const std::string& thread) {
    std::vector<std::string> calls;
    const std::string prefix = "fe " + thread + " ";
    for (const std::string& line : TranscriptLines(transcript, prefix)) {
        calls.push_back(line.substr(prefix.size()));
    }
    return calls;
}
