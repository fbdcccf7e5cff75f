// The bare transfer of the benchmark (bench/run_bench.sh): the utility's TFTP listener and
// transfer, dialogs included, serving an image with nothing drawing them. Prints the bound port
// on standard output and serves until it is killed, two minutes at the most.
//
//   bare_listener IMAGE LOCAL_ADDRESS FILE_NAME DEVICE_ADDRESS_TEXT
#include <arpa/inet.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <thread>
#include <vector>

#include "app/dialog_front_end.h"
#include "app/upgrade_sequence.h"
#include "state/upgrade_state.h"
#include "tftp/tftp_listener.h"

namespace {

constexpr int kMostSeconds = 120;

}  // namespace

int main(int argc, char** argv) {
    if (argc != 5) {
        std::fprintf(stderr,
                     "usage: bare_listener IMAGE LOCAL_ADDRESS FILE_NAME DEVICE_ADDRESS_TEXT\n");
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    static const std::vector<std::uint8_t> image((std::istreambuf_iterator<char>(in)),
                                                 std::istreambuf_iterator<char>());
    in_addr local{};
    if (image.empty() || ::inet_pton(AF_INET, argv[2], &local) != 1) {
        std::fprintf(stderr, "bare_listener: cannot read the image %s or the address %s\n", argv[1],
                     argv[2]);
        return 2;
    }
    gUpgradeState.targetImage.bytes = image.data();
    gUpgradeState.targetImage.size = static_cast<std::uint32_t>(image.size());
    gUpgradeState.stage.store(Target);
    std::snprintf(gUpgradeState.deviceAddressText, sizeof gUpgradeState.deviceAddressText, "%s",
                  argv[4]);
    gUpgradeState.transferFileName.Set(argv[3]);
    std::printf("%u\n", StartSecondHalf(Dialogs(), ntohl(local.s_addr)));
    std::fflush(stdout);
    // The listener's thread ends the process once the upgrade is over; the benchmark kills it
    // sooner. Either way it serves no longer than this.
    std::this_thread::sleep_for(std::chrono::seconds(kMostSeconds));
    return 1;
}
