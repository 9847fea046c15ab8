#pragma once
#include <string>

#include "analysis/image/decoded_image.hpp"
#include "core/engine_error.hpp"

namespace kelvoran {

// The PNG bytes (8-bit RGBA, working size) of the difference image of two decoded versions:
// unchanged pixels as a darkened grey of the later version, changed ones on a red ramp by the
// size of their largest channel difference. Fails beyond the analysis limit (earlier first) and
// with Internal "could not encode difference image: {error}".
Result<std::string> render_difference_image(const DecodedImage& earlier, const DecodedImage& later);

}  // namespace kelvoran
