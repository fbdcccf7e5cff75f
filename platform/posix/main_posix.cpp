// The Linux program: the terminal renderer draws the dialogs that the utility runs.
#include "app/entry.h"
#include "platform/process.h"
#include "platform/terminal/terminal_renderer.h"

int main() {
    if (!terminal::StartTerminalRenderer()) {
        platform::EndProcess(1);
    }
    static int instanceToken;
    ZebEntry(&instanceToken);
    platform::EndProcess(0);
}
