/*
 * Turns the cascade's measurements into hypotheses by asking a fixed series of questions, each of
 * which compares measured values with thresholds and appends to a shared list when it finds
 * something. form_hypotheses sets the order and checks for a usable alignment before the canvas
 * and crop questions, which dereference it. The public helpers below it supply readings the
 * questions need: how flat a surround is, how evenly a change is spread, how a scale is worded and
 * which of two sizes came first. A hypothesis carries its own explanation and evidence, so the
 * text is built where the decision is made.
 */
#include "archaeology/transform/transform_hypotheses.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <limits>

#include "archaeology/align/measure_rounding.hpp"
#include "archaeology/fingerprint/colour_histogram.hpp"
#include "archaeology/transform/archaeology_scale.hpp"
#include "archaeology/transform/cascade_measures.hpp"
#include "archaeology/transform/number_text.hpp"

namespace kelvoran {
namespace {

// Below this a mean counts as zero in change_evenness, which would otherwise divide by it.
constexpr double kEpsilon = 2.220446049250313e-16;
constexpr double kInfinity = std::numeric_limits<double>::infinity();
constexpr ArchaeologyScale kScale = kArchaeologyScale;

// Thresholds of the questions beyond the published scale.
constexpr double kReencodeChangedMax = 0.04;
// The three limits of the heavy re-encoding test: mean levels out of 255, changed share of the
// frame, and the result of change_evenness.
constexpr double kHeavyMeanMax = 9.0;
constexpr double kHeavyChangedMax = 0.3;
constexpr double kHeavyEvennessMax = 0.85;
// A turn or mirroring must leave less than this share of the earlier residual.
constexpr double kGeometryGainShare = 0.5;
// Largest changed share of the frame, 14%, at which a geometric move or a resize still counts as
// undone.
constexpr double kUndoneChangedMax = 0.14;
constexpr double kNotAResizeMin = 18.0;
// Relative tolerances: the first compares the horizontal scale with the vertical one, the next
// compares the scale with a simple fraction.
constexpr double kStretchTolerance = 0.008;
constexpr double kRatioTolerance = 0.0035;
constexpr double kRatioFloor = 0.05;
constexpr int kRatioDenominators[] = {2, 3, 4, 5, 6, 8, 10};
// Both must hold before two sizes are put in order. The factor alone would let tiny residuals
// decide, and the margin alone would ignore how large both already are.
constexpr double kAsymmetryFactor = 1.6;
constexpr double kAsymmetryMargin = 0.35;
constexpr double kStrongCropCoverageMin = 0.035;
constexpr double kCanvasUniformityMin = 0.92;
constexpr double kUnchangedOverlapMin = 0.985;
// Least R² at which a straight line is taken to explain a tone change.
constexpr double kStraightLineMin = 0.985;
constexpr double kContrastGain = 0.05;
constexpr double kBrightnessOffset = 4.0;
constexpr double kGreySpreadMax = 2.5;
// A candidate chroma spread at or below this is not used as a divisor.
constexpr double kSpreadRatioFloor = 0.5;
constexpr double kSaturationRatio = 0.1;
constexpr double kSaturationLuminance = 6.0;
constexpr double kTransparencyShare = 0.02;
constexpr int kSurroundTolerance = 6;

// A missing mean reads as infinity, so it fails the "at most" tests instead of passing as a
// perfect match.
double mean_of(const Residual& r) { return r.mean_difference.value_or(kInfinity); }
// A missing percentage reads as 0 and would pass a limit, so the questions pair it with a test of
// mean_of.
double percent_of(const Residual& r) { return r.difference_percent.value_or(0.0); }

std::string f2(double x) { return fixed_text(x, 2); }
std::string f1(double x) { return fixed_text(x, 1); }
std::string f3(double x) { return fixed_text(x, 3); }
std::string f4(double x) { return fixed_text(x, 4); }
std::string f0(double x) { return fixed_text(x, 0); }
std::string size_text(std::uint32_t w, std::uint32_t h) { return std::to_string(w) + "x" + std::to_string(h); }

std::string lower_ascii(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

// The parameter order differs from the member order, with direction coming earlier here.
// ask_canvas and ask_crop set the region afterwards.
Hypothesis hypothesis(TransformKind kind, Grade grade, Direction direction, std::string headline,
                      std::string explanation, std::vector<EvidenceLine> evidence) {
  return Hypothesis{kind, grade, std::move(headline), std::move(explanation), std::move(evidence), direction,
                    std::nullopt};
}

// Question 1: a re-encoding (same dimensions only).
void ask_reencoding(const CascadeMeasurements& m, std::vector<Hypothesis>& out) {
  // RAW compares pixel by pixel, so its figures are used for this reading just when the dimensions
  // agree.
  if (!m.same_dimensions) return;
  const double d = mean_of(m.raw), p = percent_of(m.raw);
  const auto reencoded = [&](std::string headline, std::string explanation, std::vector<EvidenceLine> evidence) {
    out.push_back(hypothesis(TransformKind::REENCODED, Grade::INFERRED, Direction::UNDETERMINED, std::move(headline),
                             std::move(explanation), std::move(evidence)));
  };
  // The tiers run from strictest to loosest and each success returns, so at most one re-encoding
  // is recorded. The changed percentage is not consulted in this one.
  if (d <= kScale.residual_identical_max) {
    reencoded("RE-ENCODED",
              "Different files, the same picture. Every pixel agrees to within " + f2(d) +
                  " levels out of 255 at identical dimensions, which is the arithmetic of decoding, not an edit.",
              {evidence_line("Mean pixel difference", f2(d) + " / 255",
                             "mean absolute per-channel difference over the whole frame"),
               evidence_line("Dimensions", size_text(m.subject_fingerprint.width, m.subject_fingerprint.height) + " both",
                             "read from each file's container header")});
    return;
  }
  const EvidenceLine mean_line = evidence_line("Mean pixel difference", f2(d) + " / 255",
                                               "mean absolute per-channel difference at shared geometry");
  // p is a percentage and the limits are shares, hence the division: 3% of the frame becomes 0.03
  // and passes the limit of 0.04.
  if (d <= kScale.residual_reencode_max && p / 100 <= kReencodeChangedMax) {
    reencoded("RE-ENCODED",
              "The same picture at the same size, differing by " + f2(d) + " levels out of 255 across " + f1(p) +
                  "% of the frame, consistent with lossy re-compression rather than an edit.",
              {mean_line});
    return;
  }
  // The evenness needs a pass over the pixels, so it is computed after the two cheap tests. A mean
  // of 7 with 20% changed gets this far; if the change then proves concentrated, no re-encoding is
  // recorded.
  if (d <= kHeavyMeanMax && p / 100 <= kHeavyChangedMax) {
    const double e = change_evenness(m.candidate_working, m.subject_working);
    if (e <= kHeavyEvennessMax) {
      reencoded("HEAVILY RE-ENCODED",
                "The same picture at the same size, differing by " + f2(d) + " levels out of 255 across " + f1(p) +
                    "% of the frame. The damage is spread evenly rather than concentrated anywhere, which is what "
                    "lossy compression does and what an edit does not.",
                {mean_line,
                 evidence_line("Evenness of the change", f2(e),
                               "the coefficient of variation of the changed fraction across a 3x3 grid; near zero "
                               "means every part of the frame moved by a similar amount, which compression does and a "
                               "local edit does not")});
    }
  }
}

// Question 2: a quarter turn or mirroring.
void ask_geometry(const CascadeMeasurements& m, std::vector<Hypothesis>& out) {
  // No best move means that there is nothing to compare with the untransformed pair.
  if (!m.geometry_best) return;
  const GeometryBest& best = *m.geometry_best;
  // The baseline is the residual at a common size where there is one, so that a mere difference in
  // size does not pass for the gain of a turn.
  const double before = m.resize.applicable ? mean_of(m.resize) : mean_of(m.raw);
  // Four conditions must hold together. With a residual of 40 before, the move must leave less
  // than 20 and also meet the absolute limits; the test on the earlier residual rejects pairs that
  // already matched unturned. Written as a negated conjunction, it also rejects a NaN.
  if (!(best.mean_difference < kGeometryGainShare * before && before > kScale.residual_reencode_max &&
        best.mean_difference <= kScale.residual_transform_max && best.changed_share <= kUndoneChangedMax)) {
    return;
  }
  // The kind is read from the name of the move, so a mirroring must contain "MIRROR" in upper
  // case. The same name becomes the headline.
  const bool mirror = best.name.find("MIRROR") != std::string::npos;
  out.push_back(hypothesis(
      mirror ? TransformKind::FLIPPED : TransformKind::ROTATED, Grade::INFERRED, Direction::UNDETERMINED, best.name,
      "Applying " + lower_ascii(best.name) + " to the candidate brings the residual down from " + f2(before) + " to " +
          f2(best.mean_difference) +
          " levels out of 255. The untransformed comparison does not hold, so the correspondence is the "
          "transformation and not a symmetry.",
      {evidence_line("Residual before", f2(before) + " / 255",
                     "the same pair compared without any geometric transformation"),
       evidence_line("Residual after", f2(best.mean_difference) + " / 255",
                     "mean absolute per-channel difference once the transformation is applied")}));
}

// Question 3: a resize (different dimensions, RESIZE NORMALISED applied).
AsymmetryReading asymmetry_of(const CascadeMeasurements& m) {
  // Residuals measured earlier are reused, and whichever overload is chosen computes what is still
  // lacking. They must come from this same pair, with the larger image reduced for the first and
  // the smaller enlarged for the second.
  if (m.resize_measured && m.enlargement_measured) {
    return detail_asymmetry(m.subject, m.candidate, *m.resize_measured, *m.enlargement_measured);
  }
  if (m.resize_measured) return detail_asymmetry(m.subject, m.candidate, *m.resize_measured);
  return detail_asymmetry(m.subject, m.candidate);
}

void ask_resize(const CascadeMeasurements& m, std::vector<Hypothesis>& out) {
  if (m.same_dimensions || !m.resize.applicable) return;
  const double r = mean_of(m.resize), q = percent_of(m.resize);
  const EvidenceLine residual_line = evidence_line("Residual after resampling", f2(r) + " / 255",
                                                   "the larger image resampled onto the smaller and compared per pixel");
  const Fingerprint& s = m.subject_fingerprint;
  const Fingerprint& c = m.candidate_fingerprint;
  // The shared predicate keeps this question in step with any other caller that has to know
  // whether a resize will be claimed.
  if (forms_resize_hypothesis(m.same_dimensions, m.resize)) {
    // The subject goes first because the scale is subject divided by candidate.
    const ScaleDescription scale = describe_scale(s, c);
    const AsymmetryReading asymmetry = asymmetry_of(m);
    out.push_back(hypothesis(
        TransformKind::RESIZED, Grade::INFERRED, asymmetry.direction, "RESIZED",
        std::to_string(c.width) + " x " + std::to_string(c.height) + " and " + std::to_string(s.width) + " x " +
            std::to_string(s.height) + " are the same picture at two sizes. Resampling the larger onto the smaller "
            "leaves " + f2(r) + " levels out of 255. " + scale.note,
        {evidence_line("Scale", scale.text, "ratio of the two recorded widths, checked against the heights"),
         evidence_line("Aspect ratio", f3(c.aspect_ratio) + " and " + f3(s.aspect_ratio),
                       "width divided by height, from each container header"),
         residual_line,
         evidence_line("Detail asymmetry", asymmetry.text,
                       "the smaller image enlarged onto the larger one's geometry, against the larger reduced onto the "
                       "smaller one's; whichever direction reproduces the other is the one that happened, because "
                       "enlarging cannot invent detail that was discarded")}));
  } else if (r > kNotAResizeMin && m.same_aspect) {
    // A negative finding, recorded with grade UNKNOWN so that conclude_report passes over it. A
    // residual that is too high for a resize but not above kNotAResizeMin adds nothing either way.
    out.push_back(hypothesis(TransformKind::RESIZED, Grade::UNKNOWN, Direction::UNDETERMINED, "NOT A RESIZE",
                             "These two share an aspect ratio and nothing else. Resampled onto one geometry they still "
                             "differ by " + f2(r) + " levels out of 255 across " + f1(q) +
                                 "% of the frame. Similar proportions are not a relationship.",
                             {residual_line}));
  }
}

// Question 4: a picture on a canvas (the alignment used the trimmed needle).
void ask_canvas(const CascadeMeasurements& m, std::vector<Hypothesis>& out) {
  // form_hypotheses has already checked that the alignment exists.
  const Alignment& a = *m.alignment;
  // Without a trim the needle was matched whole, so there is no canvas around it to describe.
  if (!a.needle_trim) return;
  const Rect& t = *a.needle_trim;
  const DecodedImage& needle = m.needle();
  // The trim rectangle is in the needle's own pixels, so the surround has to be read from the
  // needle and not from the haystack.
  const SurroundReading s = surround_uniformity(needle, t.x, t.y, t.width, t.height);
  if (s.uniformity < kCanvasUniformityMin) return;
  const double area = std::max(1.0, static_cast<double>(needle.width) * needle.height);
  // An 800x600 picture on a 1000x800 canvas gives 480000 / 800000, or 60%. The lower bound of 1 on
  // the area prevents a division by zero.
  const double picture = static_cast<double>(t.width) * t.height / area * 100;
  const std::string colour =
      "RGB " + std::to_string(s.red) + ", " + std::to_string(s.green) + ", " + std::to_string(s.blue);
  // The reference stays valid until the next insertion into the list, so the region must be set
  // before anything else is appended.
  Hypothesis& h = out.emplace_back(hypothesis(
      TransformKind::BORDER_ADDED, Grade::INFERRED, Direction::UNDETERMINED, "BORDER OR CANVAS ADDED",
      "The picture occupies " + f0(picture) + "% of this image; the rest is a single flat colour (" + colour +
          ") covering " + f0(s.uniformity * 100) +
          "% of the surround. The correspondence below was measured against the picture, not the frame.",
      {evidence_line("Picture within the canvas",
                     size_text(t.width, t.height) + " at (" + std::to_string(t.x) + ", " + std::to_string(t.y) + ")",
                     "the largest rectangle left after removing rows and columns that are within ten levels of the "
                     "corner colour"),
       evidence_line("Surround uniformity", f1(s.uniformity * 100) + "%",
                     "share of sampled pixels outside that rectangle within six levels of the surround's mean colour"),
       evidence_line("Correlation with the other image", f3(a.correlation),
                     "zero-mean normalised cross-correlation between the picture inside the canvas and its best "
                     "position in the other image")}));
  h.region = a;  // the reading rests on this alignment and its trim
}

// Question 5: a crop, a canvas or partial content.
void ask_crop(const CascadeMeasurements& m, std::vector<Hypothesis>& out) {
  const Alignment& a = *m.alignment;
  const double c = a.correlation, v = a.coverage;
  // A middling coverage is enough by itself, but a small region needs a strong correlation and at
  // least 3.5% of the larger image. From coverage_whole_min upwards the match takes in practically
  // the whole image, so the question does not arise.
  const bool asked = (v >= kScale.coverage_partial_min && v < kScale.coverage_whole_min) ||
                     (c >= kScale.correlation_strong && v >= kStrongCropCoverageMin && v < kScale.coverage_partial_min);
  if (!asked) return;
  // The grade is INFERRED when the correlation is strong and the residual inside the region is
  // also low; failing either leaves POSSIBLE.
  const bool strong = c >= kScale.correlation_strong && m.aligned.applicable;
  const bool firm = strong && mean_of(m.aligned) <= kScale.residual_transform_max;
  const Grade grade = firm ? Grade::INFERRED : Grade::POSSIBLE;
  // Here the surround belongs to the haystack, the image in which the match was found. Its
  // flatness separates an added canvas from added content further down.
  const SurroundReading s = surround_uniformity(m.haystack(), a.x, a.y, a.width, a.height);
  // Evidence common to all three outcomes; two of the branches append a line of their own before
  // moving it into the hypothesis.
  std::vector<EvidenceLine> evidence = {
      evidence_line("Correlation", f3(c),
                    "zero-mean normalised cross-correlation at the best alignment, on a scale where 1.000 is a perfect "
                    "match"),
      evidence_line("Matched region",
                    size_text(a.width, a.height) + " at (" + std::to_string(a.x) + ", " + std::to_string(a.y) + ")",
                    "the position and size at which the correlation peaked"),
      evidence_line("Share of the larger image", f1(v * 100) + "%", "matched area divided by the larger image's area"),
      evidence_line("Residual inside the region", f2(mean_of(m.aligned)) + " / 255",
                    "the matched region resampled onto the other image and compared per pixel")};
  Hypothesis h;
  // This branch comes first because the surround then belongs to the candidate: what lies outside
  // the match was cut away, whether flat or not.
  if (m.subject_inside_candidate) {
    h = hypothesis(TransformKind::CROPPED, grade, Direction::CANDIDATE_IS_EARLIER, firm ? "CROPPED" : "POSSIBLE CROP",
                   f1(v * 100) + "% of the candidate corresponds to the whole of this image, at a correlation of " +
                       f3(c) + ". That is consistent with this image having been cropped out of it. " +
                       (firm ? "Alternative explanations remain possible; nothing here records the crop happening."
                             : "The correlation did not reach the threshold for a confident reading, so this is "
                               "offered as a possibility only."),
                   std::move(evidence));
  } else if (s.uniformity >= kCanvasUniformityMin) {
    evidence.push_back(evidence_line("Surround uniformity", f1(s.uniformity * 100) + "%",
                                     "share of sampled pixels outside the matched region within 6 levels of the "
                                     "surround's mean colour"));
    // The matched image is the candidate and the flat area belongs to the subject, so the
    // candidate is taken as the earlier one. The same reasoning gives the direction of the partial
    // match below.
    h = hypothesis(TransformKind::BORDER_ADDED, grade, Direction::CANDIDATE_IS_EARLIER, "BORDER OR CANVAS ADDED",
                   "The candidate appears inside this image occupying " + f1(v * 100) + "% of it, and " +
                       f0(s.uniformity * 100) + "% of the surrounding area is a single flat colour (RGB " +
                       std::to_string(s.red) + ", " + std::to_string(s.green) + ", " + std::to_string(s.blue) +
                       "). That is a canvas extension rather than new content.",
                   std::move(evidence));
  } else {
    evidence.push_back(
        evidence_line("Additional content", f1((1 - v) * 100) + "%", "the share of this image outside the matched region"));
    h = hypothesis(TransformKind::PARTIAL_CONTENT, grade, Direction::CANDIDATE_IS_EARLIER, "PARTIAL CONTENT MATCH",
                   "A region covering " + f1(v * 100) + "% of this image corresponds to the whole of the candidate, "
                   "at a correlation of " + f3(c) + ". The remaining " + f1((1 - v) * 100) +
                       "% is content the candidate does not contain. What produced the composition is not recorded "
                       "anywhere and is not claimed here.",
                   std::move(evidence));
  }
  // All three outcomes rest on the same alignment, so the region is attached once here.
  h.region = a;
  out.push_back(std::move(h));
}

// Question 6: a tone change.
void ask_tone(const CascadeMeasurements& m, std::vector<Hypothesis>& out) {
  // A tone change is claimed when the edges still agree. Without that, differing colours would
  // merely mean different pictures.
  if (!m.tone_fit || m.structure_correlation < kScale.structure_preserved_min) return;
  const Fingerprint& sf = m.subject_fingerprint;
  const Fingerprint& cf = m.candidate_fingerprint;
  // The overlap of the pair used for the tone fit is preferred; the fingerprint histograms stand
  // in when it was not measured.
  const double overlap =
      m.tone_pair_colour_overlap.value_or(colour_overlap(sf.colour_histogram, cf.colour_histogram));
  // Nearly equal colour distributions leave no tone change to explain.
  if (overlap >= kUnchangedOverlapMin) return;
  const ToneFit& fit = *m.tone_fit;
  const double S = sf.chroma_spread, C = cf.chroma_spread;
  // A ratio of 1.0 stands for no change in saturation, so an almost grey candidate cannot produce
  // a huge factor.
  const double ratio = C > kSpreadRatioFloor ? S / C : 1.0;
  TransformKind kind;
  std::string headline, detail;
  // The branches run from specific to general and the first match wins. Lost colour is tested
  // first, because a greyscale copy could also satisfy the straight-line tests on luminance.
  if (S <= kGreySpreadMax && C > kGreySpreadMax) {
    kind = TransformKind::GREYSCALE;
    headline = "CONVERTED TO GREYSCALE";
    detail = "the later image has a mean channel spread of " + f2(S) + " against " + f2(C) +
             ", which is colour removed rather than colour changed";
  } else if (fit.r_squared >= kStraightLineMin && std::abs(fit.gain - 1) > kContrastGain) {
    // Gain is tested before offset because a contrast change usually shifts the offset too. A gain
    // of 1.2 with an offset of -10 is contrast; a gain of 1.02 with the same offset goes on to
    // brightness.
    kind = TransformKind::CONTRAST_ADJUSTED;
    headline = "CONTRAST ADJUSTED";
    detail = "a straight line of gain " + f3(fit.gain) + " accounts for " + f1(fit.r_squared * 100) +
             "% of the later image's tonal variance";
  } else if (fit.r_squared >= kStraightLineMin && std::abs(fit.offset) >= kBrightnessOffset) {
    // The previous branch has failed with the same R² limit, so the gain is known to lie within
    // 0.05 of 1 here.
    kind = TransformKind::BRIGHTNESS_ADJUSTED;
    headline = "BRIGHTNESS ADJUSTED";
    detail = "a constant offset of " + signed_fixed_text(fit.offset, 1) + " levels accounts for " +
             f1(fit.r_squared * 100) + "% of the later image's tonal variance, with the gain effectively unchanged at " +
             f3(fit.gain);
  } else if (std::abs(ratio - 1) > kSaturationRatio && std::abs(sf.mean_luminance - cf.mean_luminance) < kSaturationLuminance) {
    // Spreads of 12 and 10 give a factor of 1.2, which counts if the mean luminances differ by
    // less than 6 levels.
    kind = TransformKind::SATURATION_ADJUSTED;
    headline = "SATURATION ADJUSTED";
    detail = "mean channel spread moved by a factor of " + f2(ratio) + " while mean luminance stayed within six levels";
  } else {
    // The remainder: colours differ while the structure holds, but none of the simpler accounts
    // fits.
    kind = TransformKind::COLOUR_ADJUSTED;
    headline = "COLOUR TRANSFORMED";
    detail = "no single brightness, contrast or saturation change accounts for it, a straight-line fit explains only " +
             f1(fit.r_squared * 100) + "% of the variance";
  }
  out.push_back(hypothesis(
      kind, Grade::INFERRED, Direction::UNDETERMINED, headline,
      "Structure is preserved, the two gradient fields correlate at " + f3(m.structure_correlation) +
          ", while the colour distributions do not overlap. " + detail +
          ". Which application performed this is not recorded in either file and is not claimed here.",
      {evidence_line("Structure correlation", f3(m.structure_correlation),
                     "Pearson correlation of the two Sobel gradient-magnitude fields, which survives a tone change "
                     "because it measures edges rather than levels"),
       evidence_line("Colour overlap", f3(overlap), "intersection of the two 32-bin per-channel colour histograms"),
       evidence_line("Tone fit",
                     "gain " + f3(fit.gain) + ", offset " + signed_fixed_text(fit.offset, 1) + ", R² " +
                         f3(fit.r_squared),
                     "least-squares fit of the later luminance against the earlier; R² is the share of variance the "
                     "straight line accounts for")}));
}

// Question 7: a change of transparency.
void ask_transparency(const CascadeMeasurements& m, std::vector<Hypothesis>& out) {
  const Fingerprint& s = m.subject_fingerprint;
  const Fingerprint& c = m.candidate_fingerprint;
  // Either fraction moving by more than 0.02 is enough. Fully transparent shares of 0.10 and 0.15
  // are reported even if the overall transparent shares agree.
  if (std::abs(s.transparent_fraction - c.transparent_fraction) <= kTransparencyShare &&
      std::abs(s.fully_transparent_fraction - c.fully_transparent_fraction) <= kTransparencyShare) {
    return;
  }
  const std::string sp = f1(s.fully_transparent_fraction * 100), cp = f1(c.fully_transparent_fraction * 100);
  auto alpha = [](const Fingerprint& f) { return f.has_alpha_channel ? "present" : "absent"; };
  // The grade is FACT because this compares counts of decoded pixels, yet it gives no direction,
  // and conclude_report does not build a relation on it.
  out.push_back(hypothesis(
      TransformKind::TRANSPARENCY_CHANGED, Grade::FACT, Direction::UNDETERMINED, "TRANSPARENCY CHANGED",
      "One of these carries transparency the other does not: " + sp + "% of this image is fully transparent against " +
          cp + "% of the candidate. This is read from the decoded pixels, not inferred.",
      {evidence_line("Alpha channel", std::string(alpha(s)) + " and " + alpha(c), "the decoded colour model of each file"),
       evidence_line("Fully transparent pixels", sp + "% and " + cp + "%",
                     "counted over a normalised 128x128 sampling of each image")}));
}

}  // namespace

// The order of the questions reaches the conclusion: conclude_report takes the first direction
// and, where nothing is firm, the first explanation. No question here produces IDENTICAL.
std::vector<Hypothesis> form_hypotheses(const CascadeMeasurements& m) {
  std::vector<Hypothesis> out;
  ask_reencoding(m, out);
  ask_geometry(m, out);
  ask_resize(m, out);
  // A weak best position is treated as no alignment, since the search may report a peak even for
  // unrelated images.
  if (m.alignment && m.alignment->correlation >= kScale.correlation_possible) {
    ask_canvas(m, out);
    ask_crop(m, out);
  }
  ask_tone(m, out);
  ask_transparency(m, out);
  return out;
}

// Measures how flat the image is outside a rectangle, which is given in this image's pixels. It
// samples a grid, averages the colour outside, then counts the samples close to that average.
SurroundReading surround_uniformity(const DecodedImage& image, std::uint32_t x, std::uint32_t y, std::uint32_t width,
                                    std::uint32_t height) {
  const DecodedImage rgba = rgba_image(image);
  const std::uint32_t W = rgba.width, H = rgba.height, L = std::max(W, H);
  if (H == 0) return {};
  // The rectangle is widened by 4% of the longer side, so that pixels at its edge, where picture
  // and surround may blend, do not count as surround. With a longer side of 1000 that is 40
  // pixels.
  const std::uint32_t margin = to_pixel_count(0.04 * L);
  // A longer side of 1000 is sampled at every fifth row and column; below 400 every pixel is read.
  const std::uint32_t step = std::max(1u, L / 200);
  // Returns a half-open range clamped to the image. Start 100, length 300, margin 40 and limit
  // 1000 give 60 to 440. The start is compared before subtracting because unsigned values would
  // wrap, and the sum is formed in 64 bits for the same reason.
  auto grown = [margin](std::uint32_t start, std::uint32_t length, std::uint32_t limit) {
    const std::uint32_t first = std::min(start < margin ? 0 : start - margin, limit);
    const std::uint64_t wanted = std::uint64_t{length} + 2ull * margin;
    return std::pair{first, static_cast<std::uint32_t>(first + std::min<std::uint64_t>(limit - first, wanted))};
  };
  const auto [top, bottom] = grown(y, height, H);
  const auto [left, right] = grown(x, width, W);
  // These point into rgba's buffer, so rgba must outlive them unchanged.
  std::vector<const std::uint8_t*> samples;
  for (std::uint32_t row = 0; row < H; row += step) {
    for (std::uint32_t col = 0; col < W; col += step) {
      if (row >= top && row < bottom && col >= left && col < right) continue;
      samples.push_back(rgba.samples8.data() + (std::size_t{row} * W + col) * 4);
    }
  }
  // Nothing is left outside when the widened rectangle covers the grid; returning here avoids a
  // division by zero.
  if (samples.empty()) return {};
  double mean[3] = {0, 0, 0};
  for (const std::uint8_t* p : samples) {
    for (int c = 0; c < 3; ++c) mean[c] += p[c];
  }
  for (double& v : mean) v /= static_cast<double>(samples.size());
  std::size_t close = 0;
  // A sample is close when all three channels are within 6 levels of the mean; one channel off is
  // enough to exclude it, and alpha is not looked at.
  for (const std::uint8_t* p : samples) {
    close += std::abs(p[0] - mean[0]) <= kSurroundTolerance && std::abs(p[1] - mean[1]) <= kSurroundTolerance &&
             std::abs(p[2] - mean[2]) <= kSurroundTolerance;
  }
  // Rounding and clamping come before the cast, so the value fits a byte.
  auto level = [](double v) { return static_cast<std::uint8_t>(std::clamp(std::round(v), 0.0, 255.0)); };
  // The share is rounded to four decimals, and callers compare that rounded value: 9300 close
  // samples out of 10000 give 0.93, just above kCanvasUniformityMin.
  return {round_decimals(static_cast<double>(close) / static_cast<double>(samples.size()), 4), level(mean[0]),
          level(mean[1]), level(mean[2])};
}

// Divides the frame into a 3x3 grid, takes the changed share of each cell and returns their
// standard deviation divided by their mean. Low means evenly spread.
double change_evenness(const DecodedImage& a, const DecodedImage& b) {
  // Both images come back on one frame, which is why a single width and index serve both buffers.
  const auto [ca, cb] = resample_to_common_frame(a, b);
  const std::uint64_t w = ca.width, h = ca.height;
  // Too small for nine cells with pixels in each. Infinity fails the evenness limit, so no heavy
  // re-encoding is claimed.
  if (w < 3 || h < 3) return kInfinity;
  std::vector<double> fractions;
  for (std::uint64_t i = 0; i < 3; ++i) {
    for (std::uint64_t j = 0; j < 3; ++j) {
      // Multiplying before dividing makes the cells meet without gaps or overlap: a height of 10
      // splits into rows 0-3, 3-6 and 6-10, each end excluded.
      const std::uint64_t r0 = i * h / 3, r1 = (i + 1) * h / 3, c0 = j * w / 3, c1 = (j + 1) * w / 3;
      std::uint64_t changed = 0, total = 0;
      for (std::uint64_t r = r0; r < r1; ++r) {
        for (std::uint64_t c = c0; c < c1; ++c) {
          const std::uint8_t* p = ca.samples8.data() + (r * w + c) * 4;
          const std::uint8_t* q = cb.samples8.data() + (r * w + c) * 4;
          int largest = 0;
          for (int k = 0; k < 3; ++k) {
            // Alpha enters through the compositing, and the largest of the three channel
            // differences decides, so a change confined to one channel still counts.
            largest = std::max(largest, std::abs(composite_over_grey(p[k], p[3]) - composite_over_grey(q[k], q[3])));
          }
          changed += largest > kChangedLevel;
          ++total;
        }
      }
      if (total > 0) fractions.push_back(static_cast<double>(changed) / static_cast<double>(total));
    }
  }
  if (fractions.empty()) return kInfinity;
  double mean = 0.0;
  for (double f : fractions) mean += f;
  mean /= static_cast<double>(fractions.size());
  // No changes at all is perfectly even, and the ratio below would be 0 / 0.
  if (mean <= kEpsilon) return 0.0;
  double variance = 0.0;
  for (double f : fractions) variance += (f - mean) * (f - mean);
  variance /= static_cast<double>(fractions.size());
  // If one cell has 0.9 changed and the other eight none, the mean is 0.1, the deviation about
  // 0.283 and the result 2.828, far above the limit. Nine equal cells give 0.
  return round_decimals(std::sqrt(variance) / mean, 3);
}

// Words the scale from the two recorded sizes, trying in turn a stretch, a simple fraction and a
// plain figure.
ScaleDescription describe_scale(const Fingerprint& subject, const Fingerprint& candidate) {
  if (candidate.width == 0 || candidate.height == 0) return {"unknown", ""};
  // Above 1 when the subject is the larger: 1920 against 1280 gives 1.5.
  const double rh = static_cast<double>(subject.width) / candidate.width;
  const double rv = static_cast<double>(subject.height) / candidate.height;
  // The tolerance grows with the scale. At 0.5 wide the two may differ by 0.004, so 0.5 against
  // 0.51 is called a stretch.
  if (std::abs(rh - rv) > std::max(rh, 1e-9) * kStretchTolerance) {
    return {f4(rh) + "x wide, " + f4(rv) + "x tall",
            "The horizontal and vertical scales differ, so the picture was stretched rather than resized."};
  }
  // Denominators are tried in ascending order and the first hit returns, so a half is reported as
  // 1/2 before 2/4 is reached. From here testing the horizontal scale suffices, since the vertical
  // one agrees with it.
  for (int q : kRatioDenominators) {
    // Fractions reach up to 4 times the size; equal sizes are skipped as no resize. For 1.5 the
    // first hit is p = 3, q = 2, within a tolerance of 0.00525.
    for (int p = 1; p <= 4 * q; ++p) {
      if (p == q) continue;
      const double ratio = static_cast<double>(p) / q;
      if (std::abs(rh - ratio) <= std::max(ratio, kRatioFloor) * kRatioTolerance) {
        const std::string fraction = std::to_string(p) + "/" + std::to_string(q);
        return {fraction + " (" + f4(rh) + "x)",
                "The scale is exactly " + fraction +
                    " in both directions, which is a deliberate resize rather than two images that happen to be "
                    "similar."};
      }
    }
  }
  // A scale of 0.43, for instance, is near none of the fractions and is given as 0.4300x.
  return {f4(rh) + "x", "The scale does not land on a simple ratio, so it is reported as measured and described as "
                        "approximate."};
}

namespace {

// Compares areas in 64 bits, as the product of two 32-bit sides can overflow 32. Equal areas count
// the candidate as the larger; the functions below share this rule so that their residuals
// describe the same roles.
bool subject_is_larger(const DecodedImage& subject, const DecodedImage& candidate) {
  return std::uint64_t{subject.width} * subject.height > std::uint64_t{candidate.width} * candidate.height;
}

}  // namespace

// Measures everything itself: the reduction here, then the enlargement through the next overload.
// The overloads taking residuals give the same reading without repeating that work.
AsymmetryReading detail_asymmetry(const DecodedImage& subject, const DecodedImage& candidate) {
  const bool subject_larger = subject_is_larger(subject, candidate);
  const DecodedImage& larger = subject_larger ? subject : candidate;
  const DecodedImage& smaller = subject_larger ? candidate : subject;
  const double down = measure_residual(resize_exactly(larger, smaller.width, smaller.height), smaller).mean_difference;
  return detail_asymmetry(subject, candidate, down);
}

AsymmetryReading detail_asymmetry(const DecodedImage& subject, const DecodedImage& candidate, double down) {
  return detail_asymmetry(subject, candidate, down, detail_enlargement(subject, candidate));
}

// Enlarges the smaller image to the larger one's size and compares there. The residual is high
// when the larger holds detail that enlarging cannot restore.
double detail_enlargement(const DecodedImage& subject, const DecodedImage& candidate, const CancelWatch& cancel) {
  const bool subject_larger = subject_is_larger(subject, candidate);
  const DecodedImage& larger = subject_larger ? subject : candidate;
  const DecodedImage& smaller = subject_larger ? candidate : subject;
  return measure_residual(resize_exactly(smaller, larger.width, larger.height, cancel), larger).mean_difference;
}

AsymmetryReading detail_asymmetry(const DecodedImage& subject, const DecodedImage& candidate, double down, double up) {
  const bool subject_larger = subject_is_larger(subject, candidate);
  const std::string measured = f2(up) + " against " + f2(down);
  // With 3.00 up and 1.00 down, 3.00 exceeds 1.60 and the gap of 2.00 exceeds 0.35, so the larger
  // image came first. With 0.30 and 0.10 the factor holds but the gap of 0.20 does not, and the
  // order stays open.
  if (up > kAsymmetryFactor * down && up - down >= kAsymmetryMargin) {
    return {measured + ", the larger holds detail the smaller never had",
            subject_larger ? Direction::CANDIDATE_IS_LATER : Direction::CANDIDATE_IS_EARLIER};
  }
  // The mirror case: enlarging reproduces the larger image well, so the smaller one came first and
  // the directions swap.
  if (down > kAsymmetryFactor * up && down - up >= kAsymmetryMargin) {
    return {measured + ", the larger is an enlargement of the smaller",
            subject_larger ? Direction::CANDIDATE_IS_EARLIER : Direction::CANDIDATE_IS_LATER};
  }
  return {measured + ", too close to order them", Direction::UNDETERMINED};
}

// A missing mean counts as infinity and so fails here. Both the average error and the changed
// share must be low, since a small average can hide a strong change in one part of the frame.
bool forms_resize_hypothesis(bool same_dimensions, const Residual& resize) {
  return !same_dimensions && resize.applicable && mean_of(resize) <= kScale.residual_transform_max &&
         percent_of(resize) / 100 <= kUndoneChangedMax;
}

}  // namespace kelvoran
