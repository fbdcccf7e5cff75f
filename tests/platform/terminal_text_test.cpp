// Text from the device drawn as text: every byte made safe, widths counted in cells.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/terminal/faces.h"
#include "platform/terminal/shown_windows.h"
#include "platform/terminal/text_cells.h"

namespace {

using platform::desktop::ControlView;
using resources::ControlKind;

TEST(TerminalText, ControlCharactersAndBadBytesBecomeVisibleReplacements) {
    struct Case {
        const char* raw;
        const char* shown;
        int cells;
    };
    const Case cases[] = {
        {"A\rB", "A\u240dB", 3},
        {"\n\t\b", "\u240a\u2409\u2408", 3},
        {"\x1b[2J", "\u241b[2J", 4},
        {"\x01\x1f", "\u2401\u241f", 2},
        {"\x7f", "\u2421", 1},
        {"\xc2\x85", "\ufffd", 1},  // C1 control, well encoded
        {"\x9b"
         "1m",
         "\ufffd"
         "1m",
         3},                                            // C1 as a raw byte
        {"\xff\xc3", "\ufffd\ufffd", 2},                // invalid and truncated
        {"\xc0\xaf", "\ufffd\ufffd", 2},                // overlong
        {"\xed\xa0\x80", "\ufffd\ufffd\ufffd", 3},      // a surrogate
        {"\xc3\xa9t\xc3\xa9", "\xc3\xa9t\xc3\xa9", 3},  // valid UTF-8 passes unchanged
        {"\xe6\xbc\xa2\xe5\xad\x97", "\xe6\xbc\xa2\xe5\xad\x97", 4},  // wide characters
        {"e\xcc\x81", "e\xcc\x81", 1},                                // a combining mark
        // Bidirectional controls, which would reorder what follows them.
        {"\u202ex\u202a\u202b\u202c\u202d", "\ufffdx\ufffd\ufffd\ufffd\ufffd", 6},
        {"\u2066\u2067\u2068\u2069", "\ufffd\ufffd\ufffd\ufffd", 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.raw);
        std::string shown = terminal::DisplayText(c.raw);
        EXPECT_EQ(shown, c.shown);
        EXPECT_EQ(terminal::CellWidth(shown), c.cells);
        for (unsigned char byte : shown) {
            EXPECT_TRUE(byte >= 0x20 && byte != 0x7f) << static_cast<int>(byte);
        }
    }
}

TEST(TerminalText, FittingAndWrappingCountCellsNotBytes) {
    const std::string wide = "\xe6\xbc\xa2\xe5\xad\x97";       // two characters, four cells
    EXPECT_EQ(terminal::Fit(wide + "x", 3), "\xe6\xbc\xa2 ");  // never half a character
    EXPECT_EQ(terminal::Fit("\xc3\xa9t\xc3\xa9", 5, terminal::Align::Right), "  \xc3\xa9t\xc3\xa9");
    EXPECT_EQ(terminal::CellWidth(terminal::Fit(wide, 7, terminal::Align::Centre)), 7);
    EXPECT_EQ(terminal::CellSlice("ab" + wide, 2, 2), "\xe6\xbc\xa2");
    EXPECT_EQ(terminal::ByteOfCell("\xc3\xa9t", 1), 2u);
    EXPECT_EQ(terminal::WrapWords("\xc3\xa9t\xc3\xa9 \xc3\xa9t\xc3\xa9", 4),
              (std::vector<std::string>{"\xc3\xa9t\xc3\xa9", "\xc3\xa9t\xc3\xa9"}));
}

ControlView Field(ControlKind kind, const std::string& text, int caret) {
    ControlView c{};
    c.kind = kind;
    c.text = text;
    c.selection = -1;
    c.caret = caret;
    c.field = -1;
    return c;
}

// A value field holding the device's bytes keeps its width whatever the bytes are.
TEST(TerminalText, DeviceValuesKeepTheirFieldWidth) {
    const char* values[] = {"SN\r\n12\t3", "\x1b[2J\x1b[H", "\xc2\x85\x9b\xff",
                            "\xe6\xbc\xa2\xe5\xad\x97\xe6\xbc\xa2\xe5\xad\x97\xe6\xbc\xa2"
                            "\xe5\xad\x97\xe6\xbc\xa2"};
    for (const char* value : values) {
        SCOPED_TRACE(value);
        for (ControlKind kind : {ControlKind::ValueField, ControlKind::CentredValueField,
                                 ControlKind::PlainValue, ControlKind::InputField}) {
            std::vector<std::string> lines = terminal::ControlLines(
                terminal::ShownControl(
                    Field(kind, value, static_cast<int>(std::string(value).size()))),
                14, 1);
            ASSERT_EQ(lines.size(), 1u);
            EXPECT_EQ(terminal::CellWidth(lines[0]), 14);
            EXPECT_EQ(lines[0], terminal::DisplayText(lines[0]));  // nothing left to replace
        }
    }
}

// The field scrolls so that the caret shows, and the cursor is drawn at the caret.
TEST(TerminalText, EditFieldShowsAndPointsAtTheCaret) {
    ControlView field = Field(ControlKind::InputField, "administrator", 0);
    EXPECT_EQ(terminal::ControlLines(field, 8, 1)[0], "[admini]");
    EXPECT_EQ(terminal::CursorColumn(field, 8), 1);
    EXPECT_EQ(terminal::PositionAtColumn(field, 8, 3), 2);
    field.caret = 13;
    EXPECT_EQ(terminal::ControlLines(field, 8, 1)[0], "[rator ]");
    EXPECT_EQ(terminal::CursorColumn(field, 8), 6);
    EXPECT_EQ(terminal::PositionAtColumn(field, 8, 1), 8);  // the first cell shown is 'r'
    field.caret = 2;
    field.text = "\xc3\xa9t\xc3\xa9";  // the caret is a byte index; the cursor counts cells
    EXPECT_EQ(terminal::CursorColumn(field, 12), 2);
    EXPECT_EQ(terminal::PositionAtColumn(field, 12, 3), 3);

    ControlView password = Field(ControlKind::PasswordField, "secret", 2);
    EXPECT_EQ(terminal::ControlLines(password, 10, 1)[0], "[******  ]");
    EXPECT_EQ(terminal::CursorColumn(password, 10), 3);

    ControlView address = Field(ControlKind::AddressEntry, "10.1..", -1);
    address.field = 0;
    EXPECT_EQ(terminal::CursorColumn(address, 17), 4);
    for (int column : {1, 4, 5, 9, 13, 16}) {
        EXPECT_EQ(terminal::PositionAtColumn(address, 17, column), std::min((column - 1) / 4, 3))
            << column;
    }
}

}  // namespace
