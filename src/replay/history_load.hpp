#pragma once
// How a project's mirror is read from the archive: on one connection, or, for a project holding
// much of a large archive, by a team of readers side by side on one moment of it.
#include <sqlite3.h>

#include <cstddef>
#include <functional>

#include "core/engine_error.hpp"
#include "database/reader_team.hpp"
#include "replay/history_cache.hpp"

namespace kelvoran {

// The project's instants, read on one connection.
Status load_instants(sqlite3* db, ProjectHistory& project);

// The project's instants read by the team, whose snapshots are open, in ranges of the history
// side by side; on the first reader alone when some instant is not an integer.
Status load_instants_side_by_side(ReaderTeam& team, ProjectHistory& project);

// The project's files, versions and events on one connection, its instants read already: the
// project's mirror in full.
Status load_details(sqlite3* db, ProjectHistory& project);

// Called before each range a load side by side reads (tests inject a failure with it).
using LoadPartCheck = std::function<Status(size_t part)>;

// The project's instants and its mirror in full, read on the team's snapshots (open). A team of
// one reads as load_instants then load_details do; a larger team reads the project's files on
// its first reader and then, when the project holds much of the archive, the versions and
// events tables in ranges of rowids side by side, each range into rows of its own that are then
// joined in the order one reader meets them, so the mirror is the one a single reader loads.
// A failure in any range fails the whole load.
Status load_history(ReaderTeam& team, ProjectHistory& project, const LoadPartCheck& before_part = {});

}  // namespace kelvoran
