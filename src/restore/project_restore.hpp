#pragma once
// Putting a whole project back to an instant, file by file, with one fixed policy: only in
// place and only where that is safe. It never deletes a file, never overwrites a conflict and
// never forces. The preview lists what would happen; applying does it and reports the failures
// of single files without stopping at them.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "analysis/ingest/watched_project.hpp"
#include "core/engine_error.hpp"
#include "core/json.hpp"
#include "restore/restore_apply.hpp"

namespace kelvoran {

enum class ProjectRestoreStep { RESTORE, CREATE, UNCHANGED, CONFLICT, EXISTS_ONLY_NOW };

std::string_view project_restore_step_tag(ProjectRestoreStep step);

struct ProjectRestoreEntry {
  std::string file_id;
  std::string path;  // the file's current key
  ProjectRestoreStep action = ProjectRestoreStep::UNCHANGED;
  std::optional<std::string> snapshot_id;  // the version in force at the instant
  RestoreConflict conflict = RestoreConflict::NONE;
  std::optional<int64_t> size;
  std::string detail;
};

struct ProjectRestorePreview {
  std::string project_id;
  int64_t at = 0;
  uint64_t to_restore = 0;
  uint64_t to_create = 0;
  uint64_t conflicts = 0;
  uint64_t unchanged = 0;
  uint64_t exists_only_now = 0;
  int64_t total_bytes = 0;  // of the RESTORE and CREATE entries
  std::vector<ProjectRestoreEntry> entries;  // by path, byte order
};

struct ProjectRestoreResult {
  std::string project_id;
  int64_t at = 0;
  uint64_t restored = 0;
  uint64_t created = 0;
  uint64_t skipped_conflicts = 0;
  uint64_t untouched = 0;
  std::vector<std::string> failures;  // "{path}: {error}", in the order they happened
};

Json serialize_project_restore_preview(const ProjectRestorePreview& preview);
Json serialize_project_restore_result(const ProjectRestoreResult& result);

// Plans every file alive at the instant and lists the live files that were not. All or
// nothing: any failing plan fails the preview.
Result<ProjectRestorePreview> preview_restore_entries(const Database& db, const ObjectStore& store,
                                                      const WatchedProject& project, int64_t instant);

// Previews, then writes back every RESTORE and CREATE entry whose fresh plan still allows an
// in-place restore, one complete single-file restore each.
Result<ProjectRestoreResult> apply_project_restore(const RestoreContext& context, const WatchedProject& project,
                                                   int64_t instant);

}  // namespace kelvoran
