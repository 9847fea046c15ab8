#pragma once
// One recorded content that a memory search examined, with where it was recorded, the events
// of its file around that moment and the graded verdict on it.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "archaeology/transform/transform_report.hpp"
#include "core/json.hpp"
#include "database/occurrences.hpp"
#include "database/records.hpp"
#include "memory/match_basis.hpp"

namespace kelvoran {

struct ContextEvent {
  std::string event_id;
  EventType event_type = EventType::MODIFY;
  EventEvidence evidence = EventEvidence::WATCHER;
  int64_t at = 0;
  std::string path;  // the new path, else the previous one, else the file's current one, else "(unknown)"
  std::optional<std::string> snapshot_id;
  bool is_the_match = false;
  int64_t offset_ms = 0;  // at minus the anchor's recorded_at; negative before the match
};

inline constexpr const char* kMatchContextCaveat =
    "This matched version appears in a recorded sequence of changes to that file. The sequence is what KELVORAN "
    "watched happen; it is not a reconstruction of how the image you are investigating came to exist, and nothing "
    "here connects the artifact to any other version in it.";

struct MatchContext {
  std::string file_id;
  std::string project_id;
  std::string project_name;
  std::vector<ContextEvent> before;
  std::optional<ContextEvent> at_the_match;
  std::vector<ContextEvent> after;
  int64_t total_events = 0;
  std::string caveat = kMatchContextCaveat;
};

struct MatchVerdict {
  Grade grade = Grade::UNKNOWN;
  MatchBasis basis = MatchBasis::UNVERIFIABLE;
  std::optional<Relation> relation;
  std::string summary;
  std::optional<TransformReport> report;  // MEASURED only
  std::string reduction_reason;
  double reduction_strength = 0.0;
  std::optional<std::string> unavailable;
};

struct MemoryMatch {
  std::string content_hash;
  Occurrence anchor;
  std::vector<Occurrence> occurrences;
  int64_t occurrence_total = 0;
  MatchContext context;
  MatchVerdict verdict;
};

Json context_event_json(const ContextEvent& event);
Json match_context_json(const MatchContext& context);
Json match_verdict_json(const MatchVerdict& verdict);
Json memory_match_json(const MemoryMatch& match);

}  // namespace kelvoran
