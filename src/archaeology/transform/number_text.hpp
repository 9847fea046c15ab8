#pragma once
// Numbers inside the sentences of a report. Always written without the locale: the window sets
// the user's LC_NUMERIC, and a decimal comma would change stored and shown texts.
#include <string>

namespace kelvoran {

// x with exactly `digits` digits after the decimal point, rounded to nearest ("1.050").
std::string fixed_text(double x, int digits);
// The same with an explicit sign: plus unless negative; a negative zero keeps its minus ("+12.3").
std::string signed_fixed_text(double x, int digits);

}  // namespace kelvoran
