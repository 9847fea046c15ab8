#pragma once
// The continuity trace: from one artifact outward through measured resemblance between recorded
// contents, at most three levels deep. Each level expands at most 6 frontier nodes (smallest
// hashes first); each node's neighbours come from the visual index's scalar and signal stages
// (the 8 strongest signals); each new unordered pair is measured once by the pair comparison.
// The walk stops at 48 fresh comparisons, 128 edges or 64 nodes. The graph then becomes ordered
// routes with their ambiguities, and the report accounts for what was examined and left.
#include <atomic>
#include <functional>
#include <string>

#include "continuity/continuity_report.hpp"
#include "continuity/continuity_sources.hpp"
#include "continuity/continuity_tracer.hpp"
#include "core/engine_error.hpp"
#include "memory/memory_scope.hpp"

namespace kelvoran {

inline constexpr const char* kContinuityProgressEvent = "kelvoran://continuity-progress";

// "READING THE INDEX" (0, 0, 0); "TRACING" once per frontier entry with the depth of the nodes
// being expanded, the entry's index and the level's size; "BUILDING PATHS" (3, 0, 0).
struct ContinuityProgress {
  std::string phase;
  uint64_t depth = 0;
  uint64_t done = 0;
  uint64_t total = 0;
};

// A failed delivery is the sender's own business: the trace goes on.
using ContinuityProgressSender = std::function<void(const ContinuityProgress&)>;

// The cancel flag is only read: at the head of each level, before each frontier entry and
// before each candidate; a cancelled trace still builds its paths from the graph reached and
// answers with cancelled set. `scope` is already validated. Errors: NotFound for an unknown
// artifact, Invalid when its fingerprint does not read, and the failures of the reads that
// every step needs (never of one candidate's bytes, which become unavailable evidence).
Result<ContinuityReport> run_continuity_trace(const ContinuitySources& sources, const std::string& artifact_id,
                                              const MemoryScope& scope, const std::atomic<bool>& cancel,
                                              const ContinuityProgressSender& progress);

// Over the archive the tracer holds.
Result<ContinuityReport> run_continuity_trace(const ContinuityTracer& tracer, const std::string& artifact_id,
                                              const MemoryScope& scope, const std::atomic<bool>& cancel,
                                              const ContinuityProgressSender& progress);

}  // namespace kelvoran
