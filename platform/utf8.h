// UTF-8 decoding and encoding, one character at a time, for the safe text and the terminal's
// cells. Pure, in both builds.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace platform {

// What stands for a character that cannot be decoded or shown.
inline constexpr char32_t kReplacementCharacter = 0xFFFD;

// Decodes one UTF-8 character at `i` and moves past it; an invalid or overlong sequence, a
// surrogate or a value past U+10FFFF gives kReplacementCharacter for its first byte alone.
// `i` must be below s.size().
char32_t DecodeUtf8(std::string_view s, std::size_t& i);

// Appends the UTF-8 form of `ch` (at most U+10FFFF) to `out`.
void EncodeUtf8(char32_t ch, std::string& out);

}  // namespace platform
