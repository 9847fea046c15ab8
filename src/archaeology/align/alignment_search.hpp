#pragma once
// Finds where one image (the needle) lies inside another (the haystack) at a scale not given in
// advance: every needle size on a small grey copy of the haystack, then the five best placements
// refined on a larger copy, and a second search on the needle with its flat border trimmed away.
// Pure computation, on the caller's thread unless told it may use several; nothing is kept
// between calls.
#include <cstdint>
#include <optional>
#include <vector>

#include "analysis/image/decoded_image.hpp"
#include "archaeology/align/cascade_task.hpp"
#include "archaeology/align/alignment.hpp"
#include "core/cancel_watch.hpp"

namespace kelvoran {

inline constexpr double kCorrelationFloor = 0.74;

// The needle sampled at one size: centred grey levels at a grid of points.
struct NeedleSamples {
  struct Point {
    std::uint32_t x = 0;
    std::uint32_t y = 0;
    double value = 0.0;  // grey level minus the mean of all points
  };
  std::vector<Point> points;
  std::size_t count = 0;
  double sum_of_squares = 0.0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// The best placement of the coarse pass at one needle size.
struct ScaleCandidate {
  double correlation = 0.0;
  double factor = 0.0;   // needle width as a share of the coarse haystack width
  double x_share = 0.0;  // left edge as a share of the coarse haystack width
  double y_share = 0.0;  // top edge as a share of the coarse haystack height
};

// The best fine placement, in pixels of the fine haystack.
struct FinePlacement {
  double correlation = 0.0;
  std::uint32_t x = 0;
  std::uint32_t y = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// The plain search and the search with the needle's flat border trimmed; the better of the two
// (the trimmed one only when strictly higher). With several threads the needle's sizes are made
// in walks side by side; the result is the same. The watch is asked between the search's levels
// and needle sizes; once it has seen a cancel the answer is none.
std::optional<Alignment> align_images(const DecodedImage& haystack, const DecodedImage& needle,
                                      CascadeThreads threads = CascadeThreads::One,
                                      const CancelWatch& cancel = no_cancel());

// One coarse-to-fine search. `needle_trim` is not used in the search, only copied into the result.
std::optional<Alignment> search_alignment(const DecodedImage& haystack, const DecodedImage& needle,
                                          std::optional<Rect> needle_trim,
                                          CascadeThreads threads = CascadeThreads::One,
                                          const CancelWatch& cancel = no_cancel());

// The image with neither side above `limit`, as 8-bit grey.
Luma8Image reduce_to_grey(const DecodedImage& image, std::uint32_t limit);

// The needle resized to exactly width x height and sampled; none when too small or too flat.
std::optional<NeedleSamples> sample_needle(const DecodedImage& needle, std::uint32_t width, std::uint32_t height);
std::optional<NeedleSamples> sample_grey_needle(const Luma8Image& grey);

// Zero-mean normalised cross-correlation of the samples against the window at (x, y), -1 ... 1.
double normalised_cross_correlation(const NeedleSamples& samples, const Luma8Image& haystack, std::uint32_t x,
                                    std::uint32_t y);

// The border-trim tests over an RGBA needle: at least 97 % of the row's (column's) pixels lie
// within 10 levels of the top-left corner in red, green and blue.
bool row_is_uniform(const Rgba8Image& needle, std::uint32_t row);
bool column_is_uniform(const Rgba8Image& needle, std::uint32_t column);

// The kept rectangle of the border trim, or none when no trimmed search is made.
std::optional<Rect> border_trim(const DecodedImage& needle);

// The best fine placement carried back to the haystack of width x height as passed in; none
// when its correlation is below the floor.
std::optional<Alignment> alignment_from_placement(const FinePlacement& best, std::uint32_t fine_width,
                                                  std::uint32_t fine_height, std::uint32_t haystack_width,
                                                  std::uint32_t haystack_height, std::uint32_t needle_width,
                                                  std::optional<Rect> needle_trim);

namespace alignment_detail {
// The search without the memoised, batched needle resizes: every needle size is resized on its
// own each time it is asked for, and the haystack reduced twice. Kept to show both forms give the
// same results.
std::optional<Alignment> search_alignment_straightforward(const DecodedImage& haystack, const DecodedImage& needle,
                                                          std::optional<Rect> needle_trim);
std::optional<Alignment> align_images_straightforward(const DecodedImage& haystack, const DecodedImage& needle);
}  // namespace alignment_detail

}  // namespace kelvoran
