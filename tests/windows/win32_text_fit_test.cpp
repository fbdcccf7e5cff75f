// The texts of the ten dialogs fit their controls, measured as Windows lays them out: each dialog
// is made by its own handler (which puts in the texts it shows at run time), and every text is
// measured in the font the dialog gave its controls, the template's 8-point "MS Sans Serif".
// A text panel breaks lines only at CR LF: each line must fit the panel's formatting rectangle
// and the lines its height. A label wraps at word boundaries: the wrapped text must fit the
// label.
#include <windows.h>

#include <commctrl.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "app/upgrade_sequence.h"
#include "platform/dialogs.h"
#include "resources/dialog_template.h"
#include "resources/ids.h"
#include "state/upgrade_state.h"
#include "ui/address_dialog.h"
#include "ui/cancel.h"
#include "ui/progress_dialogs.h"
#include "ui/sequence_dialogs.h"

namespace {

using resources::ControlKind;

// The Transition image's version of the two-stage test build: the widest form, x.x.xx.xxxx.
constexpr const char* kTransitionVersion = "3.0.99.0001";

HWND Native(platform::Hwnd window) {
    return reinterpret_cast<HWND>(window);
}

void SetVersion(FirmwareImage* image, const char* version) {
    std::memset(image->header.bytes, 0, sizeof image->header.bytes);
    std::strcpy(reinterpret_cast<char*>(image->header.bytes + kImageVersionOffset), version);
}

// What the dialogs are given to show: the product and versions of the test build, the device's
// identity as its status page gave it, the device as typed.
const DeviceInfo kIdentity = [] {
    DeviceInfo info{};
    std::strcpy(info.softwareVersion, ZEB_DEFAULT_IMAGE_VERSION);
    return info;
}();
const WarningView kWarning{"Korvane QDM4", kWarningText};
const ConfirmView kConfirmSingle{&kIdentity, ZEB_DEFAULT_IMAGE_VERSION, nullptr};
const ConfirmView kConfirmTwoStage{&kIdentity, ZEB_DEFAULT_IMAGE_VERSION, kTransitionVersion};
const SuccessView kSuccess{"192.168.100.200", ZEB_DEFAULT_IMAGE_VERSION};

template <typename View>
std::intptr_t Shows(const View& view) {
    return reinterpret_cast<std::intptr_t>(&view);
}

// How each dialog comes up in a run: its handler and what it is given to show, the stage and
// product it is shown for, and a text its driving code puts in after creating it.
struct ShownDialog {
    int templateId;
    platform::DialogHandler handler;
    std::intptr_t param;
    UpgradeStage stage;
    bool handset;
    int textControl;  // 0: none
    const char* text;
};

const ShownDialog kShownDialogs[] = {
    {kDialogWarning, WarningDialogProc, Shows(kWarning), Target, false, 0, nullptr},
    {kDialogAddressAdapter, AddressDialogProc, 0, Target, false, 0, nullptr},
    {kDialogAddressHandset, AddressDialogProc, 0, Target, true, 0, nullptr},
    {kDialogConfirmSingle, ConfirmDialogProc, Shows(kConfirmSingle), Target, false, 0, nullptr},
    {kDialogConfirmTwoStage, ConfirmDialogProc, Shows(kConfirmTwoStage), Transition, false, 0,
     nullptr},
    {kDialogPassword, PasswordDialogProc, 0, Target, false, 0, nullptr},
    {kDialogConnecting, ConnectingDialogProc, 0, Target, false, 0, nullptr},
    {kDialogWaiting, CancelOnlyDialogProc, 0, Target, false, kControlWaitingText,
     kWaitingExplanation},
    {kDialogUploading, CancelOnlyDialogProc, 0, Target, false, 0, nullptr},
    {kDialogSuccess, SuccessDialogProc, Shows(kSuccess), Target, false, 0, nullptr},
};

std::string TextOf(HWND control) {
    char text[2048] = {};
    ::GetWindowTextA(control, text, sizeof text);
    return text;
}

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t end; (end = text.find("\r\n", start)) != std::string::npos; start = end + 2) {
        lines.push_back(text.substr(start, end - start));
    }
    lines.push_back(text.substr(start));
    // An empty last line shows nothing: it needs no room.
    while (!lines.empty() && lines.back().empty()) {
        lines.pop_back();
    }
    return lines;
}

