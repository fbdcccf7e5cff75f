/*
 * Tests how dialog templates and single controls are turned into terminal character cells. A
 * dialog goes through FindDialogTemplate, then TemplateControls, then LayoutDialog, which returns
 * a scale, a box size and one CellRect per control, in the same order as the controls it was
 * given. ControlLines then draws each control into its rectangle as padded text lines. WrapWords,
 * CursorColumn and HighlightSpan cover the text inside those lines. PlaceBox and LayoutMessageBox
 * place boxes on the terminal, and PlaceWindows and HitTest map a clicked cell back to a window, a
 * control or a position in its text.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/terminal/faces.h"
#include "platform/terminal/layout.h"
#include "platform/terminal/text_cells.h"
#include "resources/dialog_template.h"
#include "resources/ids.h"

namespace {

using platform::desktop::ControlView;
using resources::ControlKind;
using terminal::CellRect;

// One expected rectangle for a control. Controls are looked up by id, and the text only matters
// for labels whose id is -1.
struct ExpectedCells {
    int id;
    const char* text;  // tells apart the controls with id -1
    CellRect cells;
};

// Returns the first control whose id matches; when id is -1, its text must also equal the given
// text. For any other id the text is ignored, which is why the expectations pass "" there. Returns
// null when nothing matches.
const ControlView* FindControl(const std::vector<ControlView>& controls, int id, const char* text) {
    for (const ControlView& c : controls) {
        if (c.id == id && (id != -1 || c.text == text)) {
            return &c;
        }
    }
    return nullptr;
}

// Lays out one template on a 200 x 100 terminal, so the terminal never limits it, and checks the
// scale, the box size and the listed rectangles. Controls that are not listed go unchecked.
void ExpectLayout(int templateId, int scale, int boxColumns, int boxRows,
                  const std::vector<ExpectedCells>& expected) {
    SCOPED_TRACE("dialog " + std::to_string(templateId));
    const resources::DialogTemplate* dialog = resources::FindDialogTemplate(templateId);
    // An ASSERT in a void helper leaves only this helper, so the calling test goes on to its next
    // call.
    ASSERT_NE(dialog, nullptr);
    std::vector<ControlView> controls = terminal::TemplateControls(*dialog);
    terminal::DialogLayout layout =
        terminal::LayoutDialog(dialog->width, dialog->height, controls, 200, 100);
    EXPECT_EQ(layout.scale, scale);
    EXPECT_EQ(layout.boxColumns, boxColumns);
    EXPECT_EQ(layout.boxRows, boxRows);
    // The rectangles must match the controls one for one, because the index below is worked out
    // from the control's place in the controls vector.
    ASSERT_EQ(layout.controls.size(), controls.size());
    for (const ExpectedCells& e : expected) {
        const ControlView* control = FindControl(controls, e.id, e.text);
        ASSERT_NE(control, nullptr) << e.id;
        // The pointer difference is the control's index in controls. It picks the rectangle at the
        // same index, which is valid only because the two vectors are parallel.
        const CellRect& got = layout.controls[control - controls.data()];
        EXPECT_EQ(got.column, e.cells.column) << e.id << " " << e.text;
        EXPECT_EQ(got.row, e.cells.row) << e.id << " " << e.text;
        EXPECT_EQ(got.width, e.cells.width) << e.id << " " << e.text;
        EXPECT_EQ(got.height, e.cells.height) << e.id << " " << e.text;
    }
}

// Four units a column, eight a row; single-line controls sit on the row of their centre, so
// each label lines up with the field it names.
TEST(TerminalLayoutTest, WarningAndConfirmationDialogsInCells) {
    // Scale 1000 is the base scale. At four units a column, a control 48 units wide becomes the 12
    // cells expected for OK.
    ExpectLayout(kDialogWarning, 1000, 53, 20,
                 {
                     {kControlOk, "", {10, 15, 12, 1}},
                     {kControlCancel, "", {27, 15, 12, 1}},
                     {kControlWarningText, "", {3, 1, 47, 12}},
                 });
    ExpectLayout(kDialogConfirmSingle, 1000, 45, 23,
                 {
                     {kControlOk, "", {8, 18, 12, 1}},
                     {kControlCancel, "", {21, 18, 13, 1}},
                     {kControlSerialNumber, "", {20, 7, 17, 1}},
                     {kControlMacAddress, "", {20, 9, 17, 1}},
                     {kControlSoftwareVersion, "", {20, 11, 17, 1}},
                     {kControlHardwareVersion, "", {20, 13, 17, 1}},
                     {kControlProductName, "", {20, 15, 17, 1}},
                     {-1, "Serial Number", {1, 7, 18, 1}},
                     {-1, "MAC Address", {1, 9, 18, 1}},
                     {-1, "Software Version", {1, 11, 18, 1}},
                     {-1, "Hardware Version", {1, 13, 18, 1}},
                     {-1, "Product Name", {1, 15, 18, 1}},
                     {kControlMainText, "", {3, 0, 35, 5}},
                 });
}

// "Your IP Address" needs 15 cells and one to spare where 52 units give 13: the whole dialog
// widens until it fits, and the list's closed row lines up with its label.
TEST(TerminalLayoutTest, AddressDialogWidensForItsLabel) {
    // Scale 1150 is 15% wider than the base, enough for the 15-character label plus one cell.
    ExpectLayout(kDialogAddressAdapter, 1150, 50, 25,
                 {
                     {kControlOk, "", {7, 16, 14, 1}},
                     {kControlCancel, "", {24, 16, 15, 1}},
                     {kControlMainText, "", {3, 0, 40, 2}},
                     {kControlAddressHint, "", {3, 5, 43, 7}},
                     {kControlImageVersion, "", {10, 4, 26, 1}},
                     {kControlLocalAddresses, "", {18, 20, 22, 1}},
                     {-1, "Your IP Address", {2, 20, 16, 1}},  // spilled into the gap cell
                     {-1, "", {34, 2, 5, 2}},
                     {kControlAddressEntry, "", {7, 13, 31, 1}},
                 });
}

// Cell rectangles are half-open. A rectangle at column 0, width 5 does not overlap one at column
// 5, since 5 < 5 is false. A zero width or height never overlaps anything.
bool Overlap(const CellRect& a, const CellRect& b) {
    return a.column < b.column + b.width && b.column < a.column + a.width &&
           a.row < b.row + b.height && b.row < a.row + a.height;
}

// Covers the ten templates at five scales. Each control must be at least one cell, stay inside the
// client area, and share no cell with any other control.
TEST(TerminalLayoutTest, NoTemplateHasOverlappingControlsAtAnyScale) {
    int count = 0;
    const resources::DialogTemplate* const* all = resources::AllDialogTemplates(&count);
    // Pins the template count, so that adding a template requires reviewing this test.
    ASSERT_EQ(count, 10);
    for (int scale : {1000, 1075, 1150, 1275, 1500}) {
        for (int t = 0; t < count; ++t) {
            const resources::DialogTemplate& dialog = *all[t];
            std::vector<ControlView> controls = terminal::TemplateControls(dialog);
            int clientColumns = terminal::ColumnOf(dialog.width, scale);
            // Rounds up, so a height of 150 units gives (150 + 7) / 8 = 19 rows.
            int clientRows = (dialog.height + 7) / 8;
            for (std::size_t i = 0; i < controls.size(); ++i) {
                // ControlCells is called on each control alone, with no terminal limit, so this
                // checks only the scaling of the template geometry.
                CellRect a = terminal::ControlCells(controls[i], scale);
                SCOPED_TRACE("dialog " + std::to_string(dialog.id) + " scale " +
                             std::to_string(scale) + " control " + std::to_string(i));
                EXPECT_GE(a.width, 1);
                EXPECT_GE(a.height, 1);
                EXPECT_LE(a.column + a.width, clientColumns);
                EXPECT_LE(a.row + a.height, clientRows);
                // Starting at i + 1 checks each pair once.
                for (std::size_t j = i + 1; j < controls.size(); ++j) {
                    EXPECT_FALSE(Overlap(a, terminal::ControlCells(controls[j], scale)))
                        << "with control " << j;
                }
            }
        }
    }
}

// Ten lines joined by CRLF; the longest is the 55-character ninth line checked below.
constexpr const char* kWarningText =
    "WARNING: Forcing a firmware upgrade on your ZEB\r\nwithout prior approval from your "
    "service provider or\r\nnetwork administrator may cause interruption to your\r\nservice.  "
    "If your ZEB is managed by a service\r\nprovider who retains administrative control of "
    "the\r\ndevice, please contact the service provider for\r\nauthorization before "
    "proceeding.  In such cases, the\r\nmost current, approved for service firmware "
    "is\r\nautomatically provided by your service provider without\r\nany onus on the end user "
    "to upgrade manually.";

// A text panel keeps its line breaks; when its longest line (55 characters here) does not fit
// the dialog widens, but only as far as the terminal allows; beyond that lines wrap.
TEST(TerminalLayoutTest, TextPanelWidensTheDialogWithinTheTerminal) {
    const resources::DialogTemplate* dialog = resources::FindDialogTemplate(kDialogWarning);
    ASSERT_NE(dialog, nullptr);
    std::vector<ControlView> controls = terminal::TemplateControls(*dialog);
    // Relies on the warning template listing OK, Cancel and then the text panel, in that order.
    controls[2].text = kWarningText;

    // An 80-column terminal leaves room for the 55-character line without wrapping.
    terminal::DialogLayout wide =
        terminal::LayoutDialog(dialog->width, dialog->height, controls, 80, 40);
    EXPECT_GE(wide.controls[2].width, 55);
    EXPECT_LE(wide.boxColumns, 80);
    std::vector<std::string> lines =
        terminal::ControlLines(controls[2], wide.controls[2].width, wide.controls[2].height);
    // Ten lines means each CRLF line stayed whole and none wrapped.
    ASSERT_EQ(lines.size(), 10u);
    EXPECT_EQ(lines[8].substr(0, 55), "automatically provided by your service provider without");
    // The buttons stay apart and inside the wider box.
    EXPECT_FALSE(Overlap(wide.controls[0], wide.controls[1]));
    // The Cancel button must end inside the widened client area, not at the template's original
    // width.
    EXPECT_LE(wide.controls[1].column + wide.controls[1].width, wide.clientColumns);

    // Narrower terminals: the dialog narrows to fit where it must, and the panel wraps its long
    // lines rather than cutting them; the rows it needs push the buttons down.
    for (int columns : {60, 50}) {
        SCOPED_TRACE(columns);
        terminal::DialogLayout narrow =
            terminal::LayoutDialog(dialog->width, dialog->height, controls, columns, 40);
        EXPECT_LE(narrow.boxColumns, columns);
        EXPECT_FALSE(narrow.tooSmall);
        const CellRect& panel = narrow.controls[2];
        lines = terminal::ControlLines(controls[2], panel.width, panel.height);
        EXPECT_GT(lines.size(), 10u);
        std::string shown;
        for (const std::string& line : lines) {
            // Joining with spaces and then searching for whole words shows that wrapping split the
            // text only at spaces and dropped none of the words checked.
            shown += line + " ";
        }
        for (const char* word : {"automatically", "without", "manually.", "onus"}) {
            EXPECT_NE(shown.find(word), std::string::npos) << word;
        }
        // Wrapped lines add rows to the panel, so the buttons must start at or below its last row.
        EXPECT_GE(narrow.controls[0].row, panel.row + panel.height);
        EXPECT_FALSE(Overlap(narrow.controls[0], narrow.controls[1]));
    }
}

// Centred labels split the spare cells with the smaller half on the left. At width 34 the first
// line has 33 characters, giving 0 cells before and 1 after. The second has 31, giving 1 before
// and 2 after. "stops blinking" has 14, giving 10 on each side.
TEST(TerminalLayoutTest, LabelWrapsAtWordsAndClipsToItsRows) {
    ControlView label{};
    label.kind = ControlKind::LabelCentred;
    label.text = "Please do not unplug the power of your ZEB until the Status Light stops blinking";
    // Width 34 and three rows hold the whole sentence, so nothing is cut.
    std::vector<std::string> lines = terminal::ControlLines(label, 34, 3);
    EXPECT_EQ(lines, (std::vector<std::string>{"Please do not unplug the power of ",
                                               " your ZEB until the Status Light  ",
                                               "          stops blinking          "}));
    // Two rows of twelve: the rest is cut, never drawn outside.
    lines = terminal::ControlLines(label, 12, 2);
    // "Please do" is 9 characters in 12 cells, so it gets 1 space before and 2 after. The rest of
    // the sentence does not fit in two rows and is dropped.
    EXPECT_EQ(lines, (std::vector<std::string>{" Please do  ", " not unplug "}));
    label.kind = ControlKind::LabelRight;
    lines = terminal::ControlLines(label, 12, 2);
    // Right alignment puts all the spare cells on the left: 3 for "Please do" and 2 for "not
    // unplug".
    EXPECT_EQ(lines, (std::vector<std::string>{"   Please do", "  not unplug"}));
    // A zero width or zero rows gives no lines at all, rather than lines of empty strings.
    EXPECT_TRUE(terminal::ControlLines(label, 0, 3).empty());
    EXPECT_TRUE(terminal::ControlLines(label, 10, 0).empty());
}

// Each case gives the text, a width in cells, and the exact lines expected.
TEST(TerminalLayoutTest, WrapWordsCases) {
    struct Case {
        const char* text;
        int width;
        std::vector<std::string> lines;
    };
    // These cases show that a word longer than the width is broken every width cells, that CRLF
    // and a bare LF both end a line, that a blank line is kept, and that a trailing break leaves
    // an empty last line.
    const Case cases[] = {
        {"", 10, {}},
        {"one two three", 0, {}},
        {"one two three", 7, {"one two", "three"}},
        {"one  two", 4, {"one", "two"}},         // spaces at the wrap point are dropped
        {"service.  If", 20, {"service.  If"}},  // spaces inside a line stay
        {"abcdefghij", 4, {"abcd", "efgh", "ij"}},
        {"a\r\n\r\nb\r\n", 5, {"a", "", "b", ""}},
        {"x\ny", 5, {"x", "y"}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(terminal::WrapWords(c.text, c.width), c.lines) << c.text << " / " << c.width;
    }
}

// A control as the desktop shows it once its text is set: an edit control's caret at the end.
ControlView Control(ControlKind kind, std::string text) {
    // Value-initialised, so every field not set below starts at zero, false or empty.
    ControlView c{};
    c.kind = kind;
    c.text = std::move(text);
    // -1 means no list entry is selected.
    c.selection = -1;
    // Only edit controls get a caret. It is a byte index, and here it sits after the last byte.
    c.caret = resources::IsEditControl(kind) ? static_cast<int>(c.text.size()) : -1;
    return c;
}

// Each case draws one control on a single row and compares the exact text.
TEST(TerminalLayoutTest, ControlFaces) {
    ControlView ok = Control(ControlKind::DefaultButton, "OK");
    ok.isDefault = true;
    ControlView cancel = Control(ControlKind::Button, "Cancel");
    ControlView password = Control(ControlKind::PasswordField, "secret");
    ControlView list = Control(ControlKind::DropDownList, "");
    list.items = {"127.0.0.1", "192.168.1.20"};
    list.selection = 1;
    ControlView progress = Control(ControlKind::ProgressBar, "");
    progress.rangeMax = 100;
    progress.position = 50;
    ControlView overfull = progress;
    overfull.position = 250;
    ControlView address = Control(ControlKind::AddressEntry, "10.1.0.");
    ControlView longInput = Control(ControlKind::InputField, "administrator");
    struct Case {
        ControlView control;
        int width;
        std::string face;
    };
    // Cases draw the default button as "<[OK]>", 6 cells centred in 12 with 3 on each side. A
    // field with a caret at the end shows its last characters plus the caret's empty cell.
    // Progress fills the inner cells in proportion to position over rangeMax and is capped when
    // full. An address shows four three-cell octets, each right-aligned with dots between them.
    // That makes 15 cells, centred inside the brackets.
    const Case cases[] = {
        {ok, 12, "   <[OK]>   "},
        {cancel, 12, " < Cancel > "},
        {cancel, 6, "Cancel"},  // too narrow for the brackets
        {Control(ControlKind::ValueField, "3.1.24.0710"), 14, "[3.1.24.0710 ]"},
        {Control(ControlKind::CentredValueField, "3.1"), 9, "[  3.1  ]"},
        {Control(ControlKind::PlainValue, "Version 3.1.24.0710"), 12, "Version 3.1."},
        {password, 10, "[******  ]"},
        {longInput, 8, "[rator ]"},  // the end, where the caret is, stays in view
        {list, 18, "[192.168.1.20   v]"},
        {progress, 12, "[#####     ]"},
        {overfull, 6, "[####]"},
        {address, 19, "[  10.  1.  0.    ]"},
        {Control(ControlKind::AddressEntry, ""), 17, "[   .   .   .   ]"},
    };
    for (const Case& c : cases) {
        // A height of 1 must give exactly one line for every kind shown here.
        std::vector<std::string> lines = terminal::ControlLines(c.control, c.width, 1);
        ASSERT_EQ(lines.size(), 1u) << c.face;
        EXPECT_EQ(lines[0], c.face);
    }
    ControlView icon = Control(ControlKind::Icon, "");
    icon.iconId = kIconTelephone;
    // An icon fills its whole rectangle, and different icon ids draw different pictures.
    EXPECT_EQ(terminal::ControlLines(icon, 5, 2).size(), 2u);
    EXPECT_NE(terminal::ControlLines(icon, 5, 2), [] {
        ControlView adapter = Control(ControlKind::Icon, "");
        adapter.iconId = kIconAdapter;
        return terminal::ControlLines(adapter, 5, 2);
    }());
}

TEST(TerminalLayoutTest, CursorAndHighlight) {
    ControlView input = Control(ControlKind::InputField, "admin");
    // Column 0 is the bracket and "admin" fills cells 1 to 5, so the caret after it is at cell 6.
    EXPECT_EQ(terminal::CursorColumn(input, 12), 6);
    input.text = std::string(30, 'a');
    input.caret = 30;
    // Width 12 leaves inner cells 1 to 10. A caret past them is drawn on cell 10.
    EXPECT_EQ(terminal::CursorColumn(input, 12), 10);  // the last inner cell
    // -1 means the control shows no cursor.
    EXPECT_EQ(terminal::CursorColumn(Control(ControlKind::Button, "OK"), 12), -1);
    // The address caret is in the field being typed (the desktop moves it on once a field is
    // full).
    ControlView address = Control(ControlKind::AddressEntry, "10.1..");
    // field is the octet being typed. Octet 1 fills cells 5 to 7, so the cursor sits in the next
    // cell, 8, whatever digits the octet holds.
    address.field = 1;
    EXPECT_EQ(terminal::CursorColumn(address, 17), 8);
    address.text = "192...";
    EXPECT_EQ(terminal::CursorColumn(address, 17), 8);

    ControlView button = Control(ControlKind::Button, "Cancel");
    // The span covers " < Cancel > " without its outer spaces, so it starts at column 1 and is 10
    // wide.
    terminal::Span span = terminal::HighlightSpan(button, " < Cancel > ");
    EXPECT_EQ(span.column, 1);
    EXPECT_EQ(span.width, 10);
    // For text, the span stops at the last visible character: "two words" is 9 cells.
    span = terminal::HighlightSpan(Control(ControlKind::TextPanel, ""), "two words     ");
    EXPECT_EQ(span.column, 0);
    EXPECT_EQ(span.width, 9);
    // For a bracketed field, the span is the inner cells between the brackets.
    span = terminal::HighlightSpan(Control(ControlKind::ValueField, ""), "[abc   ]");
    EXPECT_EQ(span.column, 1);
    EXPECT_EQ(span.width, 6);
}

TEST(TerminalLayoutTest, BoxPlacement) {
    // A dialog the utility centred on the 1024 x 768 screen comes out centred.
    platform::Rect centred{361, 300, 663, 468};
    // The window's left and right edges, 361 and 663, are equally far from the sides of a
    // 1024-wide screen. The box is therefore centred: (100 - 53) / 2 = 23 with the half cell
    // dropped, and (40 - 20) / 2 = 10.
    terminal::CellPoint at = terminal::PlaceBox(centred, 53, 20, 100, 40);
    EXPECT_EQ(at.column, 23);
    EXPECT_EQ(at.row, 10);
    // Off-centre windows keep their place proportionally, but stay on the screen.
    at = terminal::PlaceBox(platform::Rect{0, 0, 100, 100}, 20, 10, 100, 40);
    EXPECT_EQ(at.column, 0);
    EXPECT_EQ(at.row, 0);
    // A window in the bottom-right corner is pushed back on screen: 100 - 20 = 80 columns and 40 -
    // 10 = 30 rows.
    at = terminal::PlaceBox(platform::Rect{900, 700, 1024, 768}, 20, 10, 100, 40);
    EXPECT_EQ(at.column, 80);
    EXPECT_EQ(at.row, 30);
    // Larger than the screen: the top-left corner (title) stays visible.
    at = terminal::PlaceBox(centred, 120, 50, 100, 40);
    EXPECT_EQ(at.column, 0);
    EXPECT_EQ(at.row, 0);
}

TEST(TerminalLayoutTest, OpenListScrollsToTheSelection) {
    // The arguments are the item count, the selection and the rows available. Three items fit in
    // eight rows, so all show from the first.
    terminal::ListWindow shown = terminal::OpenListWindow(3, 1, 8);
    EXPECT_EQ(shown.first, 0);
    EXPECT_EQ(shown.count, 3);
    // Eight items in four rows with item 6 selected: the window starts at 3, so the selection is
    // the last row shown.
    shown = terminal::OpenListWindow(8, 6, 4);
    EXPECT_EQ(shown.first, 3);
    EXPECT_EQ(shown.count, 4);
    // No items show nothing, even with no selection.
    shown = terminal::OpenListWindow(0, -1, 4);
    EXPECT_EQ(shown.count, 0);
}

TEST(TerminalLayoutTest, MessageBoxIsCentredWithItsButtonBelowTheText) {
    // The text is 18 characters. The box is 24 by 6, centred on 100 by 40 at (100 - 24) / 2 = 38
    // and (40 - 6) / 2 = 17.
    terminal::MessageBoxLayout box =
        terminal::LayoutMessageBox("Error", "Invalid IP Address", 100, 40);
    EXPECT_EQ(box.lines, std::vector<std::string>{"Invalid IP Address"});
    EXPECT_EQ(box.boxColumns, 24);
    EXPECT_EQ(box.boxRows, 6);
    EXPECT_EQ(box.origin.column, 38);
    EXPECT_EQ(box.origin.row, 17);
    EXPECT_EQ(box.buttonColumn, 9);
    EXPECT_GT(box.buttonRow, box.textRow);
    EXPECT_LT(box.buttonRow, box.boxRows - 1);

    // A long text wraps; the box still fits a narrow screen.
    std::string text(30, 'x');
    text += " Upgrade Failed: Firmware Upload Incomplete";
    // The text is 74 characters, so on a 40-column terminal it must wrap into at least three
    // lines.
    box = terminal::LayoutMessageBox("ZEB Firwmare Upgrade Error", text, 40, 12);
    EXPECT_LE(box.boxColumns, 40);
    EXPECT_GE(box.lines.size(), 3u);
    for (const std::string& line : box.lines) {
        // Every line must end before the right border column.
        EXPECT_LE(static_cast<int>(line.size()) + box.textColumn, box.boxColumns - 1);
    }
}

}  // namespace

namespace {

// The password dialog is 32 rows tall; on a 24-row terminal its empty rows go so that the
// user name, password and buttons stay on the screen, in their order and apart.
TEST(TerminalLayoutTest, TallDialogDropsEmptyRowsToFitTheTerminal) {
    // Relies on controls[6] being the password dialog's text panel.
    const resources::DialogTemplate* dialog = resources::FindDialogTemplate(kDialogPassword);
    ASSERT_NE(dialog, nullptr);
    std::vector<ControlView> controls = terminal::TemplateControls(*dialog);
    std::string text;
    // Builds 19 short lines joined by CRLF, with no break before the first.
    for (int i = 0; i < 19; ++i) {
        text += (i ? "\r\n" : "") + std::string("line ") + std::to_string(i);
    }
    controls[6].text = text;  // 19 lines in 19 rows
    terminal::DialogLayout full =
        terminal::LayoutDialog(dialog->width, dialog->height, controls, 80, 40);
    // With 40 rows available, the dialog keeps all 32 rows of its template.
    EXPECT_EQ(full.boxRows, 32);

    terminal::DialogLayout squeezed =
        terminal::LayoutDialog(dialog->width, dialog->height, controls, 80, 24);
    // Squeezed to 24 rows, the dialog drops only empty rows: the text keeps its 19, and no two
    // controls meet.
    EXPECT_EQ(squeezed.boxRows, 24);
    EXPECT_EQ(squeezed.controls[6].height, 19);  // the text keeps all its lines
    for (std::size_t i = 0; i < controls.size(); ++i) {
        const CellRect& a = squeezed.controls[i];
        EXPECT_LE(a.row + a.height, squeezed.clientRows) << i;
        for (std::size_t j = 0; j < controls.size(); ++j) {
            if (i != j) {
                EXPECT_FALSE(Overlap(a, squeezed.controls[j])) << i << " " << j;
                // Rows keep their order.
                EXPECT_EQ(full.controls[i].row < full.controls[j].row,
                          a.row < squeezed.controls[j].row);
            }
        }
    }
    // Still too small: the rows a short text leaves unused go too; beyond that it scrolls.
    controls[6].text = "short";
    // Four rows are too few even after dropping rows. The one-line text shrinks to one row and the
    // client area stays at the terminal's 4 rows.
    terminal::DialogLayout tiny =
        terminal::LayoutDialog(dialog->width, dialog->height, controls, 80, 4);
    EXPECT_EQ(tiny.controls[6].height, 1);
    EXPECT_EQ(tiny.clientRows, 4);
}

}  // namespace

namespace {

// The success dialog's web-address line is wider than its 53 units: it spills into the free
// cells of its row rather than widening the whole dialog, which only its text panel widens.
TEST(TerminalLayoutTest, OneLineLabelSpillsIntoFreeCellsOfItsRow) {
    const resources::DialogTemplate* dialog = resources::FindDialogTemplate(kDialogSuccess);
    ASSERT_NE(dialog, nullptr);
    std::vector<ControlView> controls = terminal::TemplateControls(*dialog);
    std::size_t label = 0;
    // Finds the first left-aligned label in template order. The assert below requires the template
    // to have one.
    while (label < controls.size() && controls[label].kind != ControlKind::LabelLeft) {
        ++label;
    }
    ASSERT_LT(label, controls.size());
    controls[label].text = "www.zeb-voice.example";  // 21 characters in 13 cells
    // The panel's first line has 30 characters. That line, not the 21-character label, sets the
    // dialog's width.
    controls[2].text = "Your ZEB has been successfully\r\nupgraded to the version shown\r\nbelow.";
    terminal::DialogLayout layout =
        terminal::LayoutDialog(dialog->width, dialog->height, controls, 100, 40);
    EXPECT_EQ(layout.scale, 1075);  // the panel's 30 characters, not the label, set the width
    // 21 characters plus one cell: the label spills past its own 13 cells into free cells of its
    // row.
    EXPECT_EQ(layout.controls[label].width, 22);
    EXPECT_LE(layout.controls[label].column + layout.controls[label].width, layout.clientColumns);
    std::vector<std::string> lines = terminal::ControlLines(
        controls[label], layout.controls[label].width, layout.controls[label].height);
    ASSERT_EQ(lines.size(), 1u);
    // The spilled label is drawn whole, padded by one space to its 22 cells.
    EXPECT_EQ(lines[0], "www.zeb-voice.example ");

    // Beside another control the label stops there.
    ControlView right = controls[label];
    right.kind = ControlKind::Button;
    right.text = "X";
    // The button starts 8 units to the right of the label's right edge, on the same row.
    right.x += right.width + 8;
    right.width = 20;
    controls.push_back(right);
    layout = terminal::LayoutDialog(dialog->width, dialog->height, controls, 100, 40);
    // The spill stops exactly at the column where the blocking control starts.
    EXPECT_EQ(layout.controls[label].column + layout.controls[label].width,
              layout.controls.back().column);
}

}  // namespace

namespace {

// Takes the controls by value and marks only those with the given id as focused, clearing focus on
// all the others.
std::vector<ControlView> WithFocus(std::vector<ControlView> controls, int id) {
    for (ControlView& c : controls) {
        c.focused = c.id == id;
    }
    return controls;
}

// The password dialog is taller than a 60 x 20 terminal: it scrolls so that the focused
// control shows, and with it the buttons when both fit.
TEST(TerminalLayoutTest, TallDialogScrollsToTheFocusAndTheButtons) {
    const resources::DialogTemplate* dialog = resources::FindDialogTemplate(kDialogPassword);
    ASSERT_NE(dialog, nullptr);
    std::vector<ControlView> controls = terminal::TemplateControls(*dialog);
    std::string text;
    for (int i = 0; i < 19; ++i) {
        // Nineteen lines of 40 repeated letters each, so the panel needs 19 rows and at least 40
        // columns.
        text += (i ? "\r\n" : "") + std::string(40, 'a' + i);
    }
    controls[6].text = text;
    // Focus on the panel is checked separately, since then the view must start at its first line.
    for (int focus : {kControlPassword, kControlOk, kControlUserName, kControlMainText}) {
        SCOPED_TRACE(focus);
        terminal::DialogLayout layout = terminal::LayoutDialog(dialog->width, dialog->height,
                                                               WithFocus(controls, focus), 60, 20);
        EXPECT_FALSE(layout.tooSmall);
        EXPECT_LE(layout.boxColumns, 60);
        EXPECT_EQ(layout.boxRows, 20);
        // Fewer view rows than client rows means the dialog scrolls rather than being cut.
        EXPECT_LT(layout.viewRows, layout.clientRows);
        // A control counts as shown only if it lies wholly inside the rows from scroll to scroll +
        // viewRows.
        auto shown = [&layout](std::size_t i) {
            const CellRect& c = layout.controls[i];
            return c.row >= layout.scroll && c.row + c.height <= layout.scroll + layout.viewRows;
        };
        if (focus == kControlMainText) {
            EXPECT_EQ(layout.scroll, 0);  // the text from its first line
            continue;
        }
        for (std::size_t i = 0; i < controls.size(); ++i) {
            // The text panel is left out: it is taller than the view, so it can only show in part.
            if (controls[i].kind != ControlKind::TextPanel) {
                EXPECT_TRUE(shown(i)) << "control " << i;  // fields, labels and buttons
            }
        }
    }
}

// At 80 x 24 every dialog shows whole; a terminal too small for a dialog is told the size it
// needs, and that size is enough.
TEST(TerminalLayoutTest, EveryDialogWholeAt80x24AndTooSmallTerminalsToldTheSizeNeeded) {
    int count = 0;
    const resources::DialogTemplate* const* all = resources::AllDialogTemplates(&count);
    for (int t = 0; t < count; ++t) {
        const resources::DialogTemplate& dialog = *all[t];
        SCOPED_TRACE(dialog.id);
        std::vector<ControlView> controls = terminal::TemplateControls(dialog);
        terminal::DialogLayout layout =
            terminal::LayoutDialog(dialog.width, dialog.height, controls, 80, 24);
        // At 80 by 24 every template must show whole, with no scrolling and no narrowing below the
        // base scale.
        EXPECT_FALSE(layout.tooSmall);
        EXPECT_EQ(layout.scroll, 0);
        EXPECT_EQ(layout.viewRows, layout.clientRows);
        EXPECT_GE(layout.scale, terminal::kBaseScale);

        terminal::DialogLayout tiny =
            terminal::LayoutDialog(dialog.width, dialog.height, controls, 20, 3);
        // 20 by 3 is too small for every template, and the layout must then report neededColumns
        // and neededRows.
        EXPECT_TRUE(tiny.tooSmall);
        // Laying out again at the reported size must succeed, so that size is enough and not
        // merely a lower bound.
        terminal::DialogLayout enough = terminal::LayoutDialog(
            dialog.width, dialog.height, controls, tiny.neededColumns, tiny.neededRows);
        EXPECT_FALSE(enough.tooSmall) << tiny.neededColumns << " x " << tiny.neededRows;
        EXPECT_LE(enough.boxColumns, tiny.neededColumns);
    }
}

// The handle only needs to be distinct and comparable. The address of a test-local int gives that.
platform::Hwnd FakeHandle(int* token) {
    return reinterpret_cast<platform::Hwnd>(token);
}

platform::desktop::WindowView Window(int templateId, int* token, int focus) {
    const resources::DialogTemplate* dialog = resources::FindDialogTemplate(templateId);
    platform::desktop::WindowView w{};
    w.handle = FakeHandle(token);
    w.templateId = templateId;
    w.visible = w.enabled = w.active = w.modal = true;
    // A rectangle in the top-left part of the screen, with every state flag set so that the window
    // is drawn and takes input.
    w.rect = platform::Rect{300, 200, 724, 568};
    w.controls = WithFocus(terminal::TemplateControls(*dialog), focus);
    return w;
}

TEST(TerminalLayoutTest, ClicksLandOnWhatTheScreenShows) {
    int token = 0;
    std::vector<platform::desktop::WindowView> windows = {
        Window(kDialogPassword, &token, kControlPassword)};
    // controls[2] is the user-name field, as the hit test below confirms. Its caret sits after
    // "admin".
    windows[0].controls[2].text = "admin";
    windows[0].controls[2].caret = 5;
    std::vector<terminal::Placement> placed = terminal::PlaceWindows(windows, 100, 40);
    ASSERT_EQ(placed.size(), 1u);
    const terminal::Placement& p = placed[0];
    using What = terminal::Hit::What;
    for (std::size_t i : {0u, 1u}) {  // OK and Cancel
        terminal::CellPoint at = terminal::ControlOrigin(p, i);
        // Three cells into each button lands on its face, away from its first cell.
        terminal::Hit hit = terminal::HitTest(placed, at.row, at.column + 3);
        EXPECT_EQ(hit.what, What::Control);
        EXPECT_EQ(hit.window, windows[0].handle);
        EXPECT_EQ(hit.controlId, windows[0].controls[i].id);
    }
    terminal::CellPoint user = terminal::ControlOrigin(p, 2);
    terminal::Hit hit = terminal::HitTest(placed, user.row, user.column + 3);
    EXPECT_EQ(hit.controlId, kControlUserName);
    // Three cells into the field is 'm'. Cell 0 is the bracket, so 'a' is cell 1 and 'd' is cell
    // 2, and the click maps to byte position 2, the gap before 'm'.
    EXPECT_EQ(hit.position, 2);  // between "ad" and "min"
    // The close box is on the title row, three cells in from the right edge.
    hit = terminal::HitTest(placed, p.origin.row, p.origin.column + p.boxColumns - 3);
    EXPECT_EQ(hit.what, What::CloseBox);
    // One row above the bottom border, next to the left edge: inside the window but on no control.
    hit = terminal::HitTest(placed, p.origin.row + p.boxRows - 2, p.origin.column + 1);
    EXPECT_EQ(hit.what, What::Nothing);  // inside the dialog, on no control
    EXPECT_EQ(hit.window, windows[0].handle);
    // The top-left corner of the terminal belongs to no window here, so no window is reported.
    hit = terminal::HitTest(placed, 0, 0);
    EXPECT_EQ(hit.what, What::Nothing);
    EXPECT_EQ(hit.window, nullptr);

    // A dropped-down list's entries lie over whatever is below them.
    windows = {Window(kDialogAddressAdapter, &token, kControlLocalAddresses)};
    std::size_t list = 5;
    ASSERT_EQ(windows[0].controls[list].id, kControlLocalAddresses);
    windows[0].controls[list].items = {"10.0.0.5", "192.168.1.20", "172.16.0.9"};
    // Opening the list with an entry highlighted makes its three entries take cells below it.
    windows[0].controls[list].listOpen = true;
    windows[0].controls[list].highlight = 0;
    placed = terminal::PlaceWindows(windows, 100, 40);
    terminal::CellRect entries = terminal::OpenListCells(placed[0], list);
    EXPECT_EQ(entries.height, 3);
    // Two rows down from the first entry is the third entry, position 2.
    hit = terminal::HitTest(placed, entries.row + 2, entries.column + 4);
    EXPECT_EQ(hit.what, What::ListEntry);
    EXPECT_EQ(hit.controlId, kControlLocalAddresses);
    EXPECT_EQ(hit.position, 2);

    // A message box over the dialog takes the clicks on its OK.
    platform::desktop::WindowView box{};
    // One past token is a different address, so the message box gets a handle distinct from the
    // dialog's.
    box.handle = FakeHandle(&token + 1);
    box.isMessageBox = box.visible = box.enabled = box.active = true;
    box.title = "Error";
    box.text = "Invalid IP Address";
    windows.push_back(box);
    // The message box comes last, is placed over the dialog and so receives clicks on its own
    // cells first.
    placed = terminal::PlaceWindows(windows, 100, 40);
    const terminal::Placement& b = placed.back();
    hit = terminal::HitTest(placed, b.origin.row + b.box.buttonRow,
                            b.origin.column + b.box.buttonColumn + 2);
    EXPECT_EQ(hit.what, What::MessageBoxOk);
    EXPECT_EQ(hit.window, box.handle);
}

}  // namespace
