// The failures that stop the upgrade: each is shown once in the common error box with its text,
// which begins "Upgrade Failed: ", and every part that meets one names it here.
#pragma once

#include <iterator>
#include <string>

enum class Failure : int {
    WinsockInit,
    OpenHttpSocket,
    BindHttpSocket,
    NoResponse,
    UserAbort,
    ListenerMalloc,
    ListenerSocket,
    ListenerBind,
    SessionMalloc,
    UploadIncomplete,
    VersionMismatch,
};

// Indexed by Failure, in the same order.
inline constexpr const char* kFailureTexts[] = {
    "Upgrade Failed: Winsock init error",
    "Upgrade Failed: Can't open HTTP socket",
    "Upgrade Failed: Can't bind HTTP socket",
    "Upgrade Failed: No Response From ZEB",
    "Upgrade Failed: User Abort",
    "Upgrade Failed: Can't malloc for TFTP listener",
    "Upgrade Failed: Can't create TFTP listener socket",
    "Upgrade Failed: Can't bind TFTP listener socket",
    "Upgrade Failed: Can't malloc for TFTP session",
    "Upgrade Failed: Firmware Upload Incomplete",
    "Upgrade Failed: Version not matching",
};

static_assert(std::size(kFailureTexts) == static_cast<int>(Failure::VersionMismatch) + 1,
              "one text for each failure");

constexpr const char* FailureText(Failure failure) {
    return kFailureTexts[static_cast<int>(failure)];
}

// A failure as a part hands it up to the program, which shows it and ends the run: the failure,
// and why it came (for the line the program writes when it ends; empty when not known).
struct Failed {
    Failure failure;
    std::string cause;
};
