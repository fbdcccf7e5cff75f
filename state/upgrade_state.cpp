/*
 * Holds the run record and sets it to its start-up values during static initialisation, before the
 * entry runs. The transfer file name has two buffers and an atomic index that says which one
 * readers use.
 */
#include "state/upgrade_state.h"

#include <cstring>

#include "platform/resources.h"

UpgradeState gUpgradeState;

void TransferFileName::Set(const char* name) {
    // Only the main thread writes, so a relaxed read of its own last index is enough; 1 - current
    // picks the other buffer, 0 to 1 or 1 to 0.
    int next = 1 - current_.load(std::memory_order_relaxed);
    std::strncpy(buffers_[next], name, kTransferFileNameSize - 1);
    // strncpy leaves a name of 127 characters or more unterminated, so the last byte is forced to
    // '\0' and a longer name is cut to 127.
    buffers_[next][kTransferFileNameSize - 1] = '\0';
    // Release pairs with Get's acquire load: a reader that sees the new index sees the whole name.
    current_.store(next, std::memory_order_release);
}

const char* TransferFileName::Get() const {
    return buffers_[current_.load(std::memory_order_acquire)];
}

void TransferFileName::Clear() {
    std::memset(buffers_, 0, sizeof buffers_);
    current_.store(0, std::memory_order_release);
}

void ResetUpgradeState() {
    UpgradeState& s = gUpgradeState;
    s.instance = nullptr;
    s.stage.store(platform::BuildInitialStage());
    std::memset(&s.profile, 0, sizeof s.profile);
    s.deviceAddress = 0;
    std::memset(s.deviceAddressText, 0, sizeof s.deviceAddressText);
    s.localAddress = 0;
    std::memset(&s.localAddresses, 0, sizeof s.localAddresses);
    s.transferFileName.Clear();
    std::memset(&s.targetImage, 0, sizeof s.targetImage);
    std::memset(&s.transitionImage, 0, sizeof s.transitionImage);
    std::memset(s.responseArea, 0, sizeof s.responseArea);
    std::memset(&s.deviceInfo, 0, sizeof s.deviceInfo);
    std::memset(&s.deviceInfoBefore, 0, sizeof s.deviceInfoBefore);
    std::memset(&s.digest, 0, sizeof s.digest);
}

const FirmwareImage& StageImage() {
    return gUpgradeState.stage.load() == Target ? gUpgradeState.targetImage
                                                : gUpgradeState.transitionImage;
}

const char* StageName(UpgradeStage stage) {
    return stage == Target ? "Target" : "Transition";
}

namespace {

// The record exists, with the build's stage, before the entry runs.
struct InitialState {
    InitialState() { ResetUpgradeState(); }
} gInitialState;

}  // namespace
