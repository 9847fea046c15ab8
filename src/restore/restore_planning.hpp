#pragma once
// Planning a restore: reads the archive and looks at the disk, never writes either.
#include <cstdint>
#include <optional>
#include <string>

#include "analysis/ingest/watched_project.hpp"
#include "core/engine_error.hpp"
#include "database/database.hpp"
#include "restore/restore_plan.hpp"
#include "store/object_store.hpp"

namespace kelvoran {

// The project's id and canonical root folder. NotFound "project {id}" when there is no such
// project; the errors of resolve_folder when its folder is gone or not a folder.
Result<WatchedProject> load_project_root(const Database& db, const std::string& project_id);

// The plan for putting back one version of a file of the project. A conflict is a verdict,
// not a failure; failures are a missing row, a version of another project, a key that is not a
// path inside the project, and a status call or hash of the target that fails.
Result<RestorePlan> plan_restore_for(const Database& db, const ObjectStore& store, const WatchedProject& project,
                                     const std::string& snapshot_id);

// The key in force for the file at the instant: the newest rename at or before it, else the
// file's original path. None when the file does not exist or the statement fails.
Result<std::optional<std::string>> path_at_time(const Database& db, const std::string& file_id, int64_t instant);

// A key beside `key` that nothing occupies, for writing a copy of the version created at
// `created_at`: "{stem}.restored.{ext}", then with the instant, then with a counter; the last
// resort (with the process id) is not tested.
std::string suggest_copy_path(const std::string& root, const std::string& key, int64_t created_at);

}  // namespace kelvoran
