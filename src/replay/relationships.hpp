#pragma once
// What the record says about how the files of one project relate: one identity that moved,
// two files that held the same bytes, a file that appeared shortly after another changed, and
// a path a different file took over after its earlier occupant was deleted.
#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

#include "core/engine_error.hpp"
#include "core/grade.hpp"
#include "database/database.hpp"

namespace kelvoran {

class HistoryCache;


enum class RelationshipKind { SAME_IDENTITY, IDENTICAL_CONTENT, APPEARED_AFTER, REOCCUPIED_PATH };
std::string_view relationship_kind_text(RelationshipKind kind);

// The texts are views: into the history mirror (valid while the database lock that produced
// them is held) or into the owning ProjectRelationships' own store.
struct Relationship {
  RelationshipKind kind = RelationshipKind::SAME_IDENTITY;
  Grade grade = Grade::FACT;
  std::string_view from_file_id;
  std::string_view to_file_id;
  std::string_view from_label;
  std::string_view to_label;
  int64_t at = 0;
  std::string_view detail;
  bool operator==(const Relationship&) const = default;
};

struct ProjectRelationships {
  ProjectRelationships() = default;
  ProjectRelationships(ProjectRelationships&&) = default;
  ProjectRelationships& operator=(ProjectRelationships&&) = default;
  ProjectRelationships(const ProjectRelationships&) = delete;  // the views would point at the original

  std::string project_id;
  std::vector<Relationship> relationships;  // by `at`, stable
  bool truncated = false;
  std::deque<std::string> texts;  // what the views point at when not at the mirror

  std::string_view keep(std::string text) { return texts.emplace_back(std::move(text)); }
};

// IDENTICAL_CONTENT and APPEARED_AFTER are each cut at this many.
inline constexpr int64_t kRelationshipPairCap = 120;
inline constexpr int64_t kAppearedAfterWindow = 120'000;

// A positive gap in words: "999 ms", "1 second", "89 seconds", "1 minute", "2 minutes".
std::string describe_gap(int64_t gap_ms);

// Under the caller's one lock hold, which must still be held while the result is used. Without a cache, the four statements run as written for
// the database; with one, renames, shared contents and reoccupied paths come from the history
// mirror and the creations are walked in time order until the cap is reached.
Result<ProjectRelationships> project_relationships(const DatabaseLock& lock, HistoryCache* cache,
                                                   std::string_view project_id);

// The reply's JSON text, written straight from the list.
std::string write_project_relationships(const ProjectRelationships& relationships);

}  // namespace kelvoran
