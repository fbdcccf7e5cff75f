// Which status page is the device's own: the MAC address and the serial number, as devices and
// their neighbours write them.
#include "web/device_identity.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

// Sets only the MAC and serial; the value-initialised rest stays zero, so every other field is
// empty.
DeviceInfo Identity(const char* mac, const char* serial) {
    DeviceInfo info{};
    std::strcpy(info.macAddress, mac);
    std::strcpy(info.serialNumber, serial);
    return info;
}

// Letter case and the separators colon, dot, hyphen and space do not count, so "025A.4542-0001"
// matches "02:5a:45:42:00:01". A serial of " - " counts as missing, and a field missing on either
// side decides nothing. Serials that differ only in bytes beyond ASCII still name another device.
TEST(DeviceIdentityTest, OnlyAFieldOnBothThatDiffersTellsAnotherDevice) {
    const struct {
        const char* name;
        DeviceInfo known;
        DeviceInfo page;
        bool another;
    } kCases[] = {
        {"the same", Identity("02:5A:45:42:00:01", "ZEB0012345"),
         Identity("02:5A:45:42:00:01", "ZEB0012345"), false},
        {"letter case and separators", Identity("02:5a:45:42:00:01", "zeb-001 2345"),
         Identity("025A.4542-0001", "ZEB0012345"), false},
        {"another serial", Identity("02:5A:45:42:00:01", "ZEB0012345"),
         Identity("02:5A:45:42:00:01", "OTHERSN"), true},
        {"another MAC", Identity("02:5A:45:42:00:01", "ZEB0012345"),
         Identity("02:5A:45:42:00:02", "ZEB0012345"), true},
        {"no serial after, another MAC", Identity("02:5A:45:42:00:01", "ZEB0012345"),
         Identity("02:5A:45:42:00:02", ""), true},
        {"fields missing after", Identity("02:5A:45:42:00:01", "ZEB0012345"), Identity("", " - "),
         false},
        {"nothing known before", Identity("", ""), Identity("02:5A:45:42:00:02", "OTHERSN"), false},
        {"a serial only by its letters beyond ASCII", Identity("", "ZEB\xc3\xa9"),
         Identity("", "ZEB\xc3\xa8"), true},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(IsAnotherDevice(c.known, c.page), c.another);
    }
}

// A field is named only when it is non-empty, serial before MAC, joined by a comma and a space;
// with neither field the text is empty.
TEST(DeviceIdentityTest, TextNamesTheFieldsGiven) {
    EXPECT_EQ(IdentityText(Identity("02:5A:45:42:00:01", "ZEB0012345")),
              "serial ZEB0012345, MAC 02:5A:45:42:00:01");
    EXPECT_EQ(IdentityText(Identity("02:5A:45:42:00:01", "")), "MAC 02:5A:45:42:00:01");
    EXPECT_EQ(IdentityText(Identity("", "")), "");
}

}  // namespace
