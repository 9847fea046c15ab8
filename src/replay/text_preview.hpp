#pragma once
// Whether the beginning of a version's content can be shown as text.
#include <string_view>

namespace kelvoran {

// Only the first 8000 bytes are searched for a zero byte.
inline constexpr size_t kTextProbeBytes = 8000;

// True when none of the first kTextProbeBytes bytes is zero and the whole content is valid
// UTF-8 (overlong forms, surrogates and code points above U+10FFFF refused; a zero byte past
// the probe is an ordinary character).
bool reads_as_text(std::string_view content);

}  // namespace kelvoran
