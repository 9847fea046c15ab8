#pragma once
// The JSON form of ImageAnalysis (kept in the analysis cache) and of the magnitude bands.
#include <string_view>
#include <vector>

#include "analysis/image/image_pair_analysis.hpp"
#include "core/json.hpp"

namespace kelvoran {

// Fields in declaration order; enumerations as their names; regions as an array.
Json image_analysis_json(const ImageAnalysis& analysis);
Json magnitude_bands_json(const std::vector<MagnitudeBand>& bands);

// Reads the form image_analysis_json writes, keys matched by name. A missing field, a value of
// the wrong type or an unknown enumeration name is Invalid with the reason.
Result<ImageAnalysis> parse_image_analysis(std::string_view text);

}  // namespace kelvoran
