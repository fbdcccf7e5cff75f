// The interactive program's front end: the dialogs, drawn by Win32 or, on Linux, by the terminal
// over the virtual desktop. Each thread shows its own dialogs and pumps them while it waits;
// Cancel in a progress dialog, the password dialog or the confirmation stops the run with
// "Upgrade Failed: User Abort" in the common error box.
#pragma once

#include "app/front_end.h"

// The dialogs (one for the process; their module is the upgrade state's instance).
UpgradeFrontEnd& Dialogs();
