#pragma once
// Display text from a run of outside bytes: at most 400 of them, tabs and line breaks as
// spaces, a zero byte ending the text, any other byte outside printable ASCII as U+FFFD,
// trimmed, and "…" after the text when the run was longer than 400 bytes.
#include <string>
#include <string_view>

namespace kelvoran {

std::string printable_text(std::string_view bytes);

// x rounded to `decimals` places (halves away from zero) and written with exactly that many.
std::string fixed_decimals(double x, int decimals);

}  // namespace kelvoran
