// Start-up: everything the upgrade needs before the first window.
#include "app/startup.h"

#include <cstring>

#include "app/failure.h"
#include "app/firmware.h"
#include "platform/clock.h"
#include "platform/local_addresses.h"
#include "platform/net.h"
#include "platform/trace.h"
#include "state/random.h"
#include "state/upgrade_state.h"

namespace {

// The address entry and progress bar classes (ICC_INTERNET_CLASSES | ICC_PROGRESS_CLASS).
constexpr std::uint32_t kCommonControlClasses = 0x820;

// The list is zeroed first, so unused entries stay 0. A zero or negative count from the platform
// leaves the whole list empty. The loop is bounded by the capacity as well as the count.
void ListLocalAddresses() {
    LocalAddressList& list = gUpgradeState.localAddresses;
    std::memset(&list, 0, sizeof list);
    std::uint32_t found[kMaxLocalAddresses];
    int count = platform::ListLocalIPv4Addresses(found, kMaxLocalAddresses);
    for (int i = 0; i < count && i < kMaxLocalAddresses; ++i) {
        list.entries[i] = platform::NetworkToHost32(found[i]);
        TraceWithAddresses({list.entries[i]}, "Client IP = %x\n", found[i]);
    }
}

}  // namespace

void StartUp(UpgradeFrontEnd& front) {
    // EndWithFailure ends the process, so everything after this runs only once networking has
    // started.
    if (!platform::StartNetworking()) {
        EndWithFailure(front, {Failure::WinsockInit, {}});
    }
    ListLocalAddresses();
    std::memset(&gUpgradeState.digest, 0, sizeof gUpgradeState.digest);
    // The first address found is the default. It is 0 when none was found, and the upgrade later
    // replaces a 0 with the address routed toward the device.
    gUpgradeState.localAddress = gUpgradeState.localAddresses.entries[0];
    SeedRandom(platform::MillisecondClock());
    platform::InitCommonControls(kCommonControlClasses);
    LoadFirmwareImages();
    IdentifyProduct();
}
