// The ten dialog templates of the utility: layout in dialog units, control kinds, identifiers,
// texts and template order (which is also the Tab order). Every renderer builds its dialogs
// from this data and nothing else.
#include "resources/dialog_template.h"

#include <array>
#include <cstddef>
#include <utility>

#include "resources/ids.h"

namespace resources {
namespace {

using K = ControlKind;

// Tab stops follow the kind: buttons, text panels, value lines and fields, input fields, the
// drop-down list and the address entry take the focus; labels, icons and progress bars do not.
constexpr ControlTemplate kWarningControls[] = {
    {kControlOk, K::Button, "Continue", 41, 116, 50, 14, true, 0},
    {kControlCancel, K::DefaultButton, "Cancel", 109, 116, 50, 14, true, 0},
    {kControlWarningText, K::TextPanel, "", 12, 13, 189, 95, false, 0},  // outside the Tab order
};

// Dialogs 101 (adapters) and 305 (handsets) share their controls; only the picture differs.
constexpr std::array<ControlTemplate, 9> AddressControls(int iconId) {
    // Returned by value and evaluated at compile time for each iconId, so each call yields its own
    // nine-element array, and the Icon entry is the only one that uses the argument. OK comes
    // first in template order and is the default button, so Tab starts on it. As in Win32 combo
    // box templates, the drop-down list's height of 80 covers the opened list, not just the closed
    // box.
    return {{
        {kControlOk, K::DefaultButton, "OK", 26, 126, 50, 14, true, 0},
        {kControlCancel, K::Button, "Cancel", 86, 126, 50, 14, true, 0},
        {kControlMainText, K::TextPanel, "", 13, 6, 139, 16, true, 0},
        {kControlAddressHint, K::TextPanel, "", 13, 42, 148, 56, true, 0},
        {kControlImageVersion, K::PlainValue, "", 37, 28, 89, 14, true, 0},
        {kControlLocalAddresses, K::DropDownList, "", 63, 153, 79, 80, true, 0},
        {-1, K::LabelLeft, "Your IP Address", 9, 156, 52, 8, false, 0},
        {-1, K::Icon, "", 119, 18, 20, 20, false, iconId},
        {kControlAddressEntry, K::AddressEntry, "", 26, 103, 109, 15, true, 0},
    }};
}

// These have to be named constants with static storage. Dialog keeps only controls.data(), so the
// templates below must point into arrays that last the whole program, never into a temporary
// returned by AddressControls.
constexpr auto kAddressAdapterControls = AddressControls(kIconAdapter);
constexpr auto kAddressHandsetControls = AddressControls(kIconTelephone);

// The five value fields sit at x 82, beside right-aligned labels that end at x 76 (4 + 72), which
// leaves a six-unit gap. Each label sits three or four units below its field, about (14 − 8) / 2 =
// 3, so the 8-unit text is centred on the 14-unit field. The main text comes last, so Tab reaches
// it after the fields.
constexpr ControlTemplate kConfirmSingleControls[] = {
    {kControlOk, K::DefaultButton, "Upgrade", 33, 143, 50, 14, true, 0},
    {kControlCancel, K::Button, "Cancel", 87, 143, 50, 14, true, 0},
    {kControlSerialNumber, K::ValueField, "", 82, 49, 67, 14, true, 0},
    {kControlMacAddress, K::ValueField, "", 82, 66, 67, 14, true, 0},
    {kControlSoftwareVersion, K::ValueField, "", 82, 84, 67, 14, true, 0},
    {kControlHardwareVersion, K::ValueField, "", 82, 100, 67, 14, true, 0},
    {kControlProductName, K::ValueField, "", 82, 118, 67, 14, true, 0},
    {-1, K::LabelRight, "Serial Number", 4, 52, 72, 8, false, 0},
    {-1, K::LabelRight, "MAC Address", 4, 70, 72, 8, false, 0},
    {-1, K::LabelRight, "Software Version", 4, 87, 72, 8, false, 0},
    {-1, K::LabelRight, "Hardware Version", 4, 103, 72, 8, false, 0},
    {-1, K::LabelRight, "Product Name", 4, 121, 72, 8, false, 0},
    {kControlMainText, K::TextPanel, "", 12, 6, 142, 37, true, 0},
};

// The two-stage confirmation: a taller explanation pushes everything down.
constexpr ControlTemplate kConfirmTwoStageControls[] = {
    {kControlOk, K::DefaultButton, "Upgrade", 42, 179, 50, 14, true, 0},
    {kControlCancel, K::Button, "Cancel", 96, 179, 50, 14, true, 0},
    {kControlSerialNumber, K::ValueField, "", 92, 86, 67, 14, true, 0},
    {kControlMacAddress, K::ValueField, "", 92, 103, 67, 14, true, 0},
    {kControlSoftwareVersion, K::ValueField, "", 92, 121, 67, 14, true, 0},
    {kControlHardwareVersion, K::ValueField, "", 92, 137, 67, 14, true, 0},
    {kControlProductName, K::ValueField, "", 92, 154, 67, 14, true, 0},
    {-1, K::LabelRight, "Serial Number", 14, 89, 72, 8, false, 0},
    {-1, K::LabelRight, "MAC Address", 14, 106, 72, 8, false, 0},
    {-1, K::LabelRight, "Software Version", 14, 124, 72, 8, false, 0},
    {-1, K::LabelRight, "Hardware Version", 14, 140, 72, 8, false, 0},
    {-1, K::LabelRight, "Product Name", 14, 158, 72, 8, false, 0},
    {kControlMainText, K::TextPanel, "", 23, 7, 142, 77, true, 0},
};

// kControlUserName and kControlPassword reuse 1003 and 1005, the numbers of the confirmation
// dialogs' MAC address and hardware version fields. A control number therefore means something
// only together with its dialog. The explanation panel takes the top 152 units of the 236-unit
// dialog.
constexpr ControlTemplate kPasswordControls[] = {
    {kControlOk, K::DefaultButton, "OK", 32, 210, 50, 14, true, 0},
    {kControlCancel, K::Button, "Cancel", 104, 210, 50, 14, true, 0},
    {kControlUserName, K::InputField, "", 68, 168, 85, 14, true, 0},
    {kControlPassword, K::PasswordField, "", 68, 186, 85, 14, true, 0},
    {-1, K::LabelRight, "User", 18, 170, 44, 8, false, 0},
    {-1, K::LabelRight, "Password", 18, 191, 44, 8, false, 0},
    {kControlMainText, K::TextPanel, "", 15, 9, 165, 152, true, 0},
};

// There is no DefaultButton and no kControlOk here. Cancel is the only control that can take the
// focus, since the progress bar has no tab stop.
constexpr ControlTemplate kConnectingControls[] = {
    {kControlCancel, K::Button, "Cancel", 65, 34, 50, 14, true, 0},
    {kControlProgress, K::ProgressBar, "", 22, 10, 141, 14, false, 0},
};

// The waiting text is a LabelLeft with empty template text and a real id, so the program addresses
// it. Being a label, it starts a group and never takes the focus.
constexpr ControlTemplate kWaitingControls[] = {
    {kControlCancel, K::Button, "Cancel", 108, 115, 50, 14, true, 0},
    {kControlProgress, K::ProgressBar, "", 38, 95, 191, 14, false, 0},
    {kControlWaitingText, K::LabelLeft, "", 15, 9, 244, 79, false, 0},
};

// The one label has id -1, so its fixed warning text stays as the template gives it. The progress
// bar is 8 units high here, against 14 in the other two progress dialogs.
constexpr ControlTemplate kUploadingControls[] = {
    {kControlCancel, K::Button, "Cancel", 126, 52, 50, 14, true, 0},
    {kControlProgress, K::ProgressBar, "", 31, 36, 242, 8, false, 0},
    {-1, K::LabelCentred,
     "Please do not unplug the power of your ZEB until the Status Light stops blinking", 86, 12,
     137, 22, false, 0},
};

// Here kControlSoftwareVersion is a centred read-only field, reusing the confirmation dialogs'
// number. The web address label has id -1 and keeps its template text.
constexpr ControlTemplate kSuccessControls[] = {
    {kControlOk, K::DefaultButton, "OK", 59, 94, 50, 14, true, 0},
    {kControlSoftwareVersion, K::CentredValueField, "", 15, 69, 136, 14, true, 0},
    {kControlMainText, K::TextPanel, "", 29, 9, 111, 33, true, 0},
    {-1, K::LabelLeft, "www.zeb.test", 82, 50, 53, 8, false, 0},
};

// N is deduced from the C array's length, so controlCount always matches the table it points to;
// for example, kPasswordControls gives 7.
template <int N>
constexpr DialogTemplate Dialog(int id, const char* caption, int x, int y, int width, int height,
                                const ControlTemplate (&controls)[N]) {
    return DialogTemplate{id, caption, x, y, width, height, controls, N};
}

// This overload serves the shared address controls. N is a std::size_t narrowed to int, 9 for both
// address dialogs. The referenced array must outlive the template, because only its data() pointer
// is kept.
template <std::size_t N>
constexpr DialogTemplate Dialog(int id, const char* caption, int x, int y, int width, int height,
                                const std::array<ControlTemplate, N>& controls) {
    return DialogTemplate{id, caption, x, y, width, height, controls.data(), static_cast<int>(N)};
}

// Every id here is distinct, so FindDialogTemplate's first match is the only match. The order
// matters only as the order that AllDialogTemplates reports.
constexpr DialogTemplate kTemplates[] = {
    Dialog(kDialogWarning, "ZEB-6600 Firmware Upgrade", 0, 0, 204, 143, kWarningControls),
    Dialog(kDialogAddressAdapter, "Enter ZEB IP Address", 200, 200, 165, 181,
           kAddressAdapterControls),
    Dialog(kDialogAddressHandset, "Dialog", 0, 0, 164, 178, kAddressHandsetControls),
    Dialog(kDialogConfirmSingle, "Confirm Upgrade", 200, 200, 172, 166, kConfirmSingleControls),
    Dialog(kDialogConfirmTwoStage, "Confirm Upgrade", 0, 0, 186, 198, kConfirmTwoStageControls),
    Dialog(kDialogPassword, "Enter Password Information", 200, 200, 191, 236, kPasswordControls),
    Dialog(kDialogConnecting, "Connecting with ZEB", 200, 200, 186, 55, kConnectingControls),
    Dialog(kDialogWaiting, "Waiting For Firmware Download Request From ZEB", 0, 0, 270, 141,
           kWaitingControls),
    Dialog(kDialogUploading, "Uploading Firmware To ZEB", 0, 0, 303, 77, kUploadingControls),
    Dialog(kDialogSuccess, "ZEB Upgrade Successful!", 0, 0, 171, 126, kSuccessControls),
};

// Ten entries, counted from the table itself, so adding a template changes the count and the
// pointer list together.
constexpr int kTemplateCount = static_cast<int>(std::size(kTemplates));

// The list of every template, made from the table above.
template <std::size_t... I>
constexpr std::array<const DialogTemplate*, sizeof...(I)> PointersTo(std::index_sequence<I...>) {
    // The pack expands to {&kTemplates[0], &kTemplates[1], …, &kTemplates[9]}. Addresses of a
    // namespace-scope constexpr array are constant expressions, so the list is built at compile
    // time.
    return {&kTemplates[I]...};
}

constexpr auto kTemplateList = PointersTo(std::make_index_sequence<std::size(kTemplates)>{});

}  // namespace

// A linear scan of the ten entries. For example, 304 matches the fifth entry and returns its
// address, while an unknown number such as 999 runs off the end and gives null.
const DialogTemplate* FindDialogTemplate(int templateId) {
    for (const DialogTemplate& t : kTemplates) {
        if (t.id == templateId) {
            return &t;
        }
    }
    return nullptr;
}

// The count is written before returning, and both the list and the templates live for the whole
// program, so callers may keep the pointers. count must not be null.
const DialogTemplate* const* AllDialogTemplates(int* count) {
    *count = kTemplateCount;
    return kTemplateList.data();
}

}  // namespace resources
