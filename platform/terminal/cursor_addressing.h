// Whether the terminal that TERM names can address the cursor: the dialogs need it, and the
// many-devices mode draws its live rows only then.
#pragma once

namespace terminal {

// False for a terminal whose description has no cursor addressing (TERM=dumb, as an editor's
// shell buffer or a log sets it). An unknown or unset TERM can: the renderer falls back to a
// basic description for it. Nothing is written to the terminal to find out.
bool CanAddressCursor();

}  // namespace terminal
