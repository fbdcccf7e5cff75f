// The process entry: the window class, start-up, then the upgrade sequence in the dialogs.
#include "app/entry.h"

#include "app/dialog_front_end.h"
#include "app/startup.h"
#include "app/upgrade_sequence.h"
#include "platform/process.h"
#include "state/upgrade_state.h"

void ZebEntry(platform::Instance instance) {
    // No window of this class is ever made; every window is a dialog or a message box.
    if (!platform::RegisterAppWindowClass(instance, "ZebUpgrade")) {
        platform::EndProcess(0);
    }
    gUpgradeState.instance = instance;
    StartUp(Dialogs());
    RunUpgrade(Dialogs());
}
