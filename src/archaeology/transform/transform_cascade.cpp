/*
 * Runs the five measuring stages that compare a subject with a candidate and assembles their
 * results into a report. Input declared identical skips the stages and gets a fixed report.
 * Otherwise measure_stages fills one CascadeMeasurements record, partly through tasks that may run
 * beside each other, and run_cascade passes it to the hypotheses and the conclusion. The stages
 * build on one another: geometry needs the subject's working image, resize the fingerprints and
 * the two shape flags, tone the chosen alignment. A cancel seen during the stages yields no report
 * at all.
 */
#include "archaeology/transform/transform_cascade.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

#include "analysis/image/image_resize.hpp"
#include "analysis/image/pixel_moves.hpp"
#include "archaeology/align/alignment_search.hpp"
#include "archaeology/align/cascade_task.hpp"
#include "archaeology/align/measure_rounding.hpp"
#include "archaeology/fingerprint/archaeology_version.hpp"
#include "archaeology/fingerprint/colour_histogram.hpp"
#include "archaeology/fingerprint/compute_fingerprint.hpp"
#include "archaeology/transform/archaeology_scale.hpp"
#include "archaeology/transform/cascade_measures.hpp"
#include "archaeology/transform/number_text.hpp"
#include "archaeology/transform/transform_conclusion.hpp"
#include "archaeology/transform/transform_hypotheses.hpp"

