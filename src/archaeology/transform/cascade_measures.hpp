#pragma once
// The measurement operations of the transformation cascade, shared by its stages and by the
// hypotheses formed from them. "RGBA image" below is a DecodedImage of colour type Rgba8.
// Before pixels are compared or turned into luminance, each colour value v with alpha a is
// composited over grey 128: floor((v * a + 128 * (255 - a)) / 255).
#include <string>
#include <utility>
#include <vector>

#include "analysis/image/decoded_image.hpp"
#include "archaeology/transform/transform_report.hpp"
#include "core/cancel_watch.hpp"

namespace kelvoran {

inline constexpr std::uint32_t kWorkingSide = 512;
inline constexpr int kChangedLevel = 12;  // a channel difference above this marks a pixel changed

// The image as an RGBA DecodedImage.
DecodedImage rgba_image(const DecodedImage& image);

// 8-bit RGBA with neither side above 512 pixels.
DecodedImage reduce_to_working_size(const DecodedImage& image, const CancelWatch& cancel = no_cancel());

// Resized with the triangle filter to exactly max(w, 1) x max(h, 1), then converted to RGBA.
DecodedImage resize_to_rgba(const DecodedImage& image, std::uint32_t width, std::uint32_t height,
                            const CancelWatch& cancel = no_cancel());

// resize_to_rgba without the conversion, in the image's own colour type: for measuring, where
// measure_residual reads any 8-bit layout as RGBA in place.
DecodedImage resize_exactly(const DecodedImage& image, std::uint32_t width, std::uint32_t height,
                            const CancelWatch& cancel = no_cancel());

// Two RGBA images of one size: copies when the sizes agree, else both resized to the smaller
// width by the smaller height.
std::pair<DecodedImage, DecodedImage> resample_to_common_frame(const DecodedImage& a, const DecodedImage& b);

struct ResidualMeasure {
  double mean_difference = 0.0;  // mean of the per-pixel mean channel difference, 0-255
  double changed_share = 0.0;    // share of pixels whose largest channel difference exceeds 12
};

// The composited per-pixel difference of two images, each read as RGBA (brought to a common
// frame first when their sizes differ).
ResidualMeasure measure_residual(const DecodedImage& a, const DecodedImage& b);

// Composited luminance per pixel, row by row: (114 b + (587 g + 299 r)) / 1000, unrounded.
std::vector<double> luminance_plane(const DecodedImage& rgba);

// Sobel gradient magnitude of the luminance plane per pixel, edges clamped.
std::vector<double> gradient_magnitudes(const DecodedImage& rgba);

// Pearson correlation over the first min(lengths) entries, 4 decimals; 0 when undefined.
double pearson_correlation(const std::vector<double>& a, const std::vector<double>& b);

Residual residual_entry(std::string stage, std::string note, double mean, double share);
Residual residual_not_applicable(std::string stage, std::string note);
EvidenceLine evidence_line(std::string label, std::string value, std::string derivation);

// The composited value of one colour sample.
inline int composite_over_grey(int v, int a) { return (v * a + 128 * (255 - a)) / 255; }

}  // namespace kelvoran