// What did not fit in one control, or "" when everything did. `measured` counts the texts seen.
std::string Misfits(HWND control, ControlKind kind, int* measured) {
    const std::string text = TextOf(control);
    if (text.empty()) {
        return "";
    }
    ++*measured;
    HDC dc = ::GetDC(control);
    HGDIOBJ before =
        ::SelectObject(dc, reinterpret_cast<HFONT>(::SendMessageA(control, WM_GETFONT, 0, 0)));
    TEXTMETRICA metrics;
    ::GetTextMetricsA(dc, &metrics);
    std::string misfits;
    if (resources::IsLabel(kind)) {
        // As the static control draws it: wrapped at word boundaries within its client area.
        RECT client;
        ::GetClientRect(control, &client);
        RECT needed = client;
        const UINT align = kind == ControlKind::LabelRight     ? DT_RIGHT
                           : kind == ControlKind::LabelCentred ? DT_CENTER
                                                               : DT_LEFT;
        ::DrawTextA(dc, text.c_str(), -1, &needed,
                    DT_CALCRECT | DT_WORDBREAK | DT_EXPANDTABS | align);
        const int width = needed.right - needed.left;
        const int height = needed.bottom - needed.top;
        if (width > client.right || height > client.bottom) {
            misfits.append(" \"").append(text).append("\" needs ");
            misfits.append(std::to_string(width)).append(" x ").append(std::to_string(height));
            misfits.append(" px, the label is ").append(std::to_string(client.right));
            misfits.append(" x ").append(std::to_string(client.bottom)).append(";");
        }
    } else {
        // As the edit control lays it out: one line per CR LF inside its formatting rectangle.
        RECT format;
        ::SendMessageA(control, EM_GETRECT, 0, reinterpret_cast<LPARAM>(&format));
        const int width = format.right - format.left;
        const int rows = (format.bottom - format.top) / metrics.tmHeight;
        const std::vector<std::string> lines = Lines(text);
        for (const std::string& line : lines) {
            SIZE size;
            ::GetTextExtentPoint32A(dc, line.c_str(), static_cast<int>(line.size()), &size);
            if (size.cx > width) {
                misfits.append(" \"").append(line).append("\" is ");
                misfits.append(std::to_string(size.cx)).append(" px wide, the panel ");
                misfits.append(std::to_string(width)).append(";");
            }
        }
        if (static_cast<int>(lines.size()) > rows) {
            misfits.append(" ").append(std::to_string(lines.size()));
            misfits.append(" lines, the panel holds ").append(std::to_string(rows)).append(";");
        }
    }
    ::SelectObject(dc, before);
    ::ReleaseDC(control, dc);
    return misfits;
}

class Win32TextFitTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        platform::InitCommonControls(ICC_INTERNET_CLASSES | ICC_PROGRESS_CLASS);
    }
    void SetUp() override {
        ResetUpgradeState();
        UpgradeState& s = gUpgradeState;
        s.instance = ::GetModuleHandleA(nullptr);
        std::strcpy(s.profile.displayName, "Korvane QDM4");
        std::strcpy(s.deviceAddressText, "192.168.100.200");
        s.localAddresses.entries[0] = 0xC0A86414;
        SetVersion(&s.targetImage, ZEB_DEFAULT_IMAGE_VERSION);
        SetVersion(&s.transitionImage, kTransitionVersion);
        std::strcpy(s.deviceInfo.softwareVersion, ZEB_DEFAULT_IMAGE_VERSION);
    }
    void TearDown() override { ResetUpgradeState(); }
};

// Every label and text panel, and the version line of the address dialogs, in every dialog.
TEST_F(Win32TextFitTest, EveryTextFitsItsControl) {
    for (const ShownDialog& shown : kShownDialogs) {
        SCOPED_TRACE("dialog " + std::to_string(shown.templateId));
        gUpgradeState.stage.store(shown.stage);
        gUpgradeState.profile.handset = shown.handset ? 1 : 0;
        const resources::DialogTemplate* t = resources::FindDialogTemplate(shown.templateId);
        ASSERT_NE(t, nullptr);
        HWND dialog = Native(platform::CreateModelessDialog(
            gUpgradeState.instance, shown.templateId, shown.handler, shown.param));
        ASSERT_NE(dialog, nullptr);
        if (shown.textControl != 0) {
            ::SetDlgItemTextA(dialog, shown.textControl, shown.text);
        }

        // Measured in the template's font, not in a stand-in for it.
        HWND first = ::GetWindow(dialog, GW_CHILD);
        HDC dc = ::GetDC(first);
        ::SelectObject(dc, reinterpret_cast<HFONT>(::SendMessageA(first, WM_GETFONT, 0, 0)));
        char face[LF_FACESIZE] = {};
        ::GetTextFaceA(dc, sizeof face, face);
        ::ReleaseDC(first, dc);
        EXPECT_STREQ(face, resources::kDialogFontName);

        int measured = 0;
        HWND child = first;
        for (int i = 0; i < t->controlCount; ++i, child = ::GetWindow(child, GW_HWNDNEXT)) {
            const resources::ControlTemplate& c = t->controls[i];
            ASSERT_NE(child, nullptr);
            if (resources::IsLabel(c.kind) || c.kind == ControlKind::TextPanel ||
                c.kind == ControlKind::PlainValue) {
                const std::string misfits = Misfits(child, c.kind, &measured);
                EXPECT_EQ(misfits, "") << "control " << i << " (id " << c.id << ")";
            }
        }
        // The connecting dialog alone shows no text but its title.
        if (shown.templateId != kDialogConnecting) {
            EXPECT_GT(measured, 0);
        }
        platform::DestroyDialogWindow(reinterpret_cast<platform::Hwnd>(dialog));
    }
}

}  // namespace
