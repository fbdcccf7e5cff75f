// The numbers of the utility's resources: dialog templates, their controls, icons and firmware
// images. The resource script reads the definitions above the guard; the code uses the names.
#pragma once

#define ZEB_ICON_ADAPTER 106
#define ZEB_ICON_TELEPHONE 286
#define ZEB_FIRMWARE_TYPE ZEB_FIRMWARE  // a name, not a number
#define ZEB_TARGET_IMAGE_ID 112
#define ZEB_TRANSITION_IMAGE_ID 319

#ifndef RC_INVOKED

// Dialog templates.
inline constexpr int kDialogWarning = 139;
inline constexpr int kDialogAddressAdapter = 101;
inline constexpr int kDialogAddressHandset = 305;
inline constexpr int kDialogConfirmSingle = 103;
inline constexpr int kDialogConfirmTwoStage = 304;
inline constexpr int kDialogPassword = 104;
inline constexpr int kDialogConnecting = 105;
inline constexpr int kDialogWaiting = 114;
inline constexpr int kDialogUploading = 110;
inline constexpr int kDialogSuccess = 111;

// Icons: the product pictures of the address dialogs.
inline constexpr int kIconAdapter = ZEB_ICON_ADAPTER;
inline constexpr int kIconTelephone = ZEB_ICON_TELEPHONE;

// Firmware images.
#define ZEB_NAME_TEXT(name) #name
#define ZEB_EXPANDED_NAME_TEXT(name) ZEB_NAME_TEXT(name)
inline constexpr const char* kFirmwareResourceType = ZEB_EXPANDED_NAME_TEXT(ZEB_FIRMWARE_TYPE);
inline constexpr int kTargetImageId = ZEB_TARGET_IMAGE_ID;
inline constexpr int kTransitionImageId = ZEB_TRANSITION_IMAGE_ID;

// Controls with one meaning in every dialog.
inline constexpr int kControlOk = 1;  // the affirmative button: OK, Continue, Upgrade
inline constexpr int kControlCancel = 2;
inline constexpr int kControlProgress = 1010;
inline constexpr int kControlMainText = 1007;

// Controls of one dialog (or of a pair of sibling dialogs).
inline constexpr int kControlWarningText = 1021;      // warning
inline constexpr int kControlAddressEntry = 1000;     // address entry
inline constexpr int kControlAddressHint = 1008;      // address entry
inline constexpr int kControlImageVersion = 1015;     // address entry
inline constexpr int kControlLocalAddresses = 1017;   // address entry
inline constexpr int kControlSerialNumber = 1002;     // confirmation
inline constexpr int kControlMacAddress = 1003;       // confirmation
inline constexpr int kControlSoftwareVersion = 1004;  // confirmation and success
inline constexpr int kControlHardwareVersion = 1005;  // confirmation
inline constexpr int kControlProductName = 1006;      // confirmation
inline constexpr int kControlUserName = 1003;         // password
inline constexpr int kControlPassword = 1005;         // password
inline constexpr int kControlWaitingText = 1022;      // waiting for the download request

#endif  // RC_INVOKED
