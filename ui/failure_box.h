// The common error box, in which every failure that stops the upgrade is shown.
#pragma once

inline constexpr const char* kFailureCaption = "ZEB Firwmare Upgrade Error";

// The common error box: no owner, task-modal, OK only, no icon. A null caption means
// kFailureCaption. Returns when the user dismisses it.
int ShowFailure(const char* message, const char* caption = nullptr);