namespace kelvoran {
namespace {

// A variance at or below this counts as flat in fit_tone, which then skips the division.
constexpr double kEpsilon = 2.220446049250313e-16;
constexpr std::uint32_t kGeometryMinSide = 8;
constexpr std::uint32_t kToneSide = 192;

// Selects how the stages compute. Lean holds one moved copy at a time, hands its resize
// measurements on and uses the threaded, cancellable search; Straightforward keeps all moved
// copies together, leaves those measurements empty and calls the plain search.
enum class Form { Lean, Straightforward };

struct GeometryMove {
  const char* name;
  DecodedImage (*move)(const DecodedImage&);
};

// The order matters on a tie: measure_geometry replaces its best only by a strictly smaller
// difference, so the earlier row wins.
constexpr std::array<GeometryMove, 5> kGeometryMoves = {{
    {"MIRRORED HORIZONTALLY", mirror_horizontally},
    {"MIRRORED VERTICALLY", mirror_vertically},
    {"ROTATED 90°", rotate_90},
    {"ROTATED 180°", rotate_180},
    {"ROTATED 270°", rotate_270},
}};

// The fixed report for identical bytes: a single RAW entry with zero differences, one hypothesis
// graded FACT and no direction, since equal copies do not show which came first. The fingerprints
// are taken by value and moved in.
TransformReport same_file_report(Fingerprint subject, Fingerprint candidate) {
  TransformReport report;
  report.cascade.push_back(residual_entry("RAW", "The two files are byte for byte the same object.", 0, 0));
  Hypothesis h;
  h.kind = TransformKind::IDENTICAL;
  h.grade = Grade::FACT;
  h.headline = "IDENTICAL";
  h.explanation =
      "These are the same bytes. Their SHA-256 content hashes match, so no measurement was needed and none was "
      "taken.";
  h.evidence.push_back(evidence_line("Content hash", "identical", "SHA-256 of each file's full contents"));
  h.direction = Direction::UNDETERMINED;
  report.hypotheses.push_back(std::move(h));
  report.relation = Relation::DUPLICATE_OF;
  report.grade = Grade::FACT;
  report.direction = Direction::UNDETERMINED;
  report.summary = "These files are byte-identical copies of one another.";
  report.subject = std::move(subject);
  report.candidate = std::move(candidate);
  report.analysis_version = ARCHAEOLOGY_VERSION;
  return report;
}

// Compares the ratio of the two ratios with 1. For 1.50 against 1.51 the deviation is about 0.007,
// within 0.012, so they agree; for 1.50 against 1.53 it is about 0.02 and they do not. A ratio of
// zero never agrees, which also keeps the division from meeting a zero.
bool aspects_agree(const Fingerprint& s, const Fingerprint& c) {
  return s.aspect_ratio > 0 && c.aspect_ratio > 0 &&
         std::abs(s.aspect_ratio / c.aspect_ratio - 1.0) <= kArchaeologyScale.aspect_tolerance;
}

std::string size_text(std::uint32_t w, std::uint32_t h) { return std::to_string(w) + "x" + std::to_string(h); }

Residual measure_raw(const CascadeMeasurements& m) {
  // Works on the reduced images, so the cost stays bounded however large the originals are. If the
  // working sizes differ, measure_residual brings both to the smaller width by the smaller height.
  const ResidualMeasure r = measure_residual(m.candidate_working, m.subject_working);
  return residual_entry("RAW",
                        m.same_dimensions
                            ? "Compared at their shared geometry, with no normalisation."
                            : "Both reduced to a common frame. Different shapes cannot be compared truthfully; this "
                              "measures composition, not correspondence.",
                        r.mean_difference, r.changed_share);
}

// RESIZE NORMALISED, with the unrounded measurements the detail asymmetry reads.
struct ResizeStage {
  Residual residual;
  std::optional<double> reduction;    // the larger reduced onto the smaller, against it
  std::optional<double> enlargement;  // the smaller enlarged onto the larger, against it
};

template <Form form>
ResizeStage measure_resize(const CascadeMeasurements& m, bool enlarge_here, const CancelWatch& cancel) {
  if (m.same_dimensions) {
    return {residual_not_applicable("RESIZE NORMALISED",
                                    "Both images already share one geometry, so there is nothing to normalise."),
            {}, {}};
  }
  if (!m.same_aspect) {
    return {residual_not_applicable("RESIZE NORMALISED",
                                    "The two aspect ratios differ, so no scale relationship could make these the same "
                                    "frame."),
            {}, {}};
  }
  const Fingerprint& s = m.subject_fingerprint;
  const Fingerprint& c = m.candidate_fingerprint;
  // Widened to 64 bits before multiplying, because 65536 x 65536 would wrap to 0 in 32 bits. With
  // equal areas the subject counts as the smaller.
  const bool subject_smaller = std::uint64_t{s.width} * s.height <= std::uint64_t{c.width} * c.height;
  const DecodedImage& smaller = subject_smaller ? m.subject : m.candidate;
  const DecodedImage& larger = subject_smaller ? m.candidate : m.subject;
  const Fingerprint& small_print = subject_smaller ? s : c;
  const ResidualMeasure r =
      measure_residual(resize_exactly(larger, small_print.width, small_print.height, cancel), smaller);
  ResizeStage stage;
  stage.residual = residual_entry("RESIZE NORMALISED",
                                  "The larger image resampled to " + size_text(small_print.width, small_print.height) +
                                      " and compared against the smaller.",
                                  r.mean_difference, r.changed_share);
  // The straightforward form leaves both to the detail asymmetry, which measures them afresh.
  // With several threads the enlargement is made beside this stage instead.
  if constexpr (form == Form::Lean) {
    // Kept apart from the residual entry, which has already been rounded to two decimals.
    stage.reduction = r.mean_difference;
    // The enlargement works at the larger image's full size, so it is made only when a resize
    // hypothesis will be formed from this residual, and not when a separate task makes it.
    if (enlarge_here && forms_resize_hypothesis(m.same_dimensions, stage.residual)) {
      stage.enlargement = detail_enlargement(m.subject, m.candidate, cancel);
    }
  }
  return stage;
}

// GEOMETRY, with its best move as measured.
struct GeometryStage {
  Residual residual;
  std::optional<GeometryBest> best;
};

template <Form form>
GeometryStage measure_geometry(const DecodedImage& subject, const DecodedImage& candidate,
                               const DecodedImage& subject_working, const CancelWatch& cancel) {
  if (subject.width < kGeometryMinSide || subject.height < kGeometryMinSide) {
    return {residual_not_applicable("GEOMETRY",
                                    "No flip or quarter turn was tried; the images are too small to correlate."),
            std::nullopt};
  }
  // Each moved candidate is stretched to the subject's working size whatever its own shape, so a
  // quarter turn that swaps the sides can still be compared pixel by pixel.
  auto measure = [&](const DecodedImage& moved) {
    return measure_residual(resize_exactly(moved, subject_working.width, subject_working.height, cancel),
                            subject_working);
  };
  std::optional<GeometryBest> best;
  auto offer = [&](const char* name, const ResidualMeasure& r) {
    // The first offer is always taken; later ones must be strictly smaller, so a tie keeps the
    // earlier move.
    if (!best || r.mean_difference < best->mean_difference) best = GeometryBest{name, r.mean_difference, r.changed_share};
  };
  if constexpr (form == Form::Lean) {
    // One full-size copy at a time: a decoded candidate can be hundreds of megabytes.
    for (const GeometryMove& move : kGeometryMoves) {
      // The empty stage returned here is never reported: measure_stages asks the watch again after
      // collecting it and gives up.
      if (cancel.raised()) return {};
      offer(move.name, measure(move.move(candidate)));
    }
  } else {
    std::vector<DecodedImage> moved;
    for (const GeometryMove& move : kGeometryMoves) moved.push_back(move.move(candidate));
    for (std::size_t i = 0; i < moved.size(); ++i) offer(kGeometryMoves[i].name, measure(moved[i]));
  }
  // The table of moves is not empty and the first offer always sets best, so it can be
  // dereferenced here.
  return {residual_entry("GEOMETRY",
                         "Best of the quarter turns and mirrorings: " + best->name +
                             ", then resampled onto the subject's geometry.",
                         best->mean_difference, best->changed_share),
          best};
}

// The needle image and the matched region of the chosen alignment (step 7 of the cascade).
// The untrimmed needle is not copied: it may be a full-size decoded image.
struct AlignedPair {
  // Borrowed from the images behind CascadeMeasurements, so the pair must not outlive them.
  const DecodedImage* whole_needle = nullptr;
  std::optional<DecodedImage> trimmed_needle;
  DecodedImage region;
  // Chosen anew on each call instead of being stored as a pointer: a pointer to the trimmed image
  // would go stale once the pair is moved or copied.
  const DecodedImage& needle() const { return trimmed_needle ? *trimmed_needle : *whole_needle; }
};

AlignedPair aligned_pair(const CascadeMeasurements& m) {
  // Needs an alignment that is already set, together with subject_inside_candidate, because
  // haystack() and needle() pick their images by that flag.
  const Alignment& a = *m.alignment;
  AlignedPair pair;
  pair.whole_needle = &m.needle();
  if (a.needle_trim) {
    pair.trimmed_needle =
        crop_image(m.needle(), a.needle_trim->x, a.needle_trim->y, a.needle_trim->width, a.needle_trim->height);
  }
  // The alignment's position and size are in the haystack's pixels, while the trim above is in the
  // needle's.
  pair.region = crop_image(m.haystack(), a.x, a.y, a.width, a.height);
  return pair;
}

// `inside_candidate` searched the subject inside the candidate, `inside_subject` the other way.
std::optional<AlignedPair> measure_aligned(CascadeMeasurements& m, const std::optional<Alignment>& inside_candidate,
                                           const std::optional<Alignment>& inside_subject) {
  const std::optional<Alignment>& a = inside_candidate;
  const std::optional<Alignment>& b = inside_subject;
  // Equal correlations go to the subject lying inside the candidate: with 0.95 both ways, the
  // candidate becomes the haystack.
  if (a && (!b || a->correlation >= b->correlation)) {
    m.alignment = a;
    m.subject_inside_candidate = true;
  } else if (b) {
    m.alignment = b;
    m.subject_inside_candidate = false;
  }
  if (!m.alignment) {
    m.aligned =
        residual_not_applicable("ALIGNED", "Neither image was found inside the other above the correlation floor.");
    return std::nullopt;
  }
  AlignedPair pair = aligned_pair(m);
  // Each side is capped at 512 on its own, so a 2000 x 300 needle is compared at 512 x 300. The
  // region gets the same frame, so both are distorted to one shape and stay comparable. A zero
  // side becomes 1.
  const std::uint32_t w = pair.needle().width == 0 ? 1 : std::min(pair.needle().width, kWorkingSide);
  const std::uint32_t h = pair.needle().height == 0 ? 1 : std::min(pair.needle().height, kWorkingSide);
  const DecodedImage region = resize_to_rgba(pair.region, w, h);
  const DecodedImage needle = resize_to_rgba(pair.needle(), w, h);
  const ResidualMeasure r = measure_residual(region, needle);
  m.aligned = residual_entry("ALIGNED",
                             "The best-correlating " + size_text(m.alignment->width, m.alignment->height) +
                                 " region compared against the whole of the other image at a matched size.",
                             r.mean_difference, r.changed_share);
  // Handed on so that the tone stage can use the same crops without cutting them again.
  return pair;
}

DecodedImage adjusted_tone(DecodedImage rgba, const ToneFit& fit) {
  for (std::size_t i = 0; i < rgba.samples8.size(); ++i) {
    // Every fourth byte is alpha, which a tone change must leave alone.
    if (i % 4 == 3) continue;
    // With gain 1.2 and offset 10, a sample of 100 becomes 130, while 220 gives 274 and is clamped
    // to 255. Without the clamp the conversion to a byte would be undefined for values out of
    // range.
    const double v = std::round(rgba.samples8[i] * fit.gain + fit.offset);
    rgba.samples8[i] = static_cast<std::uint8_t>(std::clamp(v, 0.0, 255.0));
  }
  return rgba;
}

void measure_tone(CascadeMeasurements& m, const std::optional<AlignedPair>& pair) {
  DecodedImage candidate_side, subject_side;
  // The pair can be dereferenced in this branch because measure_aligned returns one whenever it
  // sets m.alignment. A correlation below 0.82 is not relied on, and the whole images are used
  // instead if their shapes allow it.
  if (m.alignment && m.alignment->correlation >= kArchaeologyScale.correlation_possible) {
    DecodedImage region = resize_to_rgba(pair->region, kToneSide, kToneSide);
    DecodedImage needle = resize_to_rgba(pair->needle(), kToneSide, kToneSide);
    // The region was cut from the haystack. When the subject lies inside the candidate, the
    // haystack is the candidate, so the region is the candidate's side; otherwise the roles swap.
    candidate_side = m.subject_inside_candidate ? std::move(region) : std::move(needle);
    subject_side = m.subject_inside_candidate ? std::move(needle) : std::move(region);
    if (!m.same_dimensions) {
      m.tone_pair_colour_overlap =
          colour_overlap(colour_histogram(subject_side.samples8), colour_histogram(candidate_side.samples8));
    }
  } else if (m.same_dimensions || m.same_aspect) {
    candidate_side = resize_to_rgba(m.candidate, kToneSide, kToneSide);
    subject_side = resize_to_rgba(m.subject, kToneSide, kToneSide);
  } else {
    m.tone = residual_not_applicable("TONE NORMALISED",
                                     "No geometric correspondence was established, so there was nothing to fit a tone "
                                     "curve against.");
    return;
  }
  // The argument order sets the direction: the fit maps candidate luminance onto subject
  // luminance, so the correction is applied to the candidate's side before the residual is
  // measured.
  const ToneFit fit = fit_tone(luminance_plane(candidate_side), luminance_plane(subject_side));
  const ResidualMeasure r = measure_residual(adjusted_tone(candidate_side, fit), subject_side);
  m.tone = residual_entry("TONE NORMALISED",
                          "A least-squares fit of the later luminance against the earlier gave gain " +
                              fixed_text(fit.gain, 3) + " and offset " + signed_fixed_text(fit.offset, 1) +
                              "; the residual is what that fit could not account for.",
                          r.mean_difference, r.changed_share);
  m.tone_fit = fit;
  const auto [c, s] = resample_to_common_frame(candidate_side, subject_side);
  // Taken from the sides before the tone correction. An offset drops out of a gradient and a gain
  // scales all of them alike, which Pearson ignores, so a pure tone change without clipping leaves
  // this near 1 while different content lowers it.
  m.structure_correlation = pearson_correlation(gradient_magnitudes(c), gradient_magnitudes(s));
}

// The search of the needle inside the haystack.
template <Form form>
std::optional<Alignment> search(const DecodedImage& haystack, const DecodedImage& needle, CascadeThreads threads,
                                const CancelWatch& cancel) {
  // Only the lean search receives the thread setting and the watch; the straightforward one runs
  // without either.
  if constexpr (form == Form::Lean) return align_images(haystack, needle, threads, cancel);
  return alignment_detail::align_images_straightforward(haystack, needle);
}

// The stages of two different images. With several threads the pieces that need only the
// decoded images start at once, the two alignment searches (the longest) first; RESIZE
// NORMALISED and GEOMETRY start as soon as the fingerprints and working images they read are
// there, and the detail asymmetry's enlargement beside them whenever RESIZE NORMALISED applies
// (it is kept only when the resize question will read it). Each piece computes exactly what it
// computes alone, and the results are put together in stage order, so the measurements are those
// of one thread.
//
// The watch is asked before each stage and inside the long ones (between GEOMETRY's moves and
// the alignment search's levels); once it has seen a cancel every piece still to come returns
// at once with nothing, and the whole measurement is none.
template <Form form>
std::optional<CascadeMeasurements> measure_stages(const DecodedImage& subject, const DecodedImage& candidate,
                                                  CascadeThreads threads, const CancelWatch& cancel) {
  using Found = std::optional<Alignment>;
  // A piece that has not begun when the cancel comes gives its empty value, never looked at.
  auto unless_cancelled = [&cancel](auto work) {
    // The declared return type lets the empty braces stand for an empty value of whatever the work
    // returns. The work is copied into the closure, but its own captures still refer to the locals
    // of measure_stages.
    return [&cancel, work]() -> decltype(work()) {
      if (cancel.raised()) return {};
      return work();
    };
  };
  CascadeTask<Found> inside_subject(threads, [&] { return search<form>(subject, candidate, threads, cancel); });
  CascadeTask<Found> inside_candidate(threads, [&] { return search<form>(candidate, subject, threads, cancel); });
  CascadeTask<Fingerprint> candidate_print(threads, unless_cancelled([&] { return compute_fingerprint(candidate); }));
  CascadeTask<DecodedImage> candidate_working(threads,
                                              unless_cancelled([&] { return reduce_to_working_size(candidate, cancel); }));

  // Declared before the tasks that read it, so an early return destroys those tasks first. The
  // four tasks above do not touch it.
  CascadeMeasurements m(subject, candidate);
  if (cancel.raised()) return std::nullopt;
  // Must be complete before the geometry task is created, which reads it. The members written
  // after that, such as the fingerprint, are not among those geometry uses.
  m.subject_working = reduce_to_working_size(subject, cancel);
  CascadeTask<GeometryStage> geometry(threads, unless_cancelled([&] {
    return measure_geometry<form>(subject, candidate, m.subject_working, cancel);
  }));
  if (cancel.raised()) return std::nullopt;
  m.subject_fingerprint = compute_fingerprint(subject);
  m.candidate_fingerprint = candidate_print.get();
  // A cancelled task hands back an empty fingerprint, so the watch is asked before the shape flags
  // are derived from it.
  if (cancel.raised()) return std::nullopt;
  m.same_dimensions = subject.width == candidate.width && subject.height == candidate.height;
  m.same_aspect = aspects_agree(m.subject_fingerprint, m.candidate_fingerprint);
  // Both read only what is set above, which nothing changes while they run.
  const bool enlarge_beside = form == Form::Lean && threads == CascadeThreads::Several && !m.same_dimensions &&
                              m.same_aspect;
  // Exactly one place makes the enlargement in the lean form: this stage when none runs beside it,
  // otherwise the task below.
  CascadeTask<ResizeStage> resize(threads, unless_cancelled([&] { return measure_resize<form>(m, !enlarge_beside, cancel); }));
  CascadeTask<std::optional<double>> enlargement(
      enlarge_beside ? CascadeThreads::Several : CascadeThreads::One, [&]() -> std::optional<double> {
        if (!enlarge_beside || cancel.raised()) return std::nullopt;
        return detail_enlargement(subject, candidate, cancel);
      });
  // Safe to store while the resize task may still be running, since that stage reads the
  // fingerprints, the flags and the original images but not the working ones.
  m.candidate_working = candidate_working.get();
  if (cancel.raised()) return std::nullopt;
  m.raw = measure_raw(m);

  if (cancel.raised()) return std::nullopt;
  const std::optional<Alignment> a = inside_candidate.get();
  const std::optional<Alignment> b = inside_subject.get();
  if (cancel.raised()) return std::nullopt;
  const std::optional<AlignedPair> pair = measure_aligned(m, a, b);
  if (cancel.raised()) return std::nullopt;
  // Comes after measure_aligned because it reads the alignment chosen there and its crops.
  measure_tone(m, pair);

  // The tasks return their results by value, and they enter the record only here, so no task
  // writes to the shared measurements.
  ResizeStage resized = resize.get();
  m.resize = std::move(resized.residual);
  m.resize_measured = resized.reduction;
  m.enlargement_measured = resized.enlargement;
  const std::optional<double> enlarged = enlargement.get();
  // The task starts before the resize residual is known, so its result may turn out not to be
  // wanted. It is dropped then, which leaves the same record as a single thread, where the
  // enlargement is not made in that case.
  if (enlarged && forms_resize_hypothesis(m.same_dimensions, m.resize)) m.enlargement_measured = enlarged;
  GeometryStage turned = geometry.get();
  m.geometry = std::move(turned.residual);
  m.geometry_best = std::move(turned.best);
  // A piece that saw the cancel gave nothing: none of it stands.
  if (cancel.raised()) return std::nullopt;
  return m;
}

template <Form form>
std::optional<TransformReport> run_cascade(const DecodedImage& subject, const DecodedImage& candidate,
                                           bool identical, CascadeThreads threads, const CancelWatch& cancel) {
  // The flag is taken at its word and no pixels are compared. Both fingerprints are still computed
  // because the report carries them, and the watch is not asked on this path.
  if (identical) {
    CascadeTask<Fingerprint> candidate_print(threads, [&] { return compute_fingerprint(candidate); });
    Fingerprint subject_print = compute_fingerprint(subject);
    return same_file_report(std::move(subject_print), candidate_print.get());
  }
  std::optional<CascadeMeasurements> measured = measure_stages<form>(subject, candidate, threads, cancel);
  if (!measured) return std::nullopt;
  CascadeMeasurements& m = *measured;
  TransformReport report;
  // The hypotheses read the whole record, so they must be formed before the fingerprints are moved
  // out of it below.
  report.hypotheses = form_hypotheses(m);
  Conclusion conclusion = conclude_report(report.hypotheses);
  // Kept in stage order, which also settles ties: best_measurement keeps the earlier of two equal
  // stages.
  report.cascade = {m.raw, m.resize, m.geometry, m.aligned, m.tone};
  report.relation = conclusion.relation;
  report.grade = conclusion.grade;
  report.direction = conclusion.direction;
  report.summary = std::move(conclusion.summary);
  report.subject = std::move(m.subject_fingerprint);
  report.candidate = std::move(m.candidate_fingerprint);
  report.analysis_version = ARCHAEOLOGY_VERSION;
  return report;
}

}  // namespace

// Least-squares line from c to s. For c = 10, 20, 30 and s = 25, 45, 65 the means are 20 and 45,
// var_c is 200, var_s 800 and cov 400, which gives gain 2, offset 45 - 20 * 2 = 5 and R² = 160000
// / 160000 = 1.
ToneFit fit_tone(const std::vector<double>& c, const std::vector<double>& s) {
  const std::size_t n = std::min(c.size(), s.size());
  if (n <= 1) return {1.0, 0.0, 0.0};
  double mc = 0.0, ms = 0.0;
  for (std::size_t i = 0; i < n; ++i) {
    mc += c[i];
    ms += s[i];
  }
  mc /= static_cast<double>(n);
  ms /= static_cast<double>(n);
  double var_c = 0.0, var_s = 0.0, cov = 0.0;
  for (std::size_t i = 0; i < n; ++i) {
    const double dc = c[i] - mc, ds = s[i] - ms;
    var_c += dc * dc;
    var_s += ds * ds;
    cov += dc * ds;
  }
  // A flat side determines no slope, so only the means are matched: a flat 100 against a mean of
  // 120 gives gain 1 and offset 20. R² is 0 to show that nothing was explained.
  if (var_c <= kEpsilon || var_s <= kEpsilon) return {1.0, ms - mc, 0.0};
  const double gain = cov / var_c;
  // The offset uses the unrounded gain, so the gain's rounding does not carry into it. The minimum
  // keeps floating-point error from lifting R² above 1.
  return {round_decimals(gain, 4), round_decimals(ms - mc * gain, 3),
          round_decimals(std::min(1.0, cov * cov / (var_c * var_s)), 4)};
}

TransformReport run_transform_cascade(const DecodedImage& subject, const DecodedImage& candidate, bool identical,
                                      CascadeThreads threads) {
  // The dereference relies on no_cancel() never being raised, as run_cascade returns nothing only
  // after seeing a cancel.
  return *run_cascade<Form::Lean>(subject, candidate, identical, threads, no_cancel());
}

std::optional<TransformReport> run_transform_cascade(const DecodedImage& subject, const DecodedImage& candidate,
                                                     bool identical, CascadeThreads threads,
                                                     const CancelWatch& cancel) {
  // An empty result means the run was cancelled; identical input always yields a report.
  return run_cascade<Form::Lean>(subject, candidate, identical, threads, cancel);
}

namespace cascade_detail {
CascadeMeasurements measure_transform_cascade(const DecodedImage& subject, const DecodedImage& candidate,
                                              CascadeThreads threads) {
  // Gives the record itself, before any hypotheses are formed, with its unrounded measurements
  // still in it.
  return *measure_stages<Form::Lean>(subject, candidate, threads, no_cancel());
}

TransformReport run_transform_cascade_straightforward(const DecodedImage& subject, const DecodedImage& candidate,
                                                      bool identical) {
  // Takes the plain path on one thread, and like the lean entry without a watch it depends on no
  // cancel being seen.
  return *run_cascade<Form::Straightforward>(subject, candidate, identical, CascadeThreads::One, no_cancel());
}
}  // namespace cascade_detail

}  // namespace kelvoran
