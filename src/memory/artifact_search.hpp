#pragma once
// The memory search as the page asks for it: the subject is an artifact of the registry, and each
// candidate is compared with it through the artifact pair comparison, so every relation found is
// stored and a repeated search reuses it. A candidate whose own bytes cannot be compared is
// unverifiable with its cause; a failure on the subject's side ends the search.
#include <atomic>
#include <memory>
#include <string>

#include "archaeology/artifact_registry.hpp"
#include "core/cancel_watch.hpp"
#include "memory/memory_search.hpp"

namespace kelvoran {

// Compares the subject artifact with the artifact that stands for each recorded content. A
// comparison the watch saw a cancel in fails (stopped_by_cancel()) without looking further.
CandidateExaminer artifact_pair_examiner(std::shared_ptr<const ArtifactRegistry> registry, std::string subject_id,
                                         std::shared_ptr<const CancelWatch> cancel = nullptr);

// Loads the subject artifact and its fingerprint, then runs the search. NOT_FOUND for an unknown
// id; INVALID when the stored fingerprint does not read. `look` is called at every look at the
// flag inside a comparison (tests stop it at a chosen piece).
Result<MemorySearchReport> search_memory_for_artifact(std::shared_ptr<const ArtifactRegistry> registry,
                                                      const std::string& artifact_id, const MemoryScope& scope,
                                                      const std::atomic<bool>& cancel,
                                                      const MemoryProgressSender& progress,
                                                      CancelWatch::Look look = {});

}  // namespace kelvoran
