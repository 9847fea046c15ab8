/*
 * Tests a text byte by byte for NUL or control characters.
 */
#include "core/path_text.hpp"

#include <algorithm>

namespace kelvoran {

bool holds_nul(std::string_view text) { return text.find('\0') != std::string_view::npos; }

bool holds_control_character(std::string_view text) {
  // Without the cast, UTF-8 bytes from 0x80 up could compare as negative.
  return std::any_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20; });
}

}  // namespace kelvoran
