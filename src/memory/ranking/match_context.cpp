/*
 * Gathers the events of the file an anchor occurrence belongs to and cuts them to a window around
 * it. The rows are read oldest first under one lock hold, and each gets its signed offset from the
 * anchor and a flag telling whether it recorded the anchor's snapshot. The placing step then works
 * on memory alone and relies on that order: it cuts around the flagged event by index, or falls
 * back to nearness in time when none is flagged.
 */
#include "memory/ranking/match_context.hpp"

#include <algorithm>
#include <cstdlib>

namespace kelvoran {
namespace {

ContextEvent read_context_event(const Statement& row, const Occurrence& anchor) {
  ContextEvent e;
  e.event_id = row.column_text(0);
  // A type text that does not parse is shown as MODIFY, so one odd row does not fail the whole
  // context.
  e.event_type = parse_event_type(row.column_text(1)).value_or(EventType::MODIFY);
  e.evidence = parse_event_evidence(row.column_optional_text(2).value_or(""));
  e.at = row.column_int(3);
  e.snapshot_id = row.column_optional_text(4);
  e.path = row.column_text(5);
  // An event without a snapshot can never be the match.
  e.is_the_match = e.snapshot_id && *e.snapshot_id == anchor.snapshot_id;
  e.offset_ms = e.at - anchor.recorded_at;
  return e;
}

// The negation is done in unsigned arithmetic because the most negative int64_t has no positive
// counterpart; an offset of -5 gives 5.
uint64_t distance_from_anchor(const ContextEvent& e) {
  return e.offset_ms < 0 ? uint64_t(0) - static_cast<uint64_t>(e.offset_ms) : static_cast<uint64_t>(e.offset_ms);
}

}  // namespace

MatchContext place_context_events(std::vector<ContextEvent> events, const Occurrence& anchor) {
  MatchContext context;
  context.file_id = anchor.file_id;
  context.project_id = anchor.project_id;
  context.project_name = anchor.project_name;
  // Counted before the cut, so it can exceed the number of events returned.
  context.total_events = static_cast<int64_t>(events.size());
  const auto match = std::find_if(events.begin(), events.end(), [](const ContextEvent& e) { return e.is_the_match; });
  if (match != events.end()) {
    const size_t l = static_cast<size_t>(match - events.begin());
    // The index is unsigned, so the subtraction is guarded: a match at index 2 starts the window
    // at 0, one at index 10 starts it at 4 and ends it before 17 or at the list's end.
    const size_t first = l >= kContextEventsEachSide ? l - kContextEventsEachSide : 0;
    const size_t end = std::min(events.size(), l + kContextEventsEachSide + 1);
    context.before.assign(events.begin() + static_cast<std::ptrdiff_t>(first), match);
    context.after.assign(match + 1, events.begin() + static_cast<std::ptrdiff_t>(end));
    context.at_the_match = *match;
    return context;
  }
  if (events.size() >= 2) {
    // Sorting by distance brings the nearest events to the front for the cut; the second sort
    // restores time order for display.
    std::stable_sort(events.begin(), events.end(), [](const ContextEvent& a, const ContextEvent& b) {
      return distance_from_anchor(a) < distance_from_anchor(b);
    });
    if (events.size() > 2 * kContextEventsEachSide) events.resize(2 * kContextEventsEachSide);
    std::stable_sort(events.begin(), events.end(), [](const ContextEvent& a, const ContextEvent& b) { return a.at < b.at; });
  }
  // An event at the anchor's very instant goes before it. The split is by time alone, so the
  // twelve may fall unevenly, even all on one side.
  for (auto& e : events) (e.at > anchor.recorded_at ? context.after : context.before).push_back(std::move(e));
  return context;
}

Result<MatchContext> build_match_context(const Database& database, const Occurrence& anchor) {
  std::vector<ContextEvent> events;
  {
    auto db = lock_database(database);
    KV_ASSIGN(query, db.prepare("SELECT e.id, e.event_type, e.evidence, e.timestamp, e.snapshot_id, "
                                "COALESCE(e.new_path, e.previous_path, f.current_path, '(unknown)') "
                                "FROM events e JOIN files f ON f.id = e.file_id WHERE e.file_id = ?1 "
                                "ORDER BY e.timestamp ASC, e.rowid ASC"));
    KV_TRY(query.bind_text(1, anchor.file_id));
    for (;;) {
      KV_ASSIGN(has_row, query.step());
      if (!has_row) break;
      events.push_back(read_context_event(query, anchor));
    }
  }
  return place_context_events(std::move(events), anchor);
}

}  // namespace kelvoran
