#pragma once
// Removing a project and everything recorded in it.
#include <string>

#include "core/engine_error.hpp"
#include "database/database.hpp"

namespace kelvoran {

// Deletes the project's row together with what the schema's cascades remove with it: its files,
// their snapshots, its events (and any event tied to one of its files), and clears every other
// reference to those snapshots (events and artifacts). Objects rows and stored bytes stay.
//
// The schema's own cascade would look up the unindexed snapshot references of `events` and
// `artifacts` once per deleted snapshot; this does the same work with a few set-based statements
// in one transaction, with foreign-key enforcement off, and commits only when no reference in
// the archive names a missing row (first_broken_reference). A table most of whose rows go is
// emptied in one step and refilled with the rows that stay, under their own rowids; the deleted
// project row is what tells the connection's row followers (the history mirror) that the tables
// changed.
//
// The commit leaves the write-ahead log as it stands: the connection's automatic write-back is
// held off for the deletion, so the caller asks Database::write_back_log() once it has released
// the lock.
//
// Returns false (and changes nothing) when no project has that id. Runs under the caller's lock.
Result<bool> delete_project_rows(const DatabaseLock& lock, const std::string& project_id);

}  // namespace kelvoran
