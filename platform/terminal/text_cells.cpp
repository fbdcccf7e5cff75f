/*
 * Turns UTF-8 text into terminal cells. Bytes are decoded to code points and re-encoded, and the C
 * library's UTF-8 tables give each character's width. Glyph grouping is the base of everything
 * else: a printable character together with the combining marks after it is one glyph, and
 * anything unprintable becomes a one-cell U+FFFD. Measuring, slicing, mapping cells back to bytes,
 * padding and word wrapping all walk these glyphs, so they agree on where each glyph starts and
 * how many cells it takes.
 */
#include "platform/terminal/text_cells.h"

#include <locale.h>
#include <wchar.h>

#include <algorithm>

#include "platform/safe_text.h"

namespace terminal {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Decodes one UTF-8 character at `i` and moves past it; an invalid or overlong sequence, a
// surrogate or a value past U+10FFFF gives kReplacement for its first byte alone.
char32_t Decode(std::string_view s, std::size_t& i) {
    auto byte = [&s](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    unsigned char lead = byte(i);
    if (lead < 0x80) {
        ++i;
        return lead;
    }
    // Leads 0x80 to 0xC1 (continuation bytes, and leads that could only start an overlong two-byte
    // form) give length 0; 0xE2, say, gives 3.
    int length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC2 ? 2 : 0;
    // A lead above 0xF4 could only start a value past U+10FFFF; a sequence cut short by the end of
    // the text is rejected too.
    if (length == 0 || lead > 0xF4 || i + length > s.size()) {
        ++i;
        return kReplacement;
    }
    // Keeps the payload bits of the lead: 0x1F for two bytes, 0x0F for three, 0x07 for four.
    char32_t ch = lead & (0x3F >> (length - 1));
    for (int k = 1; k < length; ++k) {
        unsigned char next = byte(i + k);
        if ((next & 0xC0) != 0x80) {
            // Only the lead is consumed, so the bytes after it are decoded on their own.
            ++i;
            return kReplacement;
        }
        ch = (ch << 6) | (next & 0x3F);
    }
    // The smallest value each length may carry; E0 80 80 decodes to 0, below 0x800, and is
    // rejected as overlong.
    constexpr char32_t kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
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

// Cells of a character by the C library's tables for UTF-8, whatever the process's own locale:
// -1 for a character that is not printable.
int Width(char32_t ch) {
    if (ch < 0x80) {
        return ch >= 0x20 && ch < 0x7F ? 1 : -1;
    }
    // Created once. uselocale switches only the calling thread, so the process's own locale is
    // left as it was.
    static const locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
    if (utf8 == static_cast<locale_t>(0)) {
        // Without the tables, C1 controls (0x80 to 0x9F) still count as unprintable.
        return ch >= 0xA0 ? 1 : -1;  // no tables: every character one cell
    }
    locale_t previous = uselocale(utf8);
    int width = ::wcwidth(static_cast<wchar_t>(ch));
    uselocale(previous);
    return width;
}

}  // namespace

std::string DisplayText(std::string_view raw) {
    // The shared rule first (controls, bidirectional controls, invalid UTF-8); then whatever
    // else the terminal cannot print.
    const std::string safe = platform::SafeText(raw);
    std::string out;
    out.reserve(safe.size());
    for (std::size_t i = 0; i < safe.size();) {
        char32_t ch = Decode(safe, i);
        // A zero-width combining mark (width 0) is kept; only a width of -1 is replaced.
        Encode(Width(ch) < 0 ? kReplacement : ch, out);
    }
    return out;
}

std::vector<Glyph> Glyphs(std::string_view text) {
    std::vector<Glyph> glyphs;
    for (std::size_t i = 0; i < text.size();) {
        std::size_t start = i;
        char32_t ch = Decode(text, i);
        int width = Width(ch);
        // A combining mark joins the glyph before it; one at the very start has no glyph to join
        // and becomes U+FFFD below.
        if (width == 0 && !glyphs.empty()) {
            glyphs.back().bytes.append(text.substr(start, i - start));  // a combining mark
            continue;
        }
        if (width <= 0) {
            glyphs.push_back(Glyph{"\xEF\xBF\xBD", 1});  // U+FFFD
            continue;
        }
        glyphs.push_back(Glyph{std::string(text.substr(start, i - start)), width});
    }
    return glyphs;
}

std::u32string CodePoints(std::string_view text) {
    std::u32string points;
    for (std::size_t i = 0; i < text.size();) {
        points += Decode(text, i);
    }
    return points;
}

int CellWidth(std::string_view text) {
    int cells = 0;
    for (const Glyph& g : Glyphs(text)) {
        cells += g.cells;
    }
    return cells;
}

std::string CellSlice(std::string_view text, int first, int width) {
    std::string out;
    int at = 0;
    for (const Glyph& g : Glyphs(text)) {
        // Only glyphs wholly inside the range are kept. A two-cell glyph at cells 3 and 4 with
        // first 4 is dropped, so the slice can come out narrower than `width`.
        if (at >= first && at + g.cells <= first + width) {
            out += g.bytes;
        }
        at += g.cells;
    }
    return out;
}

std::size_t ByteOfCell(std::string_view text, int cell) {
    int at = 0;
    std::size_t byte = 0;
    for (const Glyph& g : Glyphs(text)) {
        // Returns the start of the first glyph at or past `cell`; a cell inside a wide glyph maps
        // to the glyph after it, and a cell past the end maps to the text's size.
        if (at >= cell) {
            return byte;
        }
        at += g.cells;
        byte += g.bytes.size();
    }
    return text.size();
}

std::string Fit(std::string_view text, int width, Align align) {
    if (width <= 0) {
        return "";
    }
    std::string fitted;
    int used = 0;
    for (const Glyph& g : Glyphs(text)) {
        // Stops at the first glyph that does not fit, so a wide glyph never hangs half over the
        // edge.
        if (used + g.cells > width) {
            break;
        }
        fitted += g.bytes;
        used += g.cells;
    }
    int pad = width - used;
    // Width 10 with 7 cells used, centred: pad 3, 1 space before and 2 after.
    int before = align == Align::Right ? pad : align == Align::Centre ? pad / 2 : 0;
    return std::string(static_cast<std::size_t>(before), ' ') + fitted +
           std::string(static_cast<std::size_t>(pad - before), ' ');
}

std::vector<std::string> SplitLines(std::string_view text) {
    std::vector<std::string> lines;
    // Empty text has no lines, while "\n" has two empty ones.
    if (text.empty()) {
        return lines;
    }
    std::size_t start = 0;
    for (;;) {
        std::size_t end = text.find('\n', start);
        std::string_view line =
            text.substr(start, end == std::string_view::npos ? end : end - start);
        if (!line.empty() && line.back() == '\r') {
            line.remove_suffix(1);
        }
        lines.emplace_back(line);
        if (end == std::string_view::npos) {
            return lines;
        }
        start = end + 1;
    }
}

std::vector<std::string> WrapWords(std::string_view text, int width) {
    std::vector<std::string> lines;
    if (width <= 0) {
        return lines;
    }
    for (const std::string& hard : SplitLines(text)) {
        std::vector<Glyph> glyphs = Glyphs(hard);
        // An empty hard line stays as one empty line.
        if (glyphs.empty()) {
            lines.emplace_back();
            continue;
        }
        std::size_t at = 0;
        while (at < glyphs.size()) {
            // The glyphs that fit from `at`, and the last space among them that leaves a word
            // before it.
            std::size_t end = at;
            int used = 0;
            while (end < glyphs.size() && used + glyphs[end].cells <= width) {
                used += glyphs[end++].cells;
            }
            end = std::max(end, at + 1);  // a glyph wider than the line still moves on
            std::size_t cut = end;
            // If the glyph just past the fitted run is a space, the line breaks there with no
            // search.
            if (end < glyphs.size() && glyphs[end].bytes != " ") {
                // Looks back for the last space. Width 5 on "ab cdef" fits "ab cd"; the space at 2
                // has "ab" before it, so the line is "ab" and "cdef" comes next. A space with only
                // spaces before it leaves the cut at `end`, splitting the word.
                for (std::size_t k = end; k-- > at;) {
                    if (glyphs[k].bytes == " ") {
                        bool wordBefore = false;
                        for (std::size_t j = at; j < k; ++j) {
                            wordBefore = wordBefore || glyphs[j].bytes != " ";
                        }
                        if (wordBefore) {
                            cut = k;
                        }
                        break;
                    }
                }
            }
            std::size_t last = cut;
            // Spaces before the cut are dropped from the line.
            while (last > at && glyphs[last - 1].bytes == " ") {
                --last;
            }
            std::string line;
            for (std::size_t k = at; k < last; ++k) {
                line += glyphs[k].bytes;
            }
            bool moreFollows = cut < glyphs.size();
            at = cut;
            while (at < glyphs.size() && glyphs[at].bytes == " ") {
                ++at;
            }
            // An empty piece is kept only when glyphs remain or nothing followed the cut, so
            // spaces skipped at the end of a cut line do not add an empty line of their own.
            if (!line.empty() || !moreFollows || at < glyphs.size()) {
                lines.push_back(line);
            }
        }
    }
    return lines;
}

}  // namespace terminal
