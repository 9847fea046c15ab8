#pragma once
// Lossless pixel moves of the codec layer: mirrorings and quarter turns. Each returns an image of
// the input's colour type with every pixel moved whole; nothing is resampled.
#include "analysis/image/decoded_image.hpp"

namespace kelvoran {

// w x h; source pixel (x, y) goes to (w - 1 - x, y).
DecodedImage mirror_horizontally(const DecodedImage& image);
// w x h; (x, y) goes to (x, h - 1 - y).
DecodedImage mirror_vertically(const DecodedImage& image);
// h x w, a quarter turn clockwise; (x, y) goes to (h - 1 - y, x).
DecodedImage rotate_90(const DecodedImage& image);
// w x h; (x, y) goes to (w - 1 - x, h - 1 - y).
DecodedImage rotate_180(const DecodedImage& image);
// h x w, three quarter turns clockwise; (x, y) goes to (y, w - 1 - x).
DecodedImage rotate_270(const DecodedImage& image);

}  // namespace kelvoran
