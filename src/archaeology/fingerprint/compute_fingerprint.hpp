#pragma once
// The fingerprint of one decoded image: its size, three 64-bit perceptual hashes (average,
// difference, cosine transform), a colour histogram, an edge-orientation histogram and a few
// alpha and colour statistics. A pure function of the decoded pixels, bit for bit the same on
// every build: the arithmetic (float where 32-bit, double where 64-bit, fixed summation orders)
// is part of its definition, because fingerprints made years apart are compared.
#include "analysis/image/decoded_image.hpp"
#include "archaeology/fingerprint/fingerprint.hpp"

namespace kelvoran {

// Never fails; an image with a zero side is measured as a blank one of its colour type.
Fingerprint compute_fingerprint(const DecodedImage& image);

}  // namespace kelvoran
