#pragma once
// The recorded events of a match's file around the moment its content was recorded.
#include "core/engine_error.hpp"
#include "database/database.hpp"
#include "database/occurrences.hpp"
#include "memory/memory_match.hpp"

namespace kelvoran {

inline constexpr size_t kContextEventsEachSide = 6;

// One lock hold, one query over every event of the anchor's file; the window is cut in memory:
// the six events on each side of the anchor's own event, or, when none recorded the anchor's
// snapshot, the twelve nearest in time split at the anchor's instant.
Result<MatchContext> build_match_context(const Database& db, const Occurrence& anchor);

// Places the file's events (in query order) around the anchor; the pure part of the above.
MatchContext place_context_events(std::vector<ContextEvent> events, const Occurrence& anchor);

}  // namespace kelvoran
