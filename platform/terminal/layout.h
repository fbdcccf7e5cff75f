// Where things go in a character terminal: dialog units to cells, the box of each dialog and
// message box, where it sits on the screen, how a dialog too large for the terminal scrolls,
// and which control is under a cell. Pure arithmetic on snapshots; faces.h says what each
// control shows in its cells and draw.cpp puts it on the screen.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/desktop/desktop.h"
#include "platform/dialogs.h"
#include "resources/dialog_template.h"

namespace terminal {

// One cell is one average character of the dialog font: 4 horizontal and 8 vertical units.
inline constexpr int kUnitsPerColumn = 4;
inline constexpr int kUnitsPerRow = 8;
// Horizontal scale in thousandths. The templates were laid out for a proportional font, so a
// dialog whose fixed texts do not fit in monospace cells is widened as a whole, never by more
// than kMaxScale and never beyond the terminal; a dialog wider than the terminal is narrowed,
// down to kMinScale, as long as its buttons and fields still show whole.
inline constexpr int kBaseScale = 1000;
inline constexpr int kMaxScale = 1500;
inline constexpr int kMinScale = 600;
// Height in dialog units of a closed drop-down list (the template height includes its list).
inline constexpr int kClosedListHeight = 14;
// Fewest rows of a dialog's inside worth showing; a smaller terminal gets a notice instead.
inline constexpr int kMinViewRows = 3;

// A rectangle of cells. For controls: relative to the dialog's client area (inside the frame).
struct CellRect {
    int column, row, width, height;
};

struct DialogLayout {
    int scale;                       // horizontal scale used, in thousandths
    int clientColumns, clientRows;   // inside the frame, the whole dialog
    std::vector<CellRect> controls;  // one per control, in the order given
    // The rows shown: a dialog taller than the terminal shows `viewRows` of its client rows
    // from `scroll` on, chosen so that the focused control and the buttons show.
    int scroll, viewRows;
    int boxColumns, boxRows;  // the box drawn, frame included (viewRows + 2 rows)
    // The terminal is too small to show this dialog usefully: it needs at least this size.
    bool tooSmall;
    int neededColumns, neededRows;
};

int ColumnOf(int xUnits, int scale);
int RowOf(int yUnits);

// The cells a control occupies at a scale, before any text grows the dialog. Single-line
// controls (buttons, fields, lists, address entry, progress bar, one-line labels) take the one
// row that holds their vertical centre; multi-line controls (text panels, taller labels, icons)
// take the rows their edges fall in. Edges round down, so controls that do not overlap in
// dialog units never overlap in cells.
CellRect ControlCells(const platform::desktop::ControlView& control, int scale);

// Lays a dialog of the given client size (dialog units) out for a terminal of `maxColumns` x
// `maxRows`. A text that needs more rows than its control has (a panel wrapped to a narrow
// dialog) pushes the controls below it down. A dialog taller than the terminal drops empty
// rows (and then the rows its texts do not use), and then scrolls.
DialogLayout LayoutDialog(int widthUnits, int heightUnits,
                          const std::vector<platform::desktop::ControlView>& controls,
                          int maxColumns, int maxRows);
// The window's template gives the client size; without one the controls' extent does.
DialogLayout LayoutWindow(const platform::desktop::WindowView& window, int maxColumns, int maxRows);
// Controls of a template as a freshly created dialog shows them (texts of the template).
std::vector<platform::desktop::ControlView> TemplateControls(
    const resources::DialogTemplate& dialog);

// Top-left cell of a box so that it sits where the window sits on the virtual screen (the
// utility centres its dialogs, so they come out centred), kept on the screen where it fits.
struct CellPoint {
    int column, row;
};
CellPoint PlaceBox(const platform::Rect& virtualRect, int boxColumns, int boxRows,
                   int screenColumns, int screenRows);

// The rows of an opened drop-down list below its closed row: at most `rows` entries, scrolled
// so that the highlighted entry shows; `first` is the index of the first entry shown.
struct ListWindow {
    int first, count;
};
ListWindow OpenListWindow(int itemCount, int highlight, int rows);

// A message box: its text wrapped, an "< OK >" button centred below, the box centred on the
// screen (clipped to it when the screen is too small).
struct MessageBoxLayout {
    int boxColumns, boxRows;
    CellPoint origin;
    std::vector<std::string> lines;  // text lines, safe to draw, each at most the text width
    int textColumn, textRow;         // of the first text line, relative to the box
    int buttonColumn, buttonRow;     // relative to the box
};
inline constexpr const char* kMessageBoxButton = "< OK >";
MessageBoxLayout LayoutMessageBox(std::string_view title, std::string_view text, int screenColumns,
                                  int screenRows);

// The close box drawn at the right end of every title bar.
inline constexpr const char* kCloseBoxFace = "[X]";

// Every visible window placed on a screen, bottom to top as drawn: the windows the terminal
// shows (ShownWindows, shown_windows.h), their texts safe already.
struct Placement {
    const platform::desktop::WindowView* window;
    int screenColumns, screenRows;
    CellPoint origin;         // top-left cell of the box
    int boxColumns, boxRows;  // the box, frame included
    DialogLayout dialog;      // dialogs
    MessageBoxLayout box;     // message boxes
};
std::vector<Placement> PlaceWindows(const std::vector<platform::desktop::WindowView>& windows,
                                    int screenColumns, int screenRows);

// The screen cell of a control's first cell in a placed dialog; its row is -1 when the control
// is scrolled out of view.
CellPoint ControlOrigin(const Placement& placement, std::size_t control);
// The screen cells of the entries of a dropped-down list (one row each), below its closed row.
CellRect OpenListCells(const Placement& placement, std::size_t control);

// What a mouse click at a screen cell lands on.
struct Hit {
    enum class What { Nothing, Control, ListEntry, CloseBox, MessageBoxOk };
    What what;
    platform::Hwnd window;
    int controlId;
    int position;  // Control: caret byte index or address field (-1: none); ListEntry: index
};
Hit HitTest(const std::vector<Placement>& placements, int row, int column);

}  // namespace terminal
