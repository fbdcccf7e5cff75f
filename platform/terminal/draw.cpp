/*
 * Draws the desktop's windows into the ncurses screen and reuses the last frame where it can.
 * DrawScreen first asks RedrawMovedBars whether only progress-bar positions changed since the last
 * draw; if so, only those controls are painted again. Otherwise it copies the windows into gDrawn,
 * places them with PlaceWindows and paints every placement in order, so later windows cover
 * earlier ones, each as a message box or as a dialog (frame, scroll arrows, controls, then any
 * open list). All painting goes through PutText and PutCell, which drop cells outside a Clip. The
 * placements in gDrawn point into gDrawn.windows, so that copy must live as long as they do.
 */
#include "platform/terminal/draw.h"

// Must be defined before curses.h is included, or the wide-character calls such as mvaddnwstr are
// not declared.
#define NCURSES_WIDECHAR 1
#include <curses.h>

#include <algorithm>
#include <cstdio>
#include <string>

#include "platform/terminal/faces.h"
#include "platform/terminal/layout.h"
#include "platform/terminal/text_cells.h"

namespace terminal {
namespace {

using platform::desktop::ControlView;
using platform::desktop::WindowView;
using resources::ControlKind;

// The cells a window may paint: its box clipped to the screen.
struct Clip {
    // Half-open box: on an 80x24 screen ScreenClip gives {0, 0, 24, 80}. When an intersection
    // leaves top >= bottom, every cell test fails and nothing is drawn.
    int top, left, bottom, right;  // bottom and right exclusive
};

Clip ScreenClip() {
    return Clip{0, 0, LINES, COLS};
}

Clip Intersect(const Clip& a, const Clip& b) {
    return Clip{std::max(a.top, b.top), std::max(a.left, b.left), std::min(a.bottom, b.bottom),
                std::min(a.right, b.right)};
}

// Draws a safe text from a cell on, within the clip; a wide character that the clip would cut
// shows as blanks.
void PutText(const DrawStyle& style, const Clip& clip, int row, int column, const std::string& text,
             attr_t attributes) {
    // Walks the glyphs and moves `at` on by each glyph's cell width. A glyph wholly inside [left,
    // right) is drawn, a glyph that is partly inside is blanked over its visible cells, and
    // drawing stops at the first glyph that starts at or past right. For example, a two-cell glyph
    // at column 79 with right 80 ends at 81, so column 79 gets a blank.
    if (row < clip.top || row >= clip.bottom) {
        return;
    }
    attrset(attributes);
    int at = column;
    for (const Glyph& g : Glyphs(text)) {
        int end = at + g.cells;
        if (at >= clip.right) {
            break;
        }
        if (at >= clip.left && end <= clip.right) {
            // Without UTF-8, single-byte glyphs still go out as they are, and a multi-byte glyph
            // shows one '?' per cell it takes.
            if (style.utf8 || g.bytes.size() == 1) {
                std::u32string points = CodePoints(g.bytes);
                std::wstring wide(points.begin(), points.end());
                mvaddnwstr(row, at, wide.c_str(), static_cast<int>(wide.size()));
            } else {
                mvaddnstr(row, at, std::string(static_cast<std::size_t>(g.cells), '?').c_str(),
                          g.cells);
            }
        } else {
            for (int c = std::max(at, clip.left); c < std::min(end, clip.right); ++c) {
                mvaddch(row, c, ' ');
            }
        }
        at = end;
    }
}

void PutCell(const Clip& clip, int row, int column, chtype cell) {
    if (row >= clip.top && row < clip.bottom && column >= clip.left && column < clip.right) {
        mvaddch(row, column, cell);
    }
}

// A horizontal border between two corners.
void PutBorder(const Clip& clip, int row, int left, int columns, chtype first, chtype last,
               attr_t attributes) {
    // The line is drawn first and the corners after it, at left and left + columns - 1. With
    // columns of 2 or fewer there is no line; with 1, both corners fall on one cell and the last
    // one wins.
    for (int c = left + 1; c < left + columns - 1; ++c) {
        PutCell(clip, row, c, ACS_HLINE | attributes);
    }
    PutCell(clip, row, left, first | attributes);
    PutCell(clip, row, left + columns - 1, last | attributes);
}

// A framed box with its title and close box in the top border, filled with blanks.
void DrawFrame(const DrawStyle& style, int top, int left, int rows, int columns,
               const std::string& title, attr_t attributes) {
    Clip screen = ScreenClip();
    std::string blank(static_cast<std::size_t>(std::max(columns, 0)), ' ');
    // Every row is first filled with blanks in the frame's attributes, so the border, close box
    // and title are drawn over a cleared box.
    for (int r = 0; r < rows; ++r) {
        PutText(style, screen, top + r, left, blank, attributes);
    }
    if (style.colours) {
        // A shadow below and to the right, as dialogs cast on a coloured desktop.
        attr_t shadow = COLOR_PAIR(kShadowPair);
        // The shadow is two cells to the right of rows top+1 through top+rows, plus a row under
        // the box from left+2 to left+columns+1. Covered tests exactly this area.
        for (int r = 1; r <= rows; ++r) {
            PutText(style, screen, top + r, left + columns, "  ", shadow);
        }
        PutText(style, screen, top + rows, left + 2, blank, shadow);
    }
    int bottom = top + rows - 1;
    PutBorder(screen, top, left, columns, ACS_ULCORNER, ACS_URCORNER, attributes);
    PutBorder(screen, bottom, left, columns, ACS_LLCORNER, ACS_LRCORNER, attributes);
    for (int r = top + 1; r < bottom; ++r) {
        PutCell(screen, r, left, ACS_VLINE | attributes);
        PutCell(screen, r, left + columns - 1, ACS_VLINE | attributes);
    }
    int closeWidth = CellWidth(kCloseBoxFace);
    // The close box sits against the top-right corner and is drawn only while it leaves more than
    // two border cells.
    if (columns > closeWidth + 2) {
        PutText(style, screen, top, left + columns - 1 - closeWidth, kCloseBoxFace, attributes);
    }
    // For example, with columns 40 and a three-cell close box, room is 32, and the title is fitted
    // to at most 30 cells and then padded with a space on each side.
    int room = columns - 4 - closeWidth - 1;
    const std::string_view shown = title;
    if (room > 2 && !shown.empty()) {
        std::string cut = Fit(shown, std::min(room - 2, CellWidth(shown)));
        PutText(style, screen, top, left + 2, " " + cut + " ", attributes | A_BOLD);
    }
}

void DrawOpenList(const DrawStyle& style, const Placement& p, std::size_t index, attr_t base) {
    const ControlView& list = p.window->controls[index];
    CellRect cells = OpenListCells(p, index);
    // OpenListWindow chooses which items fit in the list's height around the highlight; the
    // highlighted item is drawn reversed.
    ListWindow shown =
        OpenListWindow(static_cast<int>(list.items.size()), list.highlight, cells.height);
    Clip screen = ScreenClip();
    CellPoint at = ControlOrigin(p, index);
    // When the list starts below the control, a bottom border closes it; otherwise the list opens
    // above the control and a top border closes it.
    bool below = cells.row > at.row;
    for (int i = 0; i < shown.count; ++i) {
        int item = shown.first + i;
        int row = cells.row + i;
        attr_t line = item == list.highlight ? base | A_REVERSE : base;
        PutCell(screen, row, cells.column, ACS_VLINE | base);
        PutText(style, screen, row, cells.column + 1, Fit(list.items[item], cells.width - 2), line);
        PutCell(screen, row, cells.column + cells.width - 1, ACS_VLINE | base);
    }
    if (below) {
        PutBorder(screen, cells.row + shown.count, cells.column, cells.width, ACS_LLCORNER,
                  ACS_LRCORNER, base);
    } else {
        PutBorder(screen, cells.row - 1, cells.column, cells.width, ACS_ULCORNER, ACS_URCORNER,
                  base);
    }
}

attr_t DialogAttributes(const DrawStyle& style) {
    return style.colours ? COLOR_PAIR(kDialogPair) : A_NORMAL;
}

void DrawTooSmall(const DrawStyle& style, const Placement& p, attr_t base) {
    DrawFrame(style, p.origin.row, p.origin.column, p.boxRows, p.boxColumns, p.window->title, base);
    // snprintf cuts the notice at 95 bytes. The lines are wrapped to the box's inner width and
    // clipped to the inside of the border.
    char notice[96];
    std::snprintf(notice, sizeof notice,
                  "The terminal is too small for this dialog: make it at least %d x %d.",
                  p.dialog.neededColumns, p.dialog.neededRows);
    Clip inside = Intersect(
        ScreenClip(), Clip{p.origin.row + 1, p.origin.column + 1, p.origin.row + p.boxRows - 1,
                           p.origin.column + p.boxColumns - 1});
    std::vector<std::string> lines = WrapWords(notice, std::max(p.boxColumns - 2, 1));
    for (std::size_t i = 0; i < lines.size(); ++i) {
        PutText(style, inside, inside.top + static_cast<int>(i), inside.left, lines[i],
                base | A_BOLD);
    }
}

// Where the terminal cursor goes once drawing ends; if shown is false, the cursor is hidden.
struct Cursor {
    bool shown;
    int row, column;
};

attr_t WindowAttributes(const DrawStyle& style, const WindowView& window) {
    // A disabled window is drawn dim over the dialog attributes.
    return DialogAttributes(style) | (window.enabled ? A_NORMAL : A_DIM);
}

// The cells of a dialog's inside that show.
Clip ViewClip(const Placement& p) {
    // The visible client area starts one cell inside the border and is viewRows by clientColumns,
    // clipped to the screen.
    return Intersect(ScreenClip(), Clip{p.origin.row + 1, p.origin.column + 1,
                                        p.origin.row + 1 + p.dialog.viewRows,
                                        p.origin.column + 1 + p.dialog.clientColumns});
}

// Draws one control of a placed dialog with its focus highlight; the focused control of the
// active window places the cursor.
void DrawControl(const DrawStyle& style, const Placement& p, std::size_t i, attr_t base,
                 Cursor* cursor) {
    const WindowView& window = *p.window;
    const ControlView& control = window.controls[i];
    const CellRect& cells = p.dialog.controls[i];
    // Lines are clipped to the view, so rows scrolled out of it or off the screen do not show.
    const Clip view = ViewClip(p);
    CellPoint at = ControlOrigin(p, i);
    bool focused = window.active && control.focused;
    attr_t attributes = base | (control.isDefault ? A_BOLD : A_NORMAL);
    std::vector<std::string> lines = ControlLines(control, cells.width, cells.height);
    for (std::size_t n = 0; n < lines.size(); ++n) {
        int row = at.row + static_cast<int>(n);
        PutText(style, view, row, at.column, lines[n], attributes);
        // On the focused control the highlight span is painted again in reverse over the line just
        // drawn.
        if (focused) {
            Span span = HighlightSpan(control, lines[n]);
            if (span.width > 0) {
                PutText(style, view, row, at.column + span.column,
                        CellSlice(lines[n], span.column, span.width), attributes | A_REVERSE);
            }
        }
    }
    if (focused) {
        int column = CursorColumn(control, cells.width);
        // A column of -1 means that the control has no caret. The cursor is kept only when the
        // control's first row is inside the view.
        if (column >= 0 && at.row >= view.top && at.row < view.bottom) {
            *cursor = Cursor{true, at.row, at.column + column};
        }
    }
}

void DrawDialog(const DrawStyle& style, const Placement& p, Cursor* cursor) {
    const WindowView& window = *p.window;
    attr_t base = WindowAttributes(style, window);
    if (p.dialog.tooSmall) {
        DrawTooSmall(style, p, base);
        return;
    }
    DrawFrame(style, p.origin.row, p.origin.column, p.boxRows, p.boxColumns, window.title, base);
    Clip view = ViewClip(p);
    // Where the dialog scrolls, arrows on the right border say that there is more.
    Clip screen = ScreenClip();
    int right = p.origin.column + p.boxColumns - 1;
    // For example, with clientRows 30, viewRows 20 and scroll 5, both arrows show: 5 > 0, and 5 +
    // 20 < 30.
    if (p.dialog.scroll > 0) {
        PutCell(screen, view.top, right, ACS_UARROW | base | A_BOLD);
    }
    if (p.dialog.scroll + p.dialog.viewRows < p.dialog.clientRows) {
        PutCell(screen, view.top + p.dialog.viewRows - 1, right, ACS_DARROW | base | A_BOLD);
    }
    // The size of the control list stands for no open list. When several lists are open, the last
    // one wins. It is drawn after every control so that it covers them, and the cursor is hidden
    // because the caret would sit under it.
    std::size_t openList = window.controls.size();
    for (std::size_t i = 0; i < window.controls.size(); ++i) {
        DrawControl(style, p, i, base, cursor);
        const ControlView& control = window.controls[i];
        if (control.kind == ControlKind::DropDownList && control.listOpen) {
            openList = i;
        }
    }
    if (openList < window.controls.size()) {
        DrawOpenList(style, p, openList, base);
        cursor->shown = false;
    }
}

void DrawMessageBox(const DrawStyle& style, const Placement& p) {
    const MessageBoxLayout& layout = p.box;
    attr_t base = DialogAttributes(style);
    int top = p.origin.row;
    int left = p.origin.column;
    DrawFrame(style, top, left, layout.boxRows, layout.boxColumns, p.window->title, base);
    Clip inside = Intersect(ScreenClip(), Clip{top + 1, left + 1, top + layout.boxRows - 1,
                                               left + layout.boxColumns - 1});
    for (std::size_t i = 0; i < layout.lines.size(); ++i) {
        PutText(style, inside, top + layout.textRow + static_cast<int>(i), left + layout.textColumn,
                layout.lines[i], base);
    }
    // The single button is bold, and reversed while the message box is the active window.
    PutText(style, inside, top + layout.buttonRow, left + layout.buttonColumn, kMessageBoxButton,
            base | A_BOLD | (p.window->active ? A_REVERSE : A_NORMAL));
}

// The screen as drawn last: the windows, where they were placed (pointing into `windows`) and
// the cursor. When only progress bars have moved since, just their cells are drawn again: a
// heartbeat or a transfer then costs a few cells a frame, not the whole screen.
struct DrawnScreen {
    // False until a full draw completes; DrawScreen clears it before it rebuilds the copy.
    bool valid = false;
    int columns = 0, rows = 0;
    DrawStyle style{};
    std::vector<WindowView> windows;
    std::vector<Placement> placements;
    Cursor cursor{false, 0, 0};
};
DrawnScreen gDrawn;

// Whether `now` shows what `drawn` showed but for the positions of progress bars; the moved
// bars are added to `moved` (window and control index).
bool SameButBarPositions(const WindowView& drawn, const WindowView& now, std::size_t window,
                         std::vector<std::pair<std::size_t, std::size_t>>* moved) {
    const platform::Rect& a = drawn.rect;
    const platform::Rect& b = now.rect;
    // Any difference in these window fields means a full draw.
    if (drawn.handle != now.handle || drawn.templateId != now.templateId ||
        drawn.isMessageBox != now.isMessageBox || drawn.modal != now.modal ||
        drawn.visible != now.visible || drawn.enabled != now.enabled ||
        drawn.active != now.active || drawn.title != now.title || drawn.text != now.text ||
        drawn.flags != now.flags || a.left != b.left || a.top != b.top || a.right != b.right ||
        a.bottom != b.bottom || drawn.ownerThread != now.ownerThread ||
        drawn.controls.size() != now.controls.size()) {
        return false;
    }
    for (std::size_t i = 0; i < now.controls.size(); ++i) {
        const ControlView& before = drawn.controls[i];
        if (before.kind == ControlKind::ProgressBar &&
            before.position != now.controls[i].position) {
            // A bar counts as moved only if it matches its old self once its new position is
            // swapped for the old one; any other change forces a full draw.
            ControlView moving = now.controls[i];
            moving.position = before.position;
            if (!(moving == before)) {
                return false;
            }
            moved->emplace_back(window, i);
        } else if (!(before == now.controls[i])) {
            return false;
        }
    }
    return true;
}

// Whether a cell is under a box drawn after placement `index`, its shadow included, or under
// a dropped-down list of any window from that one on.
bool Covered(std::size_t index, int row, int column, int columns) {
    // An open list in this placement or any later one counts as covering, since a list may overlap
    // any cell. Later boxes count with their shadow: rows from origin to origin + boxRows
    // inclusive, columns up to boxColumns + 2 past the origin, tested against [column, column +
    // columns).
    for (std::size_t k = index; k < gDrawn.placements.size(); ++k) {
        const Placement& q = gDrawn.placements[k];
        for (const ControlView& c : q.window->controls) {
            if (c.listOpen) {
                return true;
            }
        }
        if (k > index && row >= q.origin.row && row <= q.origin.row + q.boxRows &&
            column + columns > q.origin.column && column < q.origin.column + q.boxColumns + 2) {
            return true;
        }
    }
    return false;
}

// Draws only the bars that moved when nothing else changed since the last draw. False when the
// whole screen must be drawn.
bool RedrawMovedBars(const std::vector<WindowView>& windows, const DrawStyle& style) {
    // Without a valid last frame, or with a new screen size, style or window count, the whole
    // screen must be drawn again.
    if (!gDrawn.valid || COLS != gDrawn.columns || LINES != gDrawn.rows ||
        style.colours != gDrawn.style.colours || style.utf8 != gDrawn.style.utf8 ||
        windows.size() != gDrawn.windows.size()) {
        return false;
    }
    std::vector<std::pair<std::size_t, std::size_t>> moved;
    for (std::size_t i = 0; i < windows.size(); ++i) {
        if (!SameButBarPositions(gDrawn.windows[i], windows[i], i, &moved)) {
            return false;
        }
    }
    std::vector<std::size_t> placementOf(moved.size(), gDrawn.placements.size());
    for (std::size_t m = 0; m < moved.size(); ++m) {
        for (std::size_t k = 0; k < gDrawn.placements.size(); ++k) {
            // The placements point into gDrawn.windows, so the address finds where the moved
            // window was placed. A window with no placement forces a full draw.
            if (gDrawn.placements[k].window == &gDrawn.windows[moved[m].first]) {
                placementOf[m] = k;
            }
        }
        if (placementOf[m] == gDrawn.placements.size()) {
            return false;
        }
        const Placement& p = gDrawn.placements[placementOf[m]];
        CellPoint at = ControlOrigin(p, moved[m].second);
        // A dialog that is too small shows no controls, and a covered bar would paint over what
        // lies on top of it.
        if (p.dialog.tooSmall ||
            Covered(placementOf[m], at.row, at.column, p.dialog.controls[moved[m].second].width)) {
            return false;
        }
    }
    // Painting starts only once every bar has passed the checks. The stored position is updated so
    // that the next comparison is made against what is now on screen.
    for (std::size_t m = 0; m < moved.size(); ++m) {
        auto [window, control] = moved[m];
        gDrawn.windows[window].controls[control].position =
            windows[window].controls[control].position;
        const Placement& p = gDrawn.placements[placementOf[m]];
        Cursor unused{false, 0, 0};
        DrawControl(style, p, control, WindowAttributes(style, *p.window), &unused);
    }
    if (!moved.empty()) {
        attrset(A_NORMAL);
        // Drawing moves the ncurses cursor; moving it back to the stored caret before refresh
        // leaves the visible cursor where it was.
        if (gDrawn.cursor.shown) {
            move(gDrawn.cursor.row, gDrawn.cursor.column);
        }
        refresh();
    }
    return true;
}

}  // namespace

void DrawScreen(const std::vector<WindowView>& windows, const DrawStyle& style) {
    if (RedrawMovedBars(windows, style)) {
        return;
    }
    // The copy stays invalid while the windows and placements are rebuilt, and becomes valid again
    // at the end.
    gDrawn.valid = false;
    gDrawn.windows = windows;
    // Placed from gDrawn's own copy so that the stored placements outlive the caller's vector.
    gDrawn.placements = PlaceWindows(gDrawn.windows, COLS, LINES);
    // Sets the background so that erase fills the screen in the desktop colour.
    bkgdset(' ' | (style.colours ? COLOR_PAIR(kDesktopPair) : A_NORMAL));
    erase();
    Cursor cursor{false, 0, 0};
    for (const Placement& p : gDrawn.placements) {
        if (p.window->isMessageBox) {
            DrawMessageBox(style, p);
            // A message box placed after the dialog with the caret hides the cursor; a later
            // dialog that has a cursor shows it again.
            cursor.shown = false;
        } else {
            Cursor mine{false, 0, 0};
            DrawDialog(style, p, &mine);  // only the active window has a cursor
            if (mine.shown) {
                cursor = mine;
            }
        }
    }
    attrset(A_NORMAL);
    // A cursor off the screen is hidden rather than moved there.
    if (cursor.shown && cursor.row >= 0 && cursor.row < LINES && cursor.column >= 0 &&
        cursor.column < COLS) {
        move(cursor.row, cursor.column);
        curs_set(1);
    } else {
        cursor.shown = false;
        curs_set(0);
    }
    refresh();
    gDrawn.columns = COLS;
    gDrawn.rows = LINES;
    gDrawn.style = style;
    gDrawn.cursor = cursor;
    gDrawn.valid = true;
}

}  // namespace terminal
