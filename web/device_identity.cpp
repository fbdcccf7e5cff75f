/*
 * Tells whether two device records come from different devices by their MAC address and serial
 * number, each reduced to lower-case letters, digits and non-ASCII bytes, and formats those fields
 * for messages.
 */
#include "web/device_identity.h"

#include "web/lower_case.h"

namespace {

// A field without its separators (ASCII blanks, controls and punctuation), in lower case:
// "02:5a-45" and "025A45" are the same.
std::string Essence(const char* field) {
    std::string essence;
    for (const char* p = field; *p != '\0'; ++p) {
        const char c = LowerCase(*p);
        if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
            static_cast<unsigned char>(c) >= 0x80) {
            essence += c;
        }
    }
    return essence;
}

bool Conflicts(const char* known, const char* seen) {
    const std::string a = Essence(known);
    const std::string b = Essence(seen);
    // "02:5a-45" against "025A45": both reduce to "025a45", so there is no conflict. A field that
    // reduces to nothing, such as "--", never conflicts.
    return !a.empty() && !b.empty() && a != b;
}

}  // namespace

bool IsAnotherDevice(const DeviceInfo& known, const DeviceInfo& page) {
    return Conflicts(known.macAddress, page.macAddress) ||
           Conflicts(known.serialNumber, page.serialNumber);
}

std::string IdentityText(const DeviceInfo& info) {
    std::string text;
    if (info.serialNumber[0] != '\0') {
        text = std::string("serial ") + info.serialNumber;
    }
    if (info.macAddress[0] != '\0') {
        text += (text.empty() ? "MAC " : ", MAC ") + std::string(info.macAddress);
    }
    return text;
}
