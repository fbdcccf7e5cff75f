// The address entry: the device's IPv4 address and the local address to use.
#pragma once

#include <cstdint>

#include "platform/dialogs.h"

std::intptr_t AddressDialogProc(platform::Hwnd dialog, std::uint32_t message, std::uintptr_t wParam,
                                std::intptr_t lParam);
// ParseDottedAddress's results. The address is 0 on every code but kAddressParsed.
inline constexpr int kAddressParsed = 0;
inline constexpr int kAddressValueAbove255 = 1;
inline constexpr int kAddressTooManyParts = 2;
inline constexpr int kAddressTooFewParts = 3;
inline constexpr int kAddressLengthOutside7To15 = 4;
inline constexpr int kAddressOtherCharacter = 5;  // not a digit, "." or "*"
int ParseDottedAddress(const char* text, std::uint32_t* address);
// Writes a new "/zeb%x.bi%d" transfer file name into the upgrade state, drawing the number
// from the process's pseudo-random sequence.
void MakeTransferFileName(int stageValue);
// "/zeb%x.bi%d" with `value` masked to 16 bits and the stage digit, cut to `capacity`.
void FormatTransferFileName(unsigned value, int stageValue, char* name, int capacity);
