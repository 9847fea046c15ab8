#pragma once
// The timeline's page of events, read with the history mirror's help. The events' own rows come
// from the database in one pass down the project's time index (rows stored close together);
// what the page joins to each of them (its file's path and extension, its version's size and
// content, whether that version copies bytes recorded before) comes from the mirror, which
// answers without visiting the files and versions tables at random. The database is asked only
// what the mirror cannot tell: rows of other projects, and whether another project recorded a
// content earlier. The events are exactly those of EVENT_SELECT for the same window.
#include <cstdint>
#include <string_view>
#include <vector>

#include "core/engine_error.hpp"
#include "database/database.hpp"
#include "database/records.hpp"

namespace kelvoran {

struct ProjectHistory;

// The project's events with start <= timestamp <= end, oldest first (ties by rowid), at most
// `limit`. `project` is the project's mirror brought up to date on this lock hold: in full, or
// only its instants, when every join is asked of the database.
Result<std::vector<HistoryEvent>> read_timeline_page(const DatabaseLock& lock, const ProjectHistory& project,
                                                     int64_t start, int64_t end, int64_t limit);

// Fills in what EVENT_SELECT joins to events read with EVENT_OWN_SELECT, from the mirror where it
// knows the rows (as read_timeline_page does).
Status join_page_events(const DatabaseLock& lock, const ProjectHistory& project, std::vector<HistoryEvent>& events);

}  // namespace kelvoran
