// The one rule for text from outside (the device above all) on its way to a terminal or a log:
// every byte comes out safe to show. Control characters become visible replacements (C0 as the
// control pictures U+2400..U+241F, DEL as U+2421, C1 as U+FFFD), so do the bidirectional
// controls U+202A..U+202E and U+2066..U+2069 (as U+FFFD), and invalid UTF-8 becomes U+FFFD.
// Line breaks are controls too: a safe text is always one line. Pure, in both builds.
#pragma once

#include <string>
#include <string_view>

namespace platform {

// The text with every character made safe; valid UTF-8 that is neither a control nor a
// bidirectional control passes unchanged.
std::string SafeText(std::string_view raw);

}  // namespace platform
