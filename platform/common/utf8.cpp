/*
 * Decodes one UTF-8 character at an index and moves the index past it, and encodes a code point
 * onto a string. Anything malformed, overlong, a surrogate or past U+10FFFF gives
 * kReplacementCharacter and advances the index by one byte, so a decoding loop always makes
 * progress.
 */
#include "platform/utf8.h"

namespace platform {

char32_t DecodeUtf8(std::string_view s, std::size_t& i) {
    auto byte = [&s](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    unsigned char lead = byte(i);
    if (lead < 0x80) {
        ++i;
        return lead;
    }
    std::size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC2 ? 2 : 0;
    // A sequence cut short by the end of the string is caught here, before any continuation byte
    // is read.
    if (length == 0 || lead > 0xF4 || i + length > s.size()) {
        ++i;
        return kReplacementCharacter;
    }
    char32_t ch = lead & (0x3F >> (length - 1));
    for (std::size_t k = 1; k < length; ++k) {
        unsigned char next = byte(i + k);
        if ((next & 0xC0) != 0x80) {
            ++i;
            return kReplacementCharacter;
        }
        ch = (ch << 6) | (next & 0x3F);
    }
    constexpr char32_t kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
    if (ch < kSmallest[length] || ch > 0x10FFFF || (ch >= 0xD800 && ch <= 0xDFFF)) {
        ++i;
        return kReplacementCharacter;
    }
    i += length;
    return ch;
}

// Uses the fewest bytes for ch: U+20AC, for instance, gives E2 82 AC, and U+FFFD gives EF BF BD.
void EncodeUtf8(char32_t ch, std::string& out) {
    if (ch < 0x80) {
        out += static_cast<char>(ch);
    } else if (ch < 0x800) {
        out += static_cast<char>(0xC0 | (ch >> 6));
        out += static_cast<char>(0x80 | (ch & 0x3F));
    } else if (ch < 0x10000) {
        out += static_cast<char>(0xE0 | (ch >> 12));
        out += static_cast<char>(0x80 | ((ch >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (ch & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (ch >> 18));
        out += static_cast<char>(0x80 | ((ch >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((ch >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (ch & 0x3F));
    }
}

}  // namespace platform
