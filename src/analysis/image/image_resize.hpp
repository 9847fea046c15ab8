#pragma once
// Geometry operations of the codec layer. Each returns an image of the input's colour type.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "analysis/image/decoded_image.hpp"
#include "core/cancel_watch.hpp"

namespace kelvoran {

// Resamples to exactly width x height with the triangle (linear) filter: vertically first into
// 32-bit floats, then horizontally, each channel on its own; the second pass clamps to the sample
// range and rounds halves away from zero. An image already of that size is copied unfiltered.
// The arithmetic is fixed (32-bit floats, fixed summation order) because hashes depend on it.
DecodedImage resize_triangle(const DecodedImage& image, std::uint32_t width, std::uint32_t height,
                             const CancelWatch& cancel = no_cancel());

struct ImageSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// resize_triangle to each of the sizes, in that order, from one walk over the input's rows:
// every result is bit for bit the one resize_triangle gives, at a fraction of the memory
// traffic when a large image is reduced to several small sizes. The watch is asked every 64 input
// rows; once it has seen a cancel the walk ends and the results are unfinished, for the caller
// to drop.
std::vector<DecodedImage> resize_triangle_each(const DecodedImage& image, std::span<const ImageSize> sizes,
                                               const CancelWatch& cancel = no_cancel());

// How many float rows of the input's width resize_triangle_each keeps open for one size while it
// reduces height rows to out_height: its working memory per size, in rows.
std::size_t triangle_open_rows(std::uint32_t height, std::uint32_t out_height);

// Shrinks to width x height by area averaging: every output pixel is the mean of the input area
// it covers, partly covered pixels weighted by the covered share; exact integer arithmetic,
// rounded to nearest. Also defined for growing an axis, though thumbnails never do.
DecodedImage shrink_area_average(const DecodedImage& image, std::uint32_t width, std::uint32_t height);

// The rectangle clamped to the image (an empty rectangle gives an empty image).
DecodedImage crop_image(const DecodedImage& image, std::uint32_t x, std::uint32_t y, std::uint32_t width,
                        std::uint32_t height);

}  // namespace kelvoran
