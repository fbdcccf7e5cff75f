// Test seams of the platform layer: let tests simulate conditions the machine does not have.
// They are linked into test programs only (platform/testing/test_seams.cpp), in place of the
// shipped program's direct calls (platform/direct.cpp), on POSIX and on Windows alike.
#pragma once

#include <cstdint>

namespace platform::testing {

// The clock runs `factor` times faster and every sleep and socket wait is `factor` times shorter
// (1 = real time). Counts of polls, time-outs and ticks stay as they are; only wall time shrinks.
void SetTimeScale(std::uint32_t factor);
// Makes StartNetworking fail, as a missing socket layer would.
void SetNetworkingFails(bool fails);
// Makes every later StartThread fail, as a process out of threads would.
void SetThreadStartFails(bool fails);
// Replaces the list of local addresses (network order); a negative count restores the real list.
void SetLocalAddressesOverride(const std::uint32_t* networkOrder, int count);

}  // namespace platform::testing

namespace platform::desktop {

// Resets the virtual desktop between tests (no window may be open). POSIX only.
void ResetForTest();

}  // namespace platform::desktop
