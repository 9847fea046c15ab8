#pragma once
// UTF-8 helpers: file names and stored texts may hold any bytes; what we show or send is valid UTF-8.
#include <string>
#include <string_view>

namespace kelvoran {

// True when the bytes are valid UTF-8 (NUL bytes allowed; overlong forms and surrogates refused).
bool is_valid_utf8(std::string_view bytes);

// The bytes with every invalid sequence replaced by U+FFFD (one per maximal invalid subpart).
std::string utf8_lossy(std::string_view bytes);

// The text without the Unicode White_Space characters at either end (valid UTF-8 expected;
// invalid bytes are kept as they are).
std::string_view trim_white_space(std::string_view text);

}  // namespace kelvoran
