#pragma once
// The one way two artifacts are compared: a pair concluded at the current archaeology version is
// answered from its stored relation without touching either image; otherwise both images are
// loaded, the transformation cascade runs, and a conclusion that names a relation is stored.
#include <string_view>

#include "analysis/image/decoded_image.hpp"
#include "archaeology/artifact.hpp"
#include "archaeology/artifact_registry.hpp"
#include "archaeology/align/cascade_task.hpp"
#include "archaeology/transform/transform_report.hpp"
#include "core/cancel_watch.hpp"

namespace kelvoran {

// The artifact's pixels from bytes proved to be its own (read_artifact_bytes); no analysis limit.
// Invalid "could not decode this artifact: {e}" when they do not decode.
Result<DecodedImage> load_artifact_pixels(const ObjectStore& store, const Artifact& artifact,
                                          const CancelWatch& cancel = no_cancel());

// Only the ordered pair is looked up: (B, A) is another pair than (A, B). With several threads
// the two images are decoded side by side and the cascade uses threads of its own; the report is
// the same either way. The watch is asked while the bytes are read and between the cascade's
// stages: a cancel seen ends the comparison with stopped_by_cancel(), nothing stored.
Result<TransformReport> compare_artifact_pair(const ArtifactRegistry& registry, std::string_view subject_id,
                                              std::string_view candidate_id,
                                              CascadeThreads threads = CascadeThreads::Several,
                                              const CancelWatch& cancel = no_cancel());

}  // namespace kelvoran
