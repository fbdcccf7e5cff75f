/*
 * Turns dialog templates and message boxes into terminal cells and maps screen cells back to what
 * they show. LayoutDialog picks a horizontal scale at which texts, or at least buttons and fields,
 * fit the screen. It converts each control's units to cells, lets one-line side labels spill into
 * free cells, grows wrapped texts, and squeezes rows out of a dialog taller than the screen. It
 * also picks a scroll offset that keeps the focus in view. PlaceWindows places dialogs and message
 * boxes in drawing order, and HitTest walks those placements from the top down.
 */
#include "platform/terminal/layout.h"

#include <algorithm>

#include "platform/terminal/faces.h"
#include "platform/terminal/text_cells.h"
#include "resources/ids.h"

namespace terminal {
namespace {

using platform::desktop::ControlView;
using platform::desktop::WindowView;
using resources::ControlKind;

// Rounds toward negative infinity, where C++ division truncates toward zero. When there is a
// remainder and the signs differ, the truncated quotient is one too high: FloorDiv(-7, 2)
// truncates to -3, then becomes -4. The operands are long long so that unit-times-scale products
// don't overflow int.
int FloorDiv(long long a, long long b) {
    long long q = a / b;
    return static_cast<int>((a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q);
}

// Rounds up by flooring the negated dividend: CeilDiv(7, 2) = -FloorDiv(-7, 2) = 4.
int CeilDiv(long long a, long long b) {
    return -FloorDiv(-a, b);
}

// A label shorter than two rows is one line of text; taller ones hold a wrapped paragraph.
bool IsSingleLine(const ControlView& control) {
    if (resources::IsLabel(control.kind)) {
        return control.height < 2 * kUnitsPerRow;
    }
    // Text panels and icons span their rows; every other kind shows on a single row.
    return control.kind != ControlKind::TextPanel && control.kind != ControlKind::Icon;
}

// These are the controls whose height follows their wrapped text; Grow and Squeeze resize only
// these.
bool IsText(const ControlView& control) {
    return control.kind == ControlKind::TextPanel ||
           (resources::IsLabel(control.kind) && !IsSingleLine(control));
}

// Whether a control's text shows whole in its cells, without wrapping a panel.
bool ContentFits(const ControlView& control, const CellRect& cells) {
    switch (control.kind) {
        case ControlKind::TextPanel:
            // A panel fits when none of its own lines is wider than its cells; how many lines it
            // has is not checked here.
            for (const std::string& line : SplitLines(control.text)) {
                if (CellWidth(line) > cells.width) {
                    return false;
                }
            }
            return true;
        case ControlKind::LabelLeft:
        case ControlKind::LabelRight:
        case ControlKind::LabelCentred: {
            // Every word whole on a line, and the wrapped lines within the rows, with a spare
            // cell so that a label never runs into the control beside it.
            int room = cells.width - 1;
            // Measured as one line: its line breaks count as the pictures they are there.
            std::string text = DisplayText(control.text);
            // Words are split at single spaces, so two spaces in a row make an empty word of width
            // 0, which never decides the result.
            int longestWord = 0;
            for (std::size_t i = 0; i < text.size();) {
                std::size_t end = text.find(' ', i);
                end = end == std::string::npos ? text.size() : end;
                longestWord = std::max(longestWord, CellWidth(text.substr(i, end - i)));
                i = end + 1;
            }
            return longestWord <= room &&
                   static_cast<int>(WrapWords(text, room).size()) <= cells.height;
        }
        case ControlKind::PlainValue:
            return CellWidth(control.text) <= cells.width;
        case ControlKind::ValueField:
        case ControlKind::CentredValueField:
            // A value field needs two cells beyond its text.
            return CellWidth(control.text) + 2 <= cells.width;
        case ControlKind::Button:
        case ControlKind::DefaultButton:
            // The "< Label >" face adds four cells to the label.
            return CellWidth(control.text) + 4 <= cells.width;
        case ControlKind::DropDownList:
            for (const std::string& item : control.items) {
                // Every entry must fit with four cells to spare, since any of them can be the
                // selected one.
                if (CellWidth(item) + 4 > cells.width) {
                    return false;
                }
            }
            return true;
        case ControlKind::AddressEntry:
            return kAddressCells + 2 <= cells.width;
        default:
            // Other kinds never hold back a widening.
            return true;
    }
}

// What a narrowed dialog must still show whole: its buttons' labels and room to type.
bool EssentialsFit(const ControlView& control, const CellRect& cells) {
    switch (control.kind) {
        case ControlKind::Button:
        case ControlKind::DefaultButton:
            // A narrowed button needs only its bare label, without the four extra cells
            // ContentFits asks for.
            return CellWidth(control.text) <= cells.width;
        case ControlKind::InputField:
        case ControlKind::PasswordField:
        case ControlKind::DropDownList:
            // Four cells are the least an edit field or list must keep.
            return cells.width >= 4;
        case ControlKind::AddressEntry:
            return kAddressCells + 2 <= cells.width;
        default:
            return true;
    }
}

// Rows of the client area that some control covers.
std::vector<bool> UsedRows(const DialogLayout& layout) {
    // A negative row count gives an empty vector; the parts of controls outside [0, clientRows)
    // are ignored.
    std::vector<bool> used(static_cast<std::size_t>(std::max(layout.clientRows, 0)), false);
    for (const CellRect& cells : layout.controls) {
        for (int r = std::max(cells.row, 0); r < cells.row + cells.height && r < layout.clientRows;
             ++r) {
            used[static_cast<std::size_t>(r)] = true;
        }
    }
    return used;
}

// Removes one empty row from the longest run of empty rows; false when there is none.
bool RemoveEmptyRow(DialogLayout& layout) {
    std::vector<bool> used = UsedRows(layout);
    int best = -1;
    int bestLength = 0;
    for (int r = 0; r < layout.clientRows;) {
        if (used[static_cast<std::size_t>(r)]) {
            ++r;
            continue;
        }
        int start = r;
        while (r < layout.clientRows && !used[static_cast<std::size_t>(r)]) {
            ++r;
        }
        // The comparison is strict, so of equally long runs the topmost wins. Example: with rows
        // used, free, free, used, free, the run at row 1 (length 2) beats the one at row 4.
        // Controls below row 1 move up one, and the client area loses one row.
        if (r - start > bestLength) {
            bestLength = r - start;
            best = start;
        }
    }
    if (best < 0) {
        return false;
    }
    // Only controls starting below the removed row move. The row was empty, so no control covers
    // it and none is cut.
    for (CellRect& cells : layout.controls) {
        if (cells.row > best) {
            --cells.row;
        }
    }
    --layout.clientRows;
    return true;
}

// A text that needs more rows than its control has takes them, and the controls below it move
// down, so that no text is cut.
void Grow(DialogLayout& layout, const std::vector<ControlView>& controls) {
    std::vector<std::size_t> order(controls.size());
    for (std::size_t i = 0; i < order.size(); ++i) {
        order[i] = i;
    }
    // Texts are grown top down, with ties in template order. Each growth is then already applied
    // to the controls below before they are measured, since their rows are updated in place.
    std::stable_sort(order.begin(), order.end(), [&layout](std::size_t a, std::size_t b) {
        return layout.controls[a].row < layout.controls[b].row;
    });
    for (std::size_t i : order) {
        if (!IsText(controls[i])) {
            continue;
        }
        CellRect& cells = layout.controls[i];
        // This is the number of lines the text needs at its width minus the rows it has. A 2-row
        // label that wraps into 4 lines gets extra = 2.
        int extra = static_cast<int>(TextLines(controls[i], cells.width).size()) - cells.height;
        if (extra <= 0) {
            continue;
        }
        int bottom = cells.row + cells.height;
        cells.height += extra;
        for (std::size_t j = 0; j < controls.size(); ++j) {
            // Everything starting at or below the old bottom moves down; controls beside the text
            // on its own rows stay put.
            if (j != i && layout.controls[j].row >= bottom) {
                layout.controls[j].row += extra;
            }
        }
        // The client area grows by the same amount, so the moved controls stay inside it.
        layout.clientRows += extra;
    }
}

// A dialog taller than the terminal gives up its empty rows, then the rows its texts leave
// unused, so that its fields and buttons stay on the screen; the order of the rows is kept.
void Squeeze(DialogLayout& layout, const std::vector<ControlView>& controls, int maxRows) {
    // The 2 is the box's top and bottom border (boxRows is viewRows + 2). Empty rows go one at a
    // time, each from the longest empty run, until the box fits or no empty row is left.
    while (layout.clientRows + 2 > maxRows && RemoveEmptyRow(layout)) {
    }
    if (layout.clientRows + 2 <= maxRows) {
        return;
    }
    for (std::size_t i = 0; i < controls.size(); ++i) {
        if (IsText(controls[i])) {
            CellRect& cells = layout.controls[i];
            int lines = static_cast<int>(TextLines(controls[i], cells.width).size());
            // A text keeps at least one row and never gains rows here. Shrinking it to its line
            // count leaves the rows under it empty, and the second loop removes them.
            cells.height = std::clamp(lines, 1, cells.height);
        }
    }
    // A dialog still too tall after this is scrolled: LayoutDialog then makes viewRows smaller
    // than clientRows.
    while (layout.clientRows + 2 > maxRows && RemoveEmptyRow(layout)) {
    }
}

// A one-line label whose text (and a spare cell) is wider than its cells spills into the free
// cells of its row, away from its alignment edge: up to the nearest control or the client edge.
void SpillLabels(const std::vector<ControlView>& controls, std::vector<CellRect>& cells,
                 int clientColumns) {
    for (std::size_t i = 0; i < controls.size(); ++i) {
        const ControlView& label = controls[i];
        CellRect& own = cells[i];
        // This is the text's width in cells plus the spare cell.
        int wanted = CellWidth(DisplayText(label.text)) + 1;  // as one line
        bool left = label.kind == ControlKind::LabelLeft;
        // Only left- and right-aligned one-line labels that don't fit spill; centred and wrapped
        // labels keep their cells.
        if ((!left && label.kind != ControlKind::LabelRight) || !IsSingleLine(label) ||
            wanted <= own.width) {
            continue;
        }
        int limit = left ? clientColumns : 0;
        for (std::size_t j = 0; j < cells.size(); ++j) {
            const CellRect& other = cells[j];
            // Only controls whose rows include the label's row can stop the spill.
            if (j == i || other.row > own.row || other.row + other.height <= own.row) {
                continue;
            }
            // A left label stops at the nearest left edge to its right, and a right label at the
            // nearest right edge to its left. Controls overlapping the label's own columns are
            // ignored.
            if (left && other.column >= own.column + own.width) {
                limit = std::min(limit, other.column);
            } else if (!left && other.column + other.width <= own.column) {
                limit = std::max(limit, other.column + other.width);
            }
        }
        int end = own.column + own.width;
        // Example: a left label at column 2, 5 cells wide, with 8 cells of text wants 9 cells. A
        // control at column 9 gives limit 9, so width = min(9, 9 - 2) = 7. A label never shrinks,
        // and a right label keeps its right edge and grows leftward.
        int width = std::min(wanted, left ? limit - own.column : end - limit);
        if (width > own.width) {
            own.width = width;
            if (!left) {
                own.column = end - width;
            }
        }
    }
}

std::vector<CellRect> CellsAt(const std::vector<ControlView>& controls, int scale,
                              int clientColumns) {
    std::vector<CellRect> cells;
    for (const ControlView& control : controls) {
        cells.push_back(ControlCells(control, scale));
    }
    // clientColumns is the limit of a left label that has nothing to its right.
    SpillLabels(controls, cells, clientColumns);
    return cells;
}

bool AllFit(const std::vector<ControlView>& controls, int scale, int clientColumns,
            bool (*fits)(const ControlView&, const CellRect&)) {
    // The test runs on spilled cells, so a label that can spill into free cells counts as fitting.
    std::vector<CellRect> cells = CellsAt(controls, scale, clientColumns);
    for (std::size_t i = 0; i < controls.size(); ++i) {
        if (!fits(controls[i], cells[i])) {
            return false;
        }
    }
    return true;
}

// The rows [top, bottom) that must show: the focused control and, room allowing, the buttons.
int ScrollFor(const DialogLayout& layout, const std::vector<ControlView>& controls) {
    // If several controls are focused, the last one wins. Without focus the buttons' rows are
    // used. With neither, top = clientRows and bottom = 0, and the result is 0.
    int focusTop = -1;
    int focusBottom = -1;
    int buttonsTop = layout.clientRows;
    int buttonsBottom = 0;
    for (std::size_t i = 0; i < controls.size(); ++i) {
        const CellRect& cells = layout.controls[i];
        if (controls[i].focused) {
            focusTop = cells.row;
            focusBottom = cells.row + cells.height;
        }
        if (resources::IsButton(controls[i].kind)) {
            buttonsTop = std::min(buttonsTop, cells.row);
            buttonsBottom = std::max(buttonsBottom, cells.row + cells.height);
        }
    }
    int top = focusTop;
    int bottom = focusBottom;
    if (focusTop < 0) {
        top = buttonsTop;
        bottom = buttonsBottom;
    } else if (buttonsBottom > 0 &&
               std::max(bottom, buttonsBottom) - std::min(top, buttonsTop) <= layout.viewRows) {
        top = std::min(top, buttonsTop);
        bottom = std::max(bottom, buttonsBottom);
    }
    // last is the greatest scroll that still fills the view; the result is the first client row
    // shown.
    int last = std::max(layout.clientRows - layout.viewRows, 0);
    if (bottom - top > layout.viewRows) {
        return std::clamp(top, 0, last);  // a tall focused text shows from its top
    }
    // Otherwise the range ends at the view's bottom, never scrolled past its top or past last.
    // Example: clientRows 30, viewRows 10, focus [12, 14), buttons [27, 29). The joined 17 rows
    // don't fit, so scroll = clamp(14 - 10, 0, 12) = 4, showing rows 4 to 13.
    return std::clamp(bottom - layout.viewRows, 0, std::min(std::max(top, 0), last));
}

}  // namespace

int ColumnOf(int xUnits, int scale) {
    // Only columns are scaled: at kBaseScale a column is kUnitsPerColumn units, and a larger scale
    // spreads the same units over more columns.
    return FloorDiv(static_cast<long long>(xUnits) * scale,
                    static_cast<long long>(kUnitsPerColumn) * kBaseScale);
}

int RowOf(int yUnits) {
    return FloorDiv(yUnits, kUnitsPerRow);
}

CellRect ControlCells(const ControlView& control, int scale) {
    CellRect cells{};
    cells.column = ColumnOf(control.x, scale);
    // Both edges round the same way, so controls sharing an edge in units abut in cells without
    // overlapping; every control gets at least one cell.
    cells.width = std::max(1, ColumnOf(control.x + control.width, scale) - cells.column);
    if (IsSingleLine(control)) {
        // A drop-down list's height includes its open entries (see OpenListCells), so only its
        // closed part decides its row.
        int height = control.kind == ControlKind::DropDownList
                         ? std::min(control.height, kClosedListHeight)
                         : control.height;
        // A one-line control sits on the row through its vertical middle.
        cells.row = RowOf(control.y + height / 2);
        cells.height = 1;
    } else {
        // A tall control covers the rows from its top edge's row up to its bottom edge's row, and
        // at least one.
        cells.row = RowOf(control.y);
        cells.height = std::max(1, RowOf(control.y + control.height) - cells.row);
    }
    return cells;
}

DialogLayout LayoutDialog(int widthUnits, int heightUnits, const std::vector<ControlView>& controls,
                          int maxColumns, int maxRows) {
    // Client columns at a scale, rounded up so the rightmost unit still gets a cell.
    auto columnsAt = [widthUnits](int scale) {
        return CeilDiv(static_cast<long long>(widthUnits) * scale,
                       static_cast<long long>(kUnitsPerColumn) * kBaseScale);
    };
    constexpr int kStep = 25;
    DialogLayout layout{};
    int scale = kBaseScale;
    // The +2 is the left and right border.
    if (columnsAt(kBaseScale) + 2 <= maxColumns) {
        // The smallest widening that shows every text whole; failing that, the most room.
        for (int candidate = kBaseScale; candidate <= kMaxScale; candidate += kStep) {
            // A larger scale that would overflow the screen ends the search, leaving scale at the
            // widest that fits.
            if (candidate > kBaseScale && columnsAt(candidate) + 2 > maxColumns) {
                break;
            }
            scale = candidate;
            // The first scale at which every text fits wins; if none does, the loop ends with the
            // widest scale the screen holds.
            if (AllFit(controls, candidate, columnsAt(candidate), ContentFits)) {
                break;
            }
        }
    } else {
        // Narrower than the templates: the widest scale that fits, if the essentials still do.
        scale = kMinScale;
        // Counting down from one step below base, the first scale that fits is the widest;
        // kMinScale is kept when none does.
        for (int candidate = kBaseScale - kStep; candidate >= kMinScale; candidate -= kStep) {
            if (columnsAt(candidate) + 2 <= maxColumns) {
                scale = candidate;
                break;
            }
        }
        // The dialog is too small when even this scale is too wide, or when a button label or a
        // field fails at it.
        if (columnsAt(scale) + 2 > maxColumns ||
            !AllFit(controls, scale, columnsAt(scale), EssentialsFit)) {
            layout.tooSmall = true;
        }
    }
    // This is the width at the smallest stepped scale below base at which the essentials fit, or
    // the base width. It does not depend on maxColumns.
    layout.neededColumns = columnsAt(kBaseScale) + 2;
    for (int candidate = kMinScale; candidate < kBaseScale; candidate += kStep) {
        if (AllFit(controls, candidate, columnsAt(candidate), EssentialsFit)) {
            layout.neededColumns = columnsAt(candidate) + 2;
            break;
        }
    }
    // kMinViewRows client rows plus the border.
    layout.neededRows = kMinViewRows + 2;
    layout.scale = scale;
    layout.clientColumns = columnsAt(scale);
    // Rows come from the template height rounded up, unscaled.
    layout.clientRows = CeilDiv(heightUnits, kUnitsPerRow);
    layout.controls = CellsAt(controls, scale, layout.clientColumns);
    Grow(layout, controls);
    Squeeze(layout, controls, maxRows);
    // The view is what the screen holds inside the borders, never negative and never more than the
    // client rows.
    layout.viewRows = std::min(layout.clientRows, std::max(maxRows - 2, 0));
    // A dialog shorter than kMinViewRows needs only its own rows.
    layout.tooSmall =
        layout.tooSmall || layout.viewRows < std::min(kMinViewRows, layout.clientRows);
    layout.scroll = layout.viewRows < layout.clientRows ? ScrollFor(layout, controls) : 0;
    layout.boxColumns = layout.clientColumns + 2;
    layout.boxRows = layout.viewRows + 2;
    return layout;
}

DialogLayout LayoutWindow(const WindowView& window, int maxColumns, int maxRows) {
    int width = 0;
    int height = 0;
    // Without a template the size comes from the controls' far edges plus one column and one row
    // of margin. A window with neither has size 0 x 0.
    if (const resources::DialogTemplate* dialog =
            resources::FindDialogTemplate(window.templateId)) {
        width = dialog->width;
        height = dialog->height;
    } else {
        for (const ControlView& c : window.controls) {
            width = std::max(width, c.x + c.width + kUnitsPerColumn);
            height = std::max(height, c.y + c.height + kUnitsPerRow);
        }
    }
    return LayoutDialog(width, height, window.controls, maxColumns, maxRows);
}

std::vector<ControlView> TemplateControls(const resources::DialogTemplate& dialog) {
    std::vector<ControlView> controls;
    // Controls as they start: nothing selected or highlighted, the caret after the last byte of an
    // edit control's text, an address entry on field 0, and only a DefaultButton marked default.
    for (int i = 0; i < dialog.controlCount; ++i) {
        const resources::ControlTemplate& t = dialog.controls[i];
        ControlView view{};
        view.id = t.id;
        view.kind = t.kind;
        view.text = t.text;
        view.x = t.x;
        view.y = t.y;
        view.width = t.width;
        view.height = t.height;
        view.tabStop = t.tabStop;
        view.iconId = t.iconId;
        view.selection = -1;
        view.highlight = -1;
        view.isDefault = t.kind == ControlKind::DefaultButton;
        view.caret = resources::IsEditControl(t.kind) ? static_cast<int>(view.text.size()) : -1;
        view.field = t.kind == ControlKind::AddressEntry ? 0 : -1;
        controls.push_back(view);
    }
    return controls;
}

CellPoint PlaceBox(const platform::Rect& virtualRect, int boxColumns, int boxRows,
                   int screenColumns, int screenRows) {
    // twiceCentre is left + right, twice the rect's centre, which keeps the half unit. Scaled to
    // cells it is twice the box's centre; minus the box and halved, it is the box's first cell.
    // Example: 80 cells and a centre at a quarter of the virtual width give (40 - 20) / 2 = 10 for
    // a 20-cell box.
    auto place = [](long long twiceCentre, int virtualSize, int box, int screen) {
        int start = FloorDiv(twiceCentre * screen / virtualSize - box, 2);
        // A box as large as the screen starts at 0; any other box is clamped to stay on the
        // screen.
        if (box >= screen) {
            return 0;
        }
        return std::clamp(start, 0, screen - box);
    };
    CellPoint origin{};
    origin.column = place(static_cast<long long>(virtualRect.left) + virtualRect.right,
                          platform::desktop::kScreenWidth, boxColumns, screenColumns);
    origin.row = place(static_cast<long long>(virtualRect.top) + virtualRect.bottom,
                       platform::desktop::kScreenHeight, boxRows, screenRows);
    return origin;
}

ListWindow OpenListWindow(int itemCount, int highlight, int rows) {
    ListWindow shown{};
    // count is at most rows and at least 0. first is scrolled just enough for the highlight to be
    // the last entry shown. Example: 10 items, 4 rows, highlight 6 gives first 3, showing entries
    // 3 to 6. A highlight of -1, or one on the first page, shows from 0. first stays 0 when count
    // is 0.
    shown.count = std::clamp(itemCount, 0, std::max(rows, 0));
    if (shown.count > 0) {
        shown.first = std::clamp(highlight - shown.count + 1, 0, itemCount - shown.count);
    }
    return shown;
}

MessageBoxLayout LayoutMessageBox(std::string_view title, std::string_view text, int screenColumns,
                                  int screenRows) {
    MessageBoxLayout box{};
    constexpr int kLongestLine = 60;
    constexpr int kPadding = 2;
    // Lines wrap at 60 cells at most, fewer on a narrow screen after the border and padding, and
    // at least 1.
    int wrapWidth = std::max(1, std::min(kLongestLine, screenColumns - 2 - 2 * kPadding));
    // Each line of the text wraps on its own, so its line breaks are kept.
    for (const std::string& line : SplitLines(text)) {
        for (std::string& wrapped : WrapWords(line, wrapWidth)) {
            box.lines.push_back(std::move(wrapped));
        }
    }
    int textWidth = 0;
    for (const std::string& line : box.lines) {
        textWidth = std::max(textWidth, CellWidth(line));
    }
    int buttonWidth = CellWidth(kMessageBoxButton);
    // The title row needs the title, two cells and the close box face.
    int titleWidth = CellWidth(title) + 2 + CellWidth(kCloseBoxFace);
    int inner = std::max({textWidth, titleWidth, buttonWidth}) + 2 * kPadding;
    // The box is capped at the screen width, and is at least 1 wide.
    box.boxColumns = std::min(inner + 2, std::max(screenColumns, 1));
    // The rows are the top border, a blank row, the text lines from textRow 2, a blank row, the
    // button row at boxRows - 2 and the bottom border.
    box.boxRows = static_cast<int>(box.lines.size()) + 5;
    // The text block is centred inside the borders; the button is centred on the whole box.
    box.textColumn = 1 + (box.boxColumns - 2 - textWidth) / 2;
    box.textRow = 2;
    box.buttonColumn = (box.boxColumns - buttonWidth) / 2;
    box.buttonRow = box.boxRows - 2;
    // The box is centred on the screen, never starting above or left of it.
    box.origin.column = std::max(0, (screenColumns - box.boxColumns) / 2);
    box.origin.row = std::max(0, (screenRows - box.boxRows) / 2);
    return box;
}

std::vector<Placement> PlaceWindows(const std::vector<WindowView>& windows, int screenColumns,
                                    int screenRows) {
    std::vector<Placement> placements;
    // Dialogs bottom to top, then message boxes over them all.
    for (int boxes = 0; boxes < 2; ++boxes) {
        for (const WindowView& window : windows) {
            if (window.isMessageBox != (boxes == 1)) {
                continue;
            }
            Placement p{};
            // The pointer refers into `windows`, which must outlive the placements.
            p.window = &window;
            p.screenColumns = screenColumns;
            p.screenRows = screenRows;
            if (window.isMessageBox) {
                p.box = LayoutMessageBox(window.title, window.text, screenColumns, screenRows);
                p.origin = p.box.origin;
                p.boxColumns = p.box.boxColumns;
                p.boxRows = p.box.boxRows;
            } else {
                p.dialog = LayoutWindow(window, screenColumns, screenRows);
                p.boxColumns = p.dialog.boxColumns;
                p.boxRows = p.dialog.boxRows;
                if (p.dialog.tooSmall) {
                    // The whole screen holds the notice of the size needed.
                    p.boxColumns = screenColumns;
                    p.boxRows = screenRows;
                }
                // With a whole-screen box, PlaceBox gives origin 0, 0.
                p.origin =
                    PlaceBox(window.rect, p.boxColumns, p.boxRows, screenColumns, screenRows);
            }
            placements.push_back(std::move(p));
        }
    }
    return placements;
}

CellPoint ControlOrigin(const Placement& placement, std::size_t control) {
    const CellRect& cells = placement.dialog.controls[control];
    // The 1 steps over the box's border, and the scroll moves the control up by the rows scrolled
    // away.
    return CellPoint{placement.origin.column + 1 + cells.column,
                     placement.origin.row + 1 + cells.row - placement.dialog.scroll};
}

CellRect OpenListCells(const Placement& placement, std::size_t control) {
    const ControlView& list = placement.window->controls[control];
    // The entries get the rows of the list's height beyond its closed part, and at least one.
    int rows = std::max(1, (list.height - kClosedListHeight) / kUnitsPerRow);
    ListWindow shown = OpenListWindow(static_cast<int>(list.items.size()), list.highlight, rows);
    CellPoint at = ControlOrigin(placement, control);
    // The entries start on the row below the control, in its column and at its width.
    CellRect cells{at.column, at.row + 1, placement.dialog.controls[control].width, shown.count};
    // Where the screen has no room below the list for its entries and border, they go above.
    if (cells.row + cells.height + 1 > placement.screenRows && at.row - cells.height - 1 >= 0) {
        cells.row = at.row - cells.height;
    }
    return cells;
}

namespace {

bool Inside(int row, int column, int top, int left, int rows, int columns) {
    // The rectangle is half-open: top and left are inside, top + rows and left + columns are not.
    return row >= top && row < top + rows && column >= left && column < left + columns;
}

bool OnCloseBox(const Placement& p, int row, int column) {
    int width = CellWidth(kCloseBoxFace);
    // The close box face sits just left of the top-right border corner; only a box wider than the
    // face plus both borders has one.
    return row == p.origin.row && column >= p.origin.column + p.boxColumns - 1 - width &&
           column < p.origin.column + p.boxColumns - 1 && p.boxColumns > width + 2;
}

}  // namespace

Hit HitTest(const std::vector<Placement>& placements, int row, int column) {
    // Placements are in drawing order, so walking them backwards tests the topmost window first.
    for (auto it = placements.rbegin(); it != placements.rend(); ++it) {
        const Placement& p = *it;
        const WindowView& window = *p.window;
        // The default hit is Nothing but carries the window's handle: a click inside a box that
        // misses every part still belongs to this window and is not passed down.
        Hit hit{Hit::What::Nothing, window.handle, 0, -1};
        if (!window.isMessageBox && !p.dialog.tooSmall) {
            // Open lists are tested before the box, since their entries can hang outside it; the
            // position is the entry's index, first plus the row offset.
            for (std::size_t i = 0; i < window.controls.size(); ++i) {
                const ControlView& c = window.controls[i];
                if (c.kind != ControlKind::DropDownList || !c.listOpen) {
                    continue;
                }
                CellRect entries = OpenListCells(p, i);
                ListWindow shown =
                    OpenListWindow(static_cast<int>(c.items.size()), c.highlight, entries.height);
                if (Inside(row, column, entries.row, entries.column, entries.height,
                           entries.width)) {
                    return Hit{Hit::What::ListEntry, window.handle, c.id,
                               shown.first + row - entries.row};
                }
            }
        }
        // A click outside this box falls through to the windows below.
        if (!Inside(row, column, p.origin.row, p.origin.column, p.boxRows, p.boxColumns)) {
            continue;
        }
        if (OnCloseBox(p, row, column)) {
            hit.what = Hit::What::CloseBox;
            return hit;
        }
        if (window.isMessageBox) {
            int buttonWidth = CellWidth(kMessageBoxButton);
            if (Inside(row, column, p.origin.row + p.box.buttonRow,
                       p.origin.column + p.box.buttonColumn, 1, buttonWidth)) {
                hit.what = Hit::What::MessageBoxOk;
                hit.controlId = kControlOk;
            }
            return hit;
        }
        // A too-small dialog, or a click on the border, the title or below the view, gives Nothing
        // for this window.
        if (p.dialog.tooSmall || !Inside(row, column, p.origin.row + 1, p.origin.column + 1,
                                         p.dialog.viewRows, p.dialog.clientColumns)) {
            return hit;
        }
        // The first control in order whose cells hold the point wins, and its position is worked
        // out from the column within it.
        for (std::size_t i = 0; i < window.controls.size(); ++i) {
            const CellRect& cells = p.dialog.controls[i];
            CellPoint at = ControlOrigin(p, i);
            if (Inside(row, column, at.row, at.column, cells.height, cells.width)) {
                hit.what = Hit::What::Control;
                hit.controlId = window.controls[i].id;
                hit.position =
                    PositionAtColumn(window.controls[i], cells.width, column - at.column);
                return hit;
            }
        }
        return hit;
    }
    // No window lies under the cell.
    return Hit{Hit::What::Nothing, nullptr, 0, -1};
}

}  // namespace terminal
