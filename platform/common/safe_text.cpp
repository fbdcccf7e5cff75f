/*
 * Makes raw bytes safe to show as UTF-8 text. Each character is decoded; C0 controls and DEL
 * become their control pictures, and C1 and bidirectional controls become U+FFFD. The result is
 * encoded again, so a malformed byte also comes out as U+FFFD.
 */
#include "platform/safe_text.h"

namespace platform {
namespace {

constexpr char32_t kReplacement = 0xFFFD;
constexpr char32_t kControlPictures = 0x2400;  // U+2400..U+241F name C0
constexpr char32_t kDeletePicture = 0x2421;

// Decodes one UTF-8 character at `i` and moves past it; an invalid or overlong sequence, a
// surrogate or a value past U+10FFFF gives kReplacement for its first byte alone.
char32_t Decode(std::string_view s, std::size_t& i) {
    auto byte = [&s](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    unsigned char lead = byte(i);
    if (lead < 0x80) {
        ++i;
        return lead;
    }
    // 0xC0 and 0xC1 can only begin overlong two-byte forms, so they get length 0; 0xE2, for
    // instance, gives 3.
    std::size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC2 ? 2 : 0;
    if (length == 0 || lead > 0xF4 || i + length > s.size()) {
        ++i;
        return kReplacement;
    }
    // The lead keeps 7 - length bits: 0x1F for two bytes, 0x0F for three, 0x07 for four.
    char32_t ch = lead & (0x3F >> (length - 1));
    for (std::size_t k = 1; k < length; ++k) {
        unsigned char next = byte(i + k);
        if ((next & 0xC0) != 0x80) {
            // Only the lead byte is skipped, so the byte that broke the sequence is decoded again
            // on its own.
            ++i;
            return kReplacement;
        }
        ch = (ch << 6) | (next & 0x3F);
    }
    constexpr char32_t kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
    // E0 80 80 decodes to 0, which is below 0x800, so it is rejected as overlong.
    if (ch < kSmallest[length] || ch > 0x10FFFF || (ch >= 0xD800 && ch <= 0xDFFF)) {
        ++i;
        return kReplacement;
    }
    i += length;
    return ch;
}

void Encode(char32_t ch, std::string& out) {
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

// The embedding, override and isolate controls, which reorder the text shown after them.
bool IsBidirectionalControl(char32_t ch) {
    return (ch >= 0x202A && ch <= 0x202E) || (ch >= 0x2066 && ch <= 0x2069);
}

}  // namespace

std::string SafeText(std::string_view raw) {
    std::string out;
    out.reserve(raw.size());
    for (std::size_t i = 0; i < raw.size();) {
        char32_t ch = Decode(raw, i);
        if (ch < 0x20) {
            // 0x0A, for instance, becomes U+240A.
            ch = kControlPictures + ch;
        } else if (ch == 0x7F) {
            ch = kDeletePicture;
        } else if ((ch >= 0x80 && ch < 0xA0) || IsBidirectionalControl(ch)) {
            ch = kReplacement;
        }
        Encode(ch, out);
    }
    return out;
}

}  // namespace platform
