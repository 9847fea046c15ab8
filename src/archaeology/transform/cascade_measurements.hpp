#pragma once
// What the five stages of the cascade hand to the hypotheses, in the order they produce it.
// The inputs are held by reference: they belong to the caller of run_transform_cascade, and
// every record here lives only for that one call.
#include <optional>
#include <string>

#include "analysis/image/decoded_image.hpp"
#include "archaeology/align/alignment.hpp"
#include "archaeology/fingerprint/fingerprint.hpp"
#include "archaeology/transform/transform_report.hpp"

namespace kelvoran {

// The best quarter turn or mirroring of GEOMETRY, as measured (unrounded).
struct GeometryBest {
  std::string name;
  double mean_difference = 0.0;
  double changed_share = 0.0;
};

// The tone fit of TONE NORMALISED: gain to 4 decimals, offset to 3, R² to 4.
struct ToneFit {
  double gain = 1.0;
  double offset = 0.0;
  double r_squared = 0.0;
};

struct CascadeMeasurements {
  CascadeMeasurements(const DecodedImage& subject_image, const DecodedImage& candidate_image)
      : subject(subject_image), candidate(candidate_image) {}

  const DecodedImage& subject;
  const DecodedImage& candidate;
  Fingerprint subject_fingerprint;
  Fingerprint candidate_fingerprint;
  DecodedImage subject_working;  // RGBA, neither side above 512
  DecodedImage candidate_working;
  bool same_dimensions = false;
  bool same_aspect = false;
  Residual raw, resize, geometry, aligned, tone;
  std::optional<GeometryBest> geometry_best;
  std::optional<Alignment> alignment;
  bool subject_inside_candidate = false;
  std::optional<ToneFit> tone_fit;
  double structure_correlation = 0.0;
  // The colour overlap of the tone stage's own pair, when that pair came from an alignment of two
  // differently sized images: a crop or a canvas leaves out or adds colours the corresponding
  // pixels never had, so the whole images' histograms would read it as a colour change.
  // Otherwise the tone question compares the fingerprints' histograms.
  std::optional<double> tone_pair_colour_overlap;
  // The unrounded mean difference of RESIZE NORMALISED when it applied: the detail asymmetry
  // needs this very measurement and is spared making it a second time at full size.
  std::optional<double> resize_measured;
  // The detail asymmetry's other measurement (the smaller enlarged onto the larger), made beside
  // the other stages when the resize question will read it.
  std::optional<double> enlargement_measured;

  // The images of the chosen alignment search.
  const DecodedImage& haystack() const { return subject_inside_candidate ? candidate : subject; }
  const DecodedImage& needle() const { return subject_inside_candidate ? subject : candidate; }
};

}  // namespace kelvoran
