#pragma once
// Locale-independent Unicode lower-casing.
#include <optional>
#include <string>
#include <string_view>

namespace kelvoran {

// Full Unicode lower-case mapping (U+0130 becomes "i" + U+0307; a word-final capital sigma becomes
// final sigma), the same on every machine whatever the user's locale. None for invalid UTF-8.
std::optional<std::string> utf8_to_lower(std::string_view text);

}  // namespace kelvoran
