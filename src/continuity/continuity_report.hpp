#pragma once
// What a continuity trace answers: the contents it reached, the relations it measured between
// them, the routes back to the subject with their order and what they leave unsettled, the
// contents it could not measure, and its own account of what it examined and what it left.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "archaeology/transform/transform_report.hpp"
#include "continuity/continuity_version.hpp"
#include "database/occurrences.hpp"
#include "memory/match_basis.hpp"

namespace kelvoran {

inline constexpr uint32_t kContinuityAnalysisVersion = 1;  // the archaeology version of the measurements

// The walk's limits.
inline constexpr uint64_t kContinuityMaxDepth = 3;
inline constexpr size_t kFrontierWidth = 6;
inline constexpr size_t kNeighboursPerEntry = 8;
inline constexpr uint64_t kComparisonBudget = 48;
inline constexpr size_t kEdgeBudget = 128;
inline constexpr size_t kNodeBudget = 64;
inline constexpr size_t kOccurrencesPerNode = 12;
inline constexpr size_t kResultPaths = 24;
// The path enumeration's limits.
inline constexpr size_t kMaxPathSteps = 3;
inline constexpr uint64_t kPathsPerDestination = 3;
inline constexpr uint64_t kPathWalkBudget = 2000;

// The subject's own content, when it was recorded within the scope.
struct ContinuityAnchor {
  std::string content_hash;
  std::vector<Occurrence> occurrences;  // the first 12, oldest first
  int64_t occurrence_total = 0;
  int64_t earliest_at = 0;
  std::string statement;
};

struct ContentNode {
  std::string content_hash;
  bool is_subject = false;
  std::vector<Occurrence> occurrences;  // the first 12 within the scope, oldest first
  int64_t occurrence_total = 0;
  std::optional<int64_t> earliest_at;
  std::vector<std::string> projects;  // names of the listed occurrences, byte order, no repeats
  uint64_t depth = 0;
};

// One measured relation: `from` was the node being expanded (the comparison's subject side).
struct MeasuredEdge {
  std::string id;
  std::string from;
  std::string to;
  Grade grade = Grade::UNKNOWN;  // never FACT
  MatchBasis basis = MatchBasis::MEASURED;
  Relation relation = Relation::DUPLICATE_OF;
  Direction direction = Direction::UNDETERMINED;  // says whether `to` holds the earlier or later state
  std::string summary;
  TransformReport report;
  std::string reduction_reason;
};

enum class PathDirection { FAR_END_IS_EARLIER, FAR_END_IS_LATER, UNDETERMINED };
enum class PathConflict { CONTRADICTION, UNORIENTED };

struct PathOrientation {
  PathDirection direction = PathDirection::UNDETERMINED;
  std::optional<PathConflict> conflict;
};

// One step of a route, as seen along it.
struct PathHop {
  std::string edge_id;
  std::string from;
  std::string to;
  Grade grade = Grade::UNKNOWN;
  Relation relation = Relation::DUPLICATE_OF;
  Direction direction = Direction::UNDETERMINED;
  bool reversed = false;  // the step runs from the edge's `to` to its `from`
  std::string summary;
};

struct ContinuityPath {
  std::string id;
  std::vector<std::string> nodes;  // the subject first
  std::vector<PathHop> hops;
  std::string destination;
  Grade grade = Grade::UNKNOWN;
  PathOrientation direction;
  std::string statement;
  std::optional<Relation> relation;  // one-step paths only
  std::optional<int64_t> destination_earliest_at;
};

struct PathRanking {
  std::string path_id;
  uint64_t position = 0;
  std::vector<std::string> reasons;
  std::optional<std::string> evidence;
};

// In their reported order.
enum class AmbiguityKind { AMBIGUOUS_DIRECTION, MULTIPLE_ANCESTORS, TEMPORAL_TENSION, UNORIENTED_CHAIN };

struct Ambiguity {
  AmbiguityKind kind = AmbiguityKind::AMBIGUOUS_DIRECTION;
  std::vector<std::string> involves;
  std::string statement;
};

enum class UnavailableReason { RELEASED, UNVERIFIABLE, UNREADABLE };

struct UnavailableEvidence {
  std::string content_hash;
  int64_t occurrence_total = 0;
  UnavailableReason reason = UnavailableReason::UNREADABLE;
  std::string statement;
};

struct ContinuityAccounting {
  uint64_t corpus_size = 0;
  uint64_t scalar_survivors = 0;
  uint64_t signal_survivors = 0;
  uint64_t investigations = 0;
  uint64_t cascade_cache_hits = 0;
  uint64_t graph_nodes = 0;
  uint64_t graph_edges = 0;
  uint64_t paths_explored = 0;
  uint64_t cycles_avoided = 0;
  uint64_t paths_returned = 0;
  uint64_t unavailable_candidates = 0;
  uint64_t dropped_at_frontier = 0;
  uint64_t dropped_at_neighbours = 0;
  uint64_t truncated_at_depth = 0;
  uint64_t dropped_per_destination = 0;
  uint64_t dropped_at_results = 0;
  bool investigation_budget_exhausted = false;
  bool path_budget_exhausted = false;
  bool cancelled = false;
  uint64_t elapsed_ms = 0;
};

struct ContinuityReport {
  std::string artifact_id;
  std::string subject_hash;
  std::string scope_statement;
  std::optional<ContinuityAnchor> anchor;
  std::vector<ContentNode> content_nodes;  // by content hash, byte order
  std::vector<MeasuredEdge> measured_edges;  // in the order measured
  std::vector<ContinuityPath> continuity_paths;
  std::vector<PathRanking> ranking;
  std::vector<Ambiguity> ambiguities;
  std::vector<UnavailableEvidence> unavailable_evidence;  // by content hash, byte order
  ContinuityAccounting accounting;
  std::optional<std::string> coverage_note;
  uint32_t continuity_version = CONTINUITY_VERSION;
  uint32_t analysis_version = kContinuityAnalysisVersion;
};

std::string_view path_direction_name(PathDirection direction);
std::string_view path_conflict_name(PathConflict conflict);
std::string_view ambiguity_kind_name(AmbiguityKind kind);
std::string_view unavailable_reason_name(UnavailableReason reason);

}  // namespace kelvoran
