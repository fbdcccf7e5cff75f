// Text as the terminal shows it. Texts can come from the device, so every byte is made safe
// (DisplayText) before it reaches the screen, once, where the renderer takes its snapshot
// (shown_windows.h), by the rule of platform/safe_text.h: control characters and bidirectional
// controls become visible replacements, invalid UTF-8 becomes U+FFFD. Widths are counted in
// terminal cells (a wide character takes two, a combining mark none). Every function here takes
// and gives UTF-8.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace terminal {

// The text with every byte made safe to draw; valid UTF-8 that is printable passes unchanged.
std::string DisplayText(std::string_view raw);
// The cells a safe text takes.
int CellWidth(std::string_view text);

// One character as drawn: its UTF-8 (with any combining marks after it) and its cells (1 or 2).
struct Glyph {
    std::string bytes;
    int cells;
};
std::vector<Glyph> Glyphs(std::string_view text);

// The characters of a text, for the wide-character drawing calls.
std::u32string CodePoints(std::string_view text);

enum class Align { Left, Right, Centre };
// Pads or cuts a safe text to exactly `width` cells; a wide character that would be cut in two
// becomes a space.
std::string Fit(std::string_view text, int width, Align align = Align::Left);
// The cells from `first` on, at most `width` of them (a wide character cut in two is dropped).
std::string CellSlice(std::string_view text, int first, int width);
// The byte index in `text` at which the cell `cell` starts (the text's size past its end).
std::size_t ByteOfCell(std::string_view text, int cell);

// Lines break at "\r\n" (and a lone "\n").
std::vector<std::string> SplitLines(std::string_view text);
// Wraps a safe text at word boundaries within `width` cells; hard breaks are kept; a word
// longer than the width is cut. Spaces at a wrap point are dropped.
std::vector<std::string> WrapWords(std::string_view text, int width);

}  // namespace terminal
