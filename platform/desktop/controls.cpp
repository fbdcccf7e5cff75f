// The controls' own behaviour, as the Windows controls of the same kinds have it.
#include "platform/desktop/controls.h"

#include <algorithm>

namespace platform::desktop::controls {

// --- Edit controls ---

void EditSetText(Control& c, const char* text) {
    c.text = text;
    c.caret = static_cast<int>(c.text.size());
    c.allSelected = false;
}

void EditType(Control& c, char ch) {
    if (!IsEditable(c.layout->kind) || static_cast<unsigned char>(ch) < 0x20 || ch == 0x7f) {
        return;
    }
    if (c.allSelected) {
        c.text.clear();
        c.caret = 0;
        c.allSelected = false;
    }
    c.text.insert(c.text.begin() + c.caret, ch);
    ++c.caret;
}

void EditKey(Control& c, Key key) {
    int size = static_cast<int>(c.text.size());
    bool selected = c.allSelected;
    bool editable = IsEditable(c.layout->kind);
    c.allSelected = false;
    switch (key) {
        case Key::Backspace:
        case Key::Delete:
            if (!editable) {
                c.allSelected = selected;
            } else if (selected) {
                c.text.clear();
                c.caret = 0;
            } else if (key == Key::Backspace && c.caret > 0) {
                c.text.erase(--c.caret, 1);
            } else if (key == Key::Delete && c.caret < size) {
                c.text.erase(c.caret, 1);
            }
            break;
        case Key::Left:
            c.caret = selected ? 0 : std::max(c.caret - 1, 0);
            break;
        case Key::Right:
            c.caret = selected ? size : std::min(c.caret + 1, size);
            break;
        case Key::Home:
            c.caret = 0;
            break;
        case Key::End:
            c.caret = size;
            break;
        default:
            c.allSelected = selected;
            break;
    }
}

void EditPlaceCaret(Control& c, int position) {
    c.allSelected = false;
    int size = static_cast<int>(c.text.size());
    c.caret = position < 0 ? size : std::min(position, size);
}

// --- The address entry ---

namespace {

int FieldValue(const std::string& field) {
    return field.empty() ? 0 : std::stoi(field);
}

}  // namespace

std::string AddressText(const Control& c) {
    std::string text;
    for (int i = 0; i < 4; ++i) {
        text += (i ? "." : "") + std::to_string(FieldValue(c.fields[i]));
    }
    return text;
}

std::string AddressFieldsAsShown(const Control& c) {
    return c.fields[0] + "." + c.fields[1] + "." + c.fields[2] + "." + c.fields[3];
}

void AddressSetText(Control& c, const char* text) {
    for (std::string& f : c.fields) {
        f.clear();
    }
    int field = 0;
    for (const char* p = text; *p != '\0' && field < 4; ++p) {
        if (*p == '.') {
            ++field;
        } else if (*p >= '0' && *p <= '9' && c.fields[field].size() < 3) {
            c.fields[field] += *p;
        }
    }
    for (std::string& f : c.fields) {
        if (!f.empty()) {
            f = std::to_string(std::min(FieldValue(f), 255));
        }
    }
    c.field = 0;
}

// A digit fills the current field; a third digit (or "." after a digit) moves on to the next
// field; a value above 255 becomes 255; "." in an empty field is ignored.
void AddressType(Control& c, char ch) {
    std::string& f = c.fields[c.field];
    if (ch == '.') {
        if (!f.empty() && c.field < 3) {
            ++c.field;
        }
        return;
    }
    if (ch < '0' || ch > '9' || f.size() >= 3) {
        return;
    }
    f += ch;
    if (FieldValue(f) > 255) {
        f = "255";
    }
    if (f.size() == 3 && c.field < 3) {
        ++c.field;
    }
}

// Backspace deletes the last digit of the current field; in an empty field it goes back to the
// previous field and deletes that field's last digit. Delete empties the current field.
void AddressKey(Control& c, Key key) {
    switch (key) {
        case Key::Backspace: {
            if (c.fields[c.field].empty() && c.field > 0) {
                --c.field;
            }
            std::string& f = c.fields[c.field];
            if (!f.empty()) {
                f.pop_back();
            }
            break;
        }
        case Key::Delete:
            c.fields[c.field].clear();
            break;
        case Key::Left:
            c.field = std::max(c.field - 1, 0);
            break;
        case Key::Right:
            c.field = std::min(c.field + 1, 3);
            break;
        case Key::Home:
            c.field = 0;
            break;
        case Key::End:
            c.field = 3;
            break;
        default:
            break;
    }
}

void AddressPickField(Control& c, int field) {
    if (field >= 0) {
        c.field = std::min(field, 3);
    }
}

// --- The drop-down list ---

void ListAdd(Control& c, const char* text) {
    c.items.push_back(text);
}

void ListSelect(Control& c, int index) {
    c.selection = index >= 0 && index < static_cast<int>(c.items.size()) ? index : -1;
}

void ListOpen(Control& c) {
    c.listOpen = true;
    c.highlight = c.selection >= 0 ? c.selection : (c.items.empty() ? -1 : 0);
}

void ListFold(Control& c, bool takeHighlight) {
    if (c.listOpen && takeHighlight && c.highlight >= 0) {
        c.selection = c.highlight;
    }
    c.listOpen = false;
    c.highlight = -1;
}

namespace {

// The entry Up or Down moves to from `index` among entries 0..last: the first when there is
// none yet; it stays at either end.
int Stepped(int index, Key key, int last) {
    if (last < 0) {
        return index;
    }
    return index < 0 ? 0 : std::clamp(index + (key == Key::Down ? 1 : -1), 0, last);
}

}  // namespace

bool ListKey(Control& c, Key key) {
    int last = static_cast<int>(c.items.size()) - 1;
    if (!c.listOpen) {
        switch (key) {
            case Key::OpenList:
                ListOpen(c);
                return true;
            case Key::Up:
            case Key::Down:
                c.selection = Stepped(c.selection, key, last);
                return true;
            default:
                return false;
        }
    }
    // Dropped down, the list keeps every key but Tab and the close box: Enter and F4 take the
    // highlighted entry, Escape folds the list up as it was.
    switch (key) {
        case Key::Up:
        case Key::Down:
            c.highlight = Stepped(c.highlight, key, last);
            return true;
        case Key::Enter:
        case Key::OpenList:
            ListFold(c, true);
            return true;
        case Key::Escape:
            ListFold(c, false);
            return true;
        case Key::Tab:
        case Key::ShiftTab:
            ListFold(c, true);
            return false;
        case Key::CloseBox:
            ListFold(c, false);
            return false;
        default:
            return true;
    }
}

// --- The progress bar ---

void ProgressSetRange(Control& c, int maximum) {
    c.rangeMax = std::clamp(maximum, 0, 65535);
    c.position = std::clamp(c.position, 0, c.rangeMax);
}

void ProgressSetPosition(Control& c, int position) {
    c.position = std::clamp(position, 0, c.rangeMax);
}

}  // namespace platform::desktop::controls
