// What each control shows in its cells: buttons, bracketed fields, the masked password, the
// list's selected entry, the progress bar, the product icon, texts wrapped to their width; where
// the caret is drawn, and which cells of a focused control are highlighted. Controls come as the
// terminal shows them (ShownControl, shown_windows.h): their texts are safe already, but for
// the edit fields' texts as typed, which are made safe here.
#pragma once

#include <string>
#include <vector>

#include "platform/desktop/desktop.h"

namespace terminal {

// Widest cell run in which an address "aaa.bbb.ccc.ddd" is shown.
inline constexpr int kAddressCells = 15;

// The lines of a text panel or label at `width` cells: a panel keeps its line breaks and wraps
// a line that is wider than the panel; a label wraps at words. Safe to draw.
std::vector<std::string> TextLines(const platform::desktop::ControlView& control, int width);

// The lines a control shows in a `width` x `height` cell area (each exactly `width` cells, at
// most `height` of them), safe to draw: buttons "< Label >" ("<[Label]>" when Enter presses
// it), bracketed fields, the masked password, the list's selected entry with its drop-down
// mark, the progress bar, the icon picture.
std::vector<std::string> ControlLines(const platform::desktop::ControlView& control, int width,
                                      int height);

// The cells of one of a control's lines that are highlighted when it has the focus: the inside
// of a bracketed field, a button's face, the text of a panel or value line (as a selection).
struct Span {
    int column, width;
};
Span HighlightSpan(const platform::desktop::ControlView& control, const std::string& line);

// An edit field `width` cells wide shows its text from this cell on, so that the caret shows.
int EditFirstCell(const platform::desktop::ControlView& control, int width);
// Column of the text cursor inside an input field, password field or address entry of the
// given width, at the caret; -1 for controls without a cursor.
int CursorColumn(const platform::desktop::ControlView& control, int width);
// What a click at `column` of a control `width` cells wide points at: the caret's byte index in
// an edit field, the field of an address entry; -1 for other controls.
int PositionAtColumn(const platform::desktop::ControlView& control, int width, int column);

}  // namespace terminal
