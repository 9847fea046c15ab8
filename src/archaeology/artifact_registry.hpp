#pragma once
// The artifacts table and its readers.
#include <memory>
#include <string>
#include <string_view>

#include "archaeology/artifact.hpp"
#include "database/database.hpp"
#include "replay/thumbnail_cache.hpp"
#include "store/object_store.hpp"

namespace kelvoran {

class ArtifactRegistry {
 public:
  ArtifactRegistry(std::string data_dir, DatabaseHandle db, ObjectStoreHandle store, std::shared_ptr<ThumbnailCache> thumbs)
      : data_dir_(std::move(data_dir)), db_(std::move(db)), store_(std::move(store)), thumbs_(std::move(thumbs)) {}

 private:
  std::string data_dir_;
  DatabaseHandle db_;
  ObjectStoreHandle store_;
  std::shared_ptr<ThumbnailCache> thumbs_;
};

// "id, content_hash, display_name, source_path, byte_size, custody, format, extension, width,
// height, discovered_at, analysed_at, analysis_version, fingerprint, container, snapshot_id"
extern const char* const ARTIFACT_COLUMNS;

// Reads one row selected with ARTIFACT_COLUMNS. custody is ARCHIVED only for exactly "ARCHIVED".
// A value of the wrong type, or NULL in a required column, is a Database error.
Result<Artifact> map_artifact_row(const Statement& row);

// The caller holds lock_database. NotFound "artifact {id}" when there is no such row.
Result<Artifact> load_artifact(const DatabaseLock& db, std::string_view artifact_id);

}  // namespace kelvoran
