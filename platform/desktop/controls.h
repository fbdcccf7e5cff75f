// How each kind of control behaves, on its record alone: the edit control with its caret, the
// address entry with its current field, the drop-down list with its open state and highlight,
// and the progress bar. The caller holds the desktop lock.
#pragma once

#include <string>

#include "platform/desktop/state.h"

namespace platform::desktop::controls {

using state::Control;

// Edit controls. Typing and editing keys change only the editable kinds; the caret moves in
// every edit control.
void EditSetText(Control& c, const char* text);
void EditType(Control& c, char ch);
void EditKey(Control& c, Key key);
void EditPlaceCaret(Control& c, int position);

// The address entry: four fields 0..255, like the IPv4 address control.
void AddressSetText(Control& c, const char* text);
std::string AddressText(const Control& c);           // dotted, blank fields as 0
std::string AddressFieldsAsShown(const Control& c);  // blank fields empty
void AddressType(Control& c, char ch);
void AddressKey(Control& c, Key key);
void AddressPickField(Control& c, int field);

// The drop-down list.
void ListAdd(Control& c, const char* text);
void ListSelect(Control& c, int index);  // out of range: no selection
void ListOpen(Control& c);
void ListFold(Control& c, bool takeHighlight);
// A key for the focused list; false when the key is not the list's (it goes to the dialog).
bool ListKey(Control& c, Key key);

// The progress bar.
void ProgressSetRange(Control& c, int maximum);
void ProgressSetPosition(Control& c, int position);

}  // namespace platform::desktop::controls
