#pragma once
// The fixed series of questions asked of the cascade's measurements (re-encoding, quarter turn
// or mirroring, resize, canvas, crop or partial content, tone, transparency), each answered
// with a graded hypothesis in ready-made sentences, and the measurements they call on.
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "analysis/image/decoded_image.hpp"
#include "archaeology/transform/cascade_measurements.hpp"
#include "core/cancel_watch.hpp"

namespace kelvoran {

// The area around a rectangle: the share of sampled pixels within 6 levels of their mean colour
// (4 decimals), and that colour.
struct SurroundReading {
  double uniformity = 0.0;
  std::uint8_t red = 0;
  std::uint8_t green = 0;
  std::uint8_t blue = 0;
};

struct ScaleDescription {
  std::string text;
  std::string note;  // may be empty
};

struct AsymmetryReading {
  std::string text;
  Direction direction = Direction::UNDETERMINED;
};

// Hypotheses in the order of the questions.
std::vector<Hypothesis> form_hypotheses(const CascadeMeasurements& measurements);

SurroundReading surround_uniformity(const DecodedImage& image, std::uint32_t x, std::uint32_t y, std::uint32_t width,
                                    std::uint32_t height);

// The coefficient of variation of the changed share over a 3 x 3 grid, 3 decimals; +infinity
// when the frame is too small to cut.
double change_evenness(const DecodedImage& a, const DecodedImage& b);

// The scale of the subject against the candidate as a simple ratio where there is one.
ScaleDescription describe_scale(const Fingerprint& subject, const Fingerprint& candidate);

// Which of two sizes of one picture came first: enlarging cannot invent detail that was discarded.
AsymmetryReading detail_asymmetry(const DecodedImage& subject, const DecodedImage& candidate);
// The same, with `down` (the larger reduced onto the smaller, measured against it) already
// known: it is the unrounded mean difference of RESIZE NORMALISED, which measures exactly that.
AsymmetryReading detail_asymmetry(const DecodedImage& subject, const DecodedImage& candidate, double down);
// The same, with `up` known as well (detail_enlargement of the same pair).
AsymmetryReading detail_asymmetry(const DecodedImage& subject, const DecodedImage& candidate, double down, double up);
// `up` of the detail asymmetry: the unrounded mean difference of the smaller image enlarged onto
// the larger one's decoded size, against the larger.
double detail_enlargement(const DecodedImage& subject, const DecodedImage& candidate,
                          const CancelWatch& cancel = no_cancel());

// Whether the resize question forms its RESIZED hypothesis (and so reads the detail asymmetry)
// from RESIZE NORMALISED's record.
bool forms_resize_hypothesis(bool same_dimensions, const Residual& resize);

}  // namespace kelvoran
