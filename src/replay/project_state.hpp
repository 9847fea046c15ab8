#pragma once
// What a project folder held at a past instant: every file alive then, at the path it had
// then, with the version in force.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/engine_error.hpp"
#include "core/json.hpp"
#include "database/database.hpp"

namespace kelvoran {

class HistoryCache;

struct FileAtInstant {
  std::string file_id;
  std::string path;
  std::string snapshot_id;
  std::string content_hash;
  int64_t size = 0;
  std::optional<std::string> extension;
  std::optional<std::string> mime_type;
  bool stored = false;
  int64_t snapshot_created_at = 0;
};

// A file is in the state when its newest event at or before `instant` (copy-restores left
// aside: they write elsewhere) is not a deletion and it has a version recorded by then; its
// path is that of its newest rename by then, or its original path. Ordered by path without
// regard to ASCII case. Runs one statement on the caller's lock hold.
Result<std::vector<FileAtInstant>> project_state_at(const DatabaseLock& lock, std::string_view project_id,
                                                    int64_t instant);

// The same list, answered from the history mirror (interactive on large archives).
Result<std::vector<FileAtInstant>> project_state_at(const DatabaseLock& lock, HistoryCache& cache,
                                                    std::string_view project_id, int64_t instant);

// The command's reply for that list, written from the mirror during the caller's lock hold: the
// same text as write_files_at_instant of the list, without copying each entry's texts first.
Result<std::string> write_project_state_at(const DatabaseLock& lock, HistoryCache& cache, std::string_view project_id,
                                           int64_t instant);

Json serialize_file_at_instant(const FileAtInstant& entry);
Json serialize_files_at_instant(const std::vector<FileAtInstant>& entries);
// The same array as JSON text, written straight from the list (the command's reply).
std::string write_files_at_instant(const std::vector<FileAtInstant>& entries);

}  // namespace kelvoran
