#pragma once
// The transformation cascade: how a candidate image could have become the subject image. Five
// stages each undo one possible transformation before comparing the two pixel by pixel (RAW,
// RESIZE NORMALISED, GEOMETRY, ALIGNED, TONE NORMALISED); the hypotheses and the conclusion
// are formed from what they measured. Pure computation, on the caller's thread and, unless told
// otherwise, a few threads of its own beside it; never fails.
#include <optional>
#include <vector>

#include "analysis/image/decoded_image.hpp"
#include "archaeology/transform/cascade_measurements.hpp"
#include "archaeology/align/cascade_task.hpp"
#include "archaeology/transform/transform_report.hpp"
#include "core/cancel_watch.hpp"

namespace kelvoran {

// `identical` is the caller's statement that the two inputs are the same bytes. The report is
// the same, bit for bit, whichever `threads` it is measured with.
TransformReport run_transform_cascade(const DecodedImage& subject, const DecodedImage& candidate, bool identical,
                                      CascadeThreads threads = CascadeThreads::Several);
// The same, asking the watch before each stage, between GEOMETRY's moves and between the
// alignment search's levels, on every thread it uses; none once it has seen a cancel.
std::optional<TransformReport> run_transform_cascade(const DecodedImage& subject, const DecodedImage& candidate,
                                                     bool identical, CascadeThreads threads,
                                                     const CancelWatch& cancel);

// The least-squares line s ~ gain * c + offset of two luminance planes, rounded as stored.
ToneFit fit_tone(const std::vector<double>& candidate_luminance, const std::vector<double>& subject_luminance);

namespace cascade_detail {
// The measurements of two different images, before any question is asked of them.
CascadeMeasurements measure_transform_cascade(const DecodedImage& subject, const DecodedImage& candidate,
                                              CascadeThreads threads);

// The cascade as first written: GEOMETRY builds its five turned and mirrored copies of the
// full candidate and holds them together, and the alignment search resizes the needle afresh
// for every size and reduces the haystack twice, and the detail asymmetry measures its full-size
// reduction again, all on the caller's thread. Same results; kept to show that.
TransformReport run_transform_cascade_straightforward(const DecodedImage& subject, const DecodedImage& candidate,
                                                      bool identical);
}  // namespace cascade_detail

}  // namespace kelvoran
