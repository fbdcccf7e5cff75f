// The device's answer as one exchange reads it: a chunked body decoded, the status
// classification (which hands a 401 challenge on to the Digest parser), then the scraping of the
// five identity fields from the same text and the check that it carries the status page.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "fuzz/fuzz_check.h"
#include "state/upgrade_state.h"
#include "web/http_exchange.h"

namespace {

constexpr int kFieldLimit = kDeviceInfoFieldSize - 1;
constexpr char kUntouched[] = "untouched";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > static_cast<std::size_t>(kResponseCapacity)) {
        return 0;  // the response area holds no more
    }
    // The bytes received and the NUL after them, in an area of exactly that size, so that a
    // read past the answer is caught.
    std::vector<char> area(data, data + size);
    area.push_back('\0');
    const std::int32_t length = static_cast<std::int32_t>(size);
    // The body's chunks, when the answer were chunked from its first empty line on: the end is
    // found where the decoding succeeds, and the decoded text is never longer.
    const char* blank = std::strstr(area.data(), "\r\n\r\n");
    if (blank != nullptr) {
        const std::int32_t bodyStart = static_cast<std::int32_t>(blank - area.data()) + 4;
        std::int32_t from = bodyStart;
        const std::int32_t end = ChunkedBodyEnd(area.data(), length, &from);
        FUZZ_CHECK(end == kChunkedIncomplete || end == kChunkedMalformed ||
                   (end > bodyStart && end <= length));
        FUZZ_CHECK(from >= bodyStart && from <= length);
        std::vector<char> decoded(area);
        const std::int32_t decodedLength = DecodeChunkedBody(decoded.data(), length, bodyStart);
        FUZZ_CHECK(decodedLength == kChunkedMalformed ||
                   (decodedLength >= bodyStart && decodedLength <= length &&
                    decoded[static_cast<std::size_t>(decodedLength)] == '\0'));
        FUZZ_CHECK((end > 0) == (decodedLength >= 0));
    }
    const char* text = area.data();

    DigestState digest{};
    int result = ClassifyResponse(text, &digest);
    FUZZ_CHECK(result >= -2 && result <= 2);
    FUZZ_CHECK(IsTerminatedWithin(digest.realm, sizeof digest.realm));
    FUZZ_CHECK(IsTerminatedWithin(digest.nonce, sizeof digest.nonce));
    FUZZ_CHECK(IsTerminatedWithin(digest.qop, sizeof digest.qop));
    FUZZ_CHECK(IsTerminatedWithin(digest.algorithm, sizeof digest.algorithm));
    FUZZ_CHECK(IsTerminatedWithin(digest.opaque, sizeof digest.opaque));
    if (result == 0) {
        FUZZ_CHECK(std::strncmp(text, "HTTP/1.1", 8) == 0);
    }

    const bool carries = CarriesStatusPage(text);
    FUZZ_CHECK(!carries || std::strstr(text, "Software Version:") != nullptr);

    DeviceInfo info;
    char* fields[] = {info.productName, info.macAddress, info.softwareVersion, info.hardwareVersion,
                      info.serialNumber};
    const char* labels[] = {"Product Name:", "MAC Address:", "Software Version:",
                            "Hardware Version:", "Serial Number:"};
    for (int i = 0; i < 5; ++i) {
        std::memcpy(fields[i], kUntouched, sizeof kUntouched);
        ExtractLabeledField(text, labels[i], fields[i], kFieldLimit);
        FUZZ_CHECK(IsTerminatedWithin(fields[i], kDeviceInfoFieldSize));
        // A value holds no "<" and is cut to the limit; a missing label leaves the field alone.
        FUZZ_CHECK(std::strchr(fields[i], '<') == nullptr ||
                   std::strcmp(fields[i], kUntouched) == 0);
        if (std::strstr(text, labels[i]) == nullptr) {
            FUZZ_CHECK(std::strcmp(fields[i], kUntouched) == 0);
        }
    }
    return 0;
}
