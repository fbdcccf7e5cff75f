#include "platform/safe_text.h"

#include "platform/utf8.h"

namespace platform {
namespace {

constexpr char32_t kControlPictures = 0x2400;  // U+2400..U+241F name C0
constexpr char32_t kDeletePicture = 0x2421;

bool IsBidirectionalControl(char32_t ch) {
    return (ch >= 0x202A && ch <= 0x202E) || (ch >= 0x2066 && ch <= 0x2069);
}

}  // namespace

std::string SafeText(std::string_view raw) {
    std::string out;
    out.reserve(raw.size());
    for (std::size_t i = 0; i < raw.size();) {
        char32_t ch = DecodeUtf8(raw, i);
        if (ch < 0x20) {
            ch = kControlPictures + ch;
        } else if (ch == 0x7F) {
            ch = kDeletePicture;
        } else if ((ch >= 0x80 && ch < 0xA0) || IsBidirectionalControl(ch)) {
            ch = kReplacementCharacter;
        }
        EncodeUtf8(ch, out);
    }
    return out;
}

}  // namespace platform
