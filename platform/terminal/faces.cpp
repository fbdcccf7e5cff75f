/*
 * Turns a control's state into the text lines that the drawing code paints, and maps between
 * screen cells and caret positions. ControlLines builds a face for each kind: buttons in angle
 * brackets, fields in square brackets, wrapped labels, a four-field address, a bar of hashes, or
 * an icon picture. Each face is fitted to the control's width and cut to its height.
 * HighlightSpan, EditFirstCell, CursorColumn and PositionAtColumn read the same layout: an edit
 * field scrolls so that the caret stays within its inner cells, and each field of an address takes
 * four cells.
 */
#include "platform/terminal/faces.h"

#include <algorithm>

#include "platform/terminal/text_cells.h"
#include "resources/ids.h"

namespace terminal {
namespace {

using platform::desktop::ControlView;
using resources::ControlKind;

bool IsBracketed(ControlKind kind) {
    // For these kinds, HighlightSpan covers only the cells between the brackets.
    switch (kind) {
        case ControlKind::ValueField:
        case ControlKind::CentredValueField:
        case ControlKind::InputField:
        case ControlKind::PasswordField:
        case ControlKind::DropDownList:
        case ControlKind::AddressEntry:
        case ControlKind::ProgressBar:
            return true;
        default:
            return false;
    }
}

std::string ButtonFace(const ControlView& control, int width) {
    const std::string& label = control.text;
    const char* open = control.isDefault ? "<[" : "< ";
    const char* close = control.isDefault ? "]>" : " >";
    // Too narrow for the brackets: the label matters more.
    if (CellWidth(label) + 4 > width) {
        return Fit(label, width, Align::Centre);
    }
    return Fit(open + label + close, width, Align::Centre);
}

std::string Bracketed(std::string_view inner, int width, Align align = Align::Left) {
    if (width < 2) {
        return Fit(inner, width);
    }
    return "[" + Fit(inner, width - 2, align) + "]";
}

// The text an edit field shows: the password masked, one star a character.
std::string EditShown(const ControlView& control) {
    if (control.kind == ControlKind::PasswordField) {
        // One star per byte of the text, so a byte offset of the caret is also its cell.
        return std::string(control.text.size(), '*');
    }
    return DisplayText(control.text);
}

int CaretCell(const ControlView& control) {
    // The caret is clamped to [0, size]. The result is the number of cells the text before the
    // caret takes.
    std::size_t caret = static_cast<std::size_t>(
        std::clamp(control.caret, 0, static_cast<int>(control.text.size())));
    if (control.kind == ControlKind::PasswordField) {
        return static_cast<int>(caret);
    }
    return CellWidth(DisplayText(std::string_view(control.text).substr(0, caret)));
}

std::string EditLine(const ControlView& control, int width) {
    int inner = width - 2;
    std::string shown = EditShown(control);
    // Shows the inner cells from EditFirstCell on, so the caret cell is always among them.
    return Bracketed(CellSlice(shown, EditFirstCell(control, width), std::max(inner, 0)), width);
}

std::string AddressFace(const std::string& text) {
    std::string parts[4];
    int part = 0;
    for (char ch : text) {
        if (ch == '.') {
            if (++part == 4) {
                break;
            }
        } else if (parts[part].size() < 3) {
            parts[part] += ch;
        }
    }
    std::string face;
    for (int i = 0; i < 4; ++i) {
        face += (i ? "." : "") + Fit(parts[i], 3, Align::Right);
    }
    return face;
}

// First cell of the address face inside the brackets.
int AddressStart(int width) {
    // Centres the address face in the inner width; the 1 skips the left bracket.
    return 1 + (width - 2 - kAddressCells) / 2;
}

std::string ProgressFace(int position, int rangeMax, int inner) {
    int filled = 0;
    if (rangeMax > 0 && inner > 0) {
        // The product is taken in long long so that a large position times the inner width cannot
        // overflow. For example, position 50 with rangeMax 200 and inner 20 fills 5 cells.
        long long clamped = std::clamp(position, 0, rangeMax);
        filled = static_cast<int>(clamped * inner / rangeMax);
    }
    return std::string(static_cast<std::size_t>(filled), '#');
}

// Two-line pictures of the product: an adapter box with its light, a desk telephone.
std::vector<std::string> IconGlyph(int iconId) {
    // Any other id gets the adapter picture.
    if (iconId == kIconTelephone) {
        return {"(___)", "[:::]"};
    }
    return {" ___ ", "[__o]"};
}

}  // namespace

std::vector<std::string> TextLines(const ControlView& control, int width) {
    std::vector<std::string> lines;
    for (const std::string& raw : SplitLines(control.text)) {
        for (std::string& line : WrapWords(raw, width)) {
            lines.push_back(std::move(line));
        }
        // Without this, an empty line in the text would take no row and the lines after it would
        // move up.
        if (raw.empty() && width > 0) {
            lines.emplace_back();  // an empty line wraps to nothing but still takes its row
        }
    }
    return lines;
}

std::vector<std::string> ControlLines(const ControlView& control, int width, int height) {
    std::vector<std::string> lines;
    // A control with no cells shows no lines.
    if (width <= 0 || height <= 0) {
        return lines;
    }
    int inner = width - 2;
    switch (control.kind) {
        case ControlKind::Button:
        case ControlKind::DefaultButton:
            lines.push_back(ButtonFace(control, width));
            break;
        case ControlKind::TextPanel:
        case ControlKind::LabelLeft:
        case ControlKind::LabelRight:
        case ControlKind::LabelCentred: {
            Align align = control.kind == ControlKind::LabelRight     ? Align::Right
                          : control.kind == ControlKind::LabelCentred ? Align::Centre
                                                                      : Align::Left;
            for (const std::string& line : TextLines(control, width)) {
                lines.push_back(Fit(line, width, align));
            }
            break;
        }
        case ControlKind::PlainValue:
            lines.push_back(Fit(control.text, width));
            break;
        case ControlKind::ValueField:
            lines.push_back(Bracketed(control.text, width));
            break;
        case ControlKind::CentredValueField:
            lines.push_back(Bracketed(control.text, width, Align::Centre));
            break;
        case ControlKind::InputField:
        case ControlKind::PasswordField:
            lines.push_back(EditLine(control, width));
            break;
        case ControlKind::DropDownList: {
            // A selection out of range shows an empty entry. The entry is fitted to inner - 2
            // cells so that " v" still fits.
            bool chosen = control.selection >= 0 &&
                          control.selection < static_cast<int>(control.items.size());
            std::string entry = chosen ? control.items[control.selection] : "";
            lines.push_back(inner < 3 ? Bracketed(entry, width)
                                      : "[" + Fit(entry, inner - 2) + " v]");
            break;
        }
        case ControlKind::AddressEntry:
            // The address face is used only when the inner cells can hold it; otherwise the raw
            // text is shown in brackets.
            lines.push_back(inner < kAddressCells
                                ? Bracketed(control.text, width)
                                : "[" + Fit(AddressFace(control.text), inner, Align::Centre) + "]");
            break;
        case ControlKind::ProgressBar:
            lines.push_back(
                Bracketed(ProgressFace(control.position, control.rangeMax, inner), width));
            break;
        case ControlKind::Icon:
            for (const std::string& line : IconGlyph(control.iconId)) {
                lines.push_back(Fit(line, width));
            }
            break;
    }
    // For example, a label that wraps to five lines in a three-row control shows only its first
    // three.
    if (static_cast<int>(lines.size()) > height) {
        lines.resize(static_cast<std::size_t>(height));
    }
    return lines;
}

Span HighlightSpan(const ControlView& control, const std::string& line) {
    std::vector<Glyph> glyphs = Glyphs(line);
    int width = 0;
    int first = -1;
    int last = -1;
    for (const Glyph& g : glyphs) {
        // Tracks the first and last non-blank cells. A bracketed field highlights its inside, a
        // button highlights from its first non-blank cell, and any other control from cell 0. For
        // example, a button line "  <[OK]>  " gives the span {2, 6}.
        if (g.bytes != " ") {
            first = first < 0 ? width : first;
            last = width + g.cells;
        }
        width += g.cells;
    }
    if (IsBracketed(control.kind) && width >= 2) {
        return Span{1, width - 2};
    }
    if (first < 0) {
        return Span{0, 0};
    }
    if (!resources::IsButton(control.kind)) {
        first = 0;
    }
    return Span{first, last - first};
}

int EditFirstCell(const ControlView& control, int width) {
    int inner = width - 2;
    if (inner <= 0) {
        return 0;
    }
    // Scrolls only when the caret would pass the last inner cell. For example, with inner 10 and
    // the caret at cell 14, the first cell is 5 and CursorColumn gives 1 + 14 - 5 = 10, the last
    // inner cell.
    return std::max(0, CaretCell(control) - (inner - 1));
}

int CursorColumn(const ControlView& control, int width) {
    int inner = width - 2;
    if (inner <= 0) {
        // A result of -1 means that no caret is shown.
        return -1;
    }
    switch (control.kind) {
        case ControlKind::InputField:
        case ControlKind::PasswordField:
            return 1 + CaretCell(control) - EditFirstCell(control, width);
        case ControlKind::AddressEntry: {
            if (inner < kAddressCells) {
                return 1 + std::min(CellWidth(control.text), inner - 1);
            }
            // After the digits of the current field; the last field's caret stays inside it.
            int field = std::clamp(control.field, 0, 3);
            // Field 1 gives AddressStart + 7, the cell right after its three digits. Field 3 has
            // no dot after it, so its caret sits on its last digit instead.
            return AddressStart(width) + field * 4 + 3 - (field == 3 ? 1 : 0);
        }
        default:
            return -1;
    }
}

int PositionAtColumn(const ControlView& control, int width, int column) {
    switch (control.kind) {
        case ControlKind::InputField:
        case ControlKind::PasswordField: {
            // Column 0 is the left bracket, so the cell is counted from column 1. This is the
            // inverse of CursorColumn.
            int cell = EditFirstCell(control, width) + std::max(column - 1, 0);
            if (control.kind == ControlKind::PasswordField) {
                return std::min(cell, static_cast<int>(control.text.size()));
            }
            // The byte at which that cell starts, one character of the text at a time.
            std::string_view text = control.text;
            std::size_t byte = 0;
            for (int at = 0; byte < text.size() && at < cell;) {
                std::size_t next = byte + 1;
                // Skips UTF-8 continuation bytes (10xxxxxx), so that the walk moves one whole
                // character at a time. A click inside a wide character lands after it.
                while (next < text.size() &&
                       (static_cast<unsigned char>(text[next]) & 0xC0) == 0x80) {
                    ++next;
                }
                at += CellWidth(DisplayText(text.substr(byte, next - byte)));
                byte = next;
            }
            return static_cast<int>(byte);
        }
        case ControlKind::AddressEntry:
            if (width - 2 < kAddressCells) {
                return -1;
            }
            // Each field takes four cells; a click left of the first field or right of the last is
            // clamped to field 0 or 3.
            return std::clamp((column - AddressStart(width)) / 4, 0, 3);
        default:
            return -1;
    }
}

}  // namespace terminal
