// The devices of an unattended run: parsing and ordering, with no system call.
#include "app/fleet/targets.h"

#include <charconv>
#include <unordered_map>

namespace fleet {
namespace {

// A decimal number 0..max without sign or leading zero.
bool ParseNumber(std::string_view text, unsigned max, unsigned* value) {
    // The four-digit cap keeps from_chars far from overflow. A lone "0" passes, but "00" and "07"
    // are refused; "256" with max 255 fails the range check below.
    if (text.empty() || text.size() > 4 || (text.size() > 1 && text[0] == '0')) {
        return false;
    }
    unsigned v = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    // from_chars stops at the first non-digit, so requiring end to reach the text's end refuses
    // "1a" instead of reading it as 1.
    if (ec != std::errc() || end != text.data() + text.size() || v > max) {
        return false;
    }
    *value = v;
    return true;
}

// Devices are unicast hosts: not 0.x.x.x ("this network"), not multicast or reserved above.
bool DeviceAddress(std::uint32_t address) {
    return (address >> 24) != 0 && (address >> 24) < 224;
}

std::string_view Trim(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) {
        text.remove_prefix(1);
    }
    // Dropping a trailing '\r' lets lines read from CRLF files parse.
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) {
        text.remove_suffix(1);
    }
    return text;
}

}  // namespace

bool ParseIpv4(std::string_view text, std::uint32_t* address) {
    std::uint32_t value = 0;
    for (int part = 0; part < 4; ++part) {
        // The fourth part runs to the end of the text, so "1.2.3.4.5" fails on "4.5". Text with
        // fewer than three dots fails on npos.
        std::size_t dot = part < 3 ? text.find('.') : text.size();
        if (dot == std::string_view::npos) {
            return false;
        }
        unsigned octet = 0;
        if (!ParseNumber(text.substr(0, dot), 255, &octet)) {
            return false;
        }
        value = (value << 8) | octet;
        text.remove_prefix(part < 3 ? dot + 1 : dot);
    }
    *address = value;
    return true;
}

std::string DottedText(std::uint32_t a) {
    return std::to_string(a >> 24) + "." + std::to_string((a >> 16) & 255) + "." +
           std::to_string((a >> 8) & 255) + "." + std::to_string(a & 255);
}

bool ParseDeviceText(std::string_view text, std::vector<Target>* targets, std::string* error) {
    const std::string quoted = "'" + std::string(text) + "'";
    std::uint32_t first = 0;
    if (std::size_t slash = text.find('/'); slash != std::string_view::npos) {
        unsigned prefix = 0;
        if (!ParseIpv4(text.substr(0, slash), &first) ||
            !ParseNumber(text.substr(slash + 1), 32, &prefix)) {
            *error = quoted + " is not a CIDR block such as 10.1.0.0/24";
            return false;
        }
        // The shift is 64-bit because prefix 0 gives 1 << 32. A /24 gives 256; a /19 gives 8192,
        // which the cap refuses.
        const std::uint64_t size = std::uint64_t{1} << (32 - prefix);
        if (size > kMostBlockAddresses) {
            *error = quoted + " has " + std::to_string(size) + " addresses; a block has at most " +
                     std::to_string(kMostBlockAddresses) + " (/20)";
            return false;
        }
        const std::uint32_t hostMask = static_cast<std::uint32_t>(size - 1);
        if ((first & hostMask) != 0) {
            *error = quoted + " has host bits set; the block is " + DottedText(first & ~hostMask) +
                     "/" + std::to_string(prefix);
            return false;
        }
        if (!DeviceAddress(first)) {
            *error = quoted + " is not a block of device addresses";
            return false;
        }
        // The first and last addresses of a block of four or more are its network and broadcast
        // addresses: no device has them, and a broadcast connection attempt is refused anyway.
        const std::uint32_t skip = size >= 4 ? 1 : 0;
        // A /24 yields first+1 through first+254, 254 targets. A /31 keeps both of its addresses
        // and a /32 its only one.
        for (std::uint32_t i = skip; i < size - skip; ++i) {
            targets->push_back({first + i, true});
        }
        return true;
    }
    // A slash is looked for first, so text holding both a slash and a dash is parsed as a block.
    // In a range only the last octet varies.
    if (std::size_t dash = text.find('-'); dash != std::string_view::npos) {
        unsigned last = 0;
        if (!ParseIpv4(text.substr(0, dash), &first) ||
            !ParseNumber(text.substr(dash + 1), 255, &last)) {
            *error = quoted + " is not a range such as 10.1.0.10-40";
            return false;
        }
        if (last < (first & 255)) {
            *error = quoted + " ends before it starts";
            return false;
        }
        if (!DeviceAddress(first)) {
            *error = quoted + " is not a range of device addresses";
            return false;
        }
        // octet is 32-bit, so with last at 255 the loop ends at 256 instead of wrapping.
        for (std::uint32_t octet = first & 255; octet <= last; ++octet) {
            targets->push_back({(first & ~255u) | octet, true});
        }
        return true;
    }
    if (!ParseIpv4(text, &first)) {
        *error =
            quoted + " is not an IPv4 address, a range (10.1.0.10-40) or a block (10.1.0.0/24)";
        return false;
    }
    if (!DeviceAddress(first)) {
        *error = quoted + " is not a device address";
        return false;
    }
    targets->push_back({first, false});
    return true;
}

bool ReadDeviceList(std::istream& in, const std::string& name, std::vector<Target>* targets,
                    std::string* error) {
    std::string line;
    // number counts every line, blank and comment lines included, so errors name the line as it
    // stands in the list.
    for (int number = 1; std::getline(in, line); ++number) {
        std::string_view text = line;
        if (std::size_t hash = text.find('#'); hash != std::string_view::npos) {
            text = text.substr(0, hash);
        }
        text = Trim(text);
        if (text.empty()) {
            continue;
        }
        std::string why;
        // Addresses appended by earlier lines remain in *targets when a later line fails.
        if (!ParseDeviceText(text, targets, &why)) {
            *error = name + ":" + std::to_string(number) + ": " + why;
            return false;
        }
    }
    return true;
}

void RemoveDuplicates(std::vector<Target>* targets) {
    std::unordered_map<std::uint32_t, std::size_t> place;
    std::vector<Target> kept;
    for (const Target& t : *targets) {
        // place maps each address to its index in kept, so the first occurrence fixes the order.
        auto [it, fresh] = place.emplace(t.address, kept.size());
        if (fresh) {
            kept.push_back(t);
        } else {
            // probed stays true only while every occurrence came from a range or block; a single
            // listing makes it false for good.
            kept[it->second].probed = kept[it->second].probed && t.probed;
        }
    }
    *targets = std::move(kept);
}

}  // namespace fleet
