// The devices of an unattended run, from the command line and from device lists: single IPv4
// addresses, ranges of the last octet and CIDR blocks, in the order given, each address once.
#pragma once

#include <cstdint>
#include <istream>
#include <string>
#include <string_view>
#include <vector>

namespace fleet {

// Blocks larger than this are refused: a /20 at most.
inline constexpr std::uint32_t kMostBlockAddresses = 4096;

struct Target {
    std::uint32_t address = 0;  // host order
    // From a range or a block: probed first, and an address that does not answer is no device
    // rather than a failure. A single address listed by itself is a device that must answer.
    bool probed = false;
};

// Appends the addresses `text` names: "10.1.0.5", "10.1.0.10-40" or "10.1.0.0/24". A block
// leaves out its network and broadcast addresses (no device answers as either; a /31 and a /32
// have none). False with the reason in *error, which quotes `text`.
bool ParseDeviceText(std::string_view text, std::vector<Target>* targets, std::string* error);

// Reads a device list: one DEVICE a line, '#' starts a comment, blank lines and surrounding
// blanks are ignored. `name` is how errors name the list ("FILE:LINE: ...").
bool ReadDeviceList(std::istream& in, const std::string& name, std::vector<Target>* targets,
                    std::string* error);

// Keeps the first place of each address. An address both listed alone and inside a range or a
// block counts as listed alone: it must answer.
void RemoveDuplicates(std::vector<Target>* targets);

// A strict dotted IPv4 address: four decimal numbers 0..255 without leading zeros (which some
// readers take for octal). False when `text` is anything else.
bool ParseIpv4(std::string_view text, std::uint32_t* address);

// "a.b.c.d"
std::string DottedText(std::uint32_t address);

}  // namespace fleet
