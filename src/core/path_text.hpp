#pragma once
// Characters a path text may not carry. Every system call stops reading a path at its first NUL,
// so a text holding one names a different place than the one that was checked; NUL is refused
// wherever a path or key comes in. The other C0 control characters (tab, line break, ...) are
// legal in file names on disk and are refused only in names the user types for something new.
#include <string_view>

namespace kelvoran {

bool holds_nul(std::string_view text);

// Any of the C0 control characters U+0000 to U+001F.
bool holds_control_character(std::string_view text);

}  // namespace kelvoran
