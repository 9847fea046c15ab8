#pragma once
// The mirror's rows as the archive holds them: the columns the mirror selects from each table
// and how one row of them becomes a mirrored file, version or event. Shared by the loads and by
// the catch-up that follows later writes row by row.
#include <sqlite3.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/engine_error.hpp"
#include "replay/history_cache.hpp"

namespace kelvoran::history_rows {

std::string_view column_view(sqlite3_stmt* s, int column);
std::optional<std::string> column_optional(sqlite3_stmt* s, int column);
// The text of a column, or nullopt for NULL, without a copy.
std::optional<std::string_view> column_optional_view(sqlite3_stmt* s, int column);

bool event_before(const MirroredEvent& a, const MirroredEvent& b);
bool snapshot_before(const MirroredSnapshot& a, const MirroredSnapshot& b);

// Reads the file columns selected as: rowid, id, current_path, original_path, extension,
// created_at, last_seen_at, status (from `first`).
void read_file_columns(sqlite3_stmt* s, int first, MirroredFile& file);

inline constexpr const char* kFileColumns =
    "rowid, id, current_path, original_path, extension, created_at, last_seen_at, status";

inline constexpr const char* kSnapshotColumns =
    "s.rowid, s.file_id, s.id, s.content_hash, s.size, s.mime_type, s.extension, s.stored, s.created_at";

// A version row (kSnapshotColumns), its content and labels interned in `texts` (the project's
// mirror, or a range's own texts to be joined to it later).
MirroredSnapshot read_snapshot_columns(sqlite3_stmt* s, ProjectHistory& texts);

inline constexpr const char* kEventColumns =
    "rowid, project_id, file_id, event_type, timestamp, evidence, snapshot_id IS NOT NULL, "
    "CASE WHEN event_type = 'RENAME' THEN previous_path END, CASE WHEN event_type = 'RENAME' THEN new_path END";

// An event row (kEventColumns); a rename's paths are appended to `renames`.
MirroredEvent read_event_columns(sqlite3_stmt* s, std::vector<MirroredRename>& renames);

// The index of the event row's (kEventColumns) file in the mirror, or kNoEntry when it names no
// mirrored file.
uint32_t event_file(sqlite3_stmt* s, const ProjectHistory& project);

// Appends an event row (kEventColumns) to its file when the file is mirrored; returns the
// file's index or kNoEntry.
uint32_t add_event_row(sqlite3_stmt* s, ProjectHistory& project);

// Whether a project holding `part` rows of a table of about `whole` rows is read faster by
// one pass over the table than through its index.
inline bool scan_whole_table(int64_t part, int64_t whole) { return whole > 0 && part * 6 >= whole; }

Result<int64_t> highest_rowid(sqlite3* db, const char* table);

}  // namespace kelvoran::history_rows
