#pragma once
// The artifacts table and its readers.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "archaeology/artifact.hpp"
#include "archaeology/container/decode_charge.hpp"
#include "core/byte_budget.hpp"
#include "core/engine_settings.hpp"
#include "database/database.hpp"
#include "replay/thumbnail_cache.hpp"
#include "store/object_store.hpp"

namespace kelvoran {

// Bytes that imports may hold in memory at once: room for one file of the import read limit, so
// however many imports the page starts, a few hundred MiB are held by them, not one file each.
inline constexpr std::uint64_t kImportMemoryBudgetBytes = std::uint64_t{512} << 20;

class ArtifactRegistry {
 public:
  ArtifactRegistry(std::string data_dir, DatabaseHandle db, ObjectStoreHandle store, std::shared_ptr<ThumbnailCache> thumbs,
                   std::uint64_t import_budget_bytes = kImportMemoryBudgetBytes,
                   std::shared_ptr<ByteBudget> decode_budget = nullptr)
      : data_dir_(std::move(data_dir)),
        db_(std::move(db)),
        store_(std::move(store)),
        thumbs_(std::move(thumbs)),
        import_budget_(std::make_shared<ByteBudget>(import_budget_bytes)),
        decode_budget_(decode_budget ? std::move(decode_budget) : make_decode_budget(kDefaultDecodeMemoryBytes)) {}

  const std::string& data_dir() const { return data_dir_; }
  const Database& database() const { return *db_; }
  const ObjectStore& store() const { return *store_; }
  const ThumbnailCache& thumbnails() const { return *thumbs_; }
  // Shared by every import through this registry; waiting on it changes no state of the registry.
  ByteBudget& import_budget() const { return *import_budget_; }
  // Decoded bytes: shared with every other pool that decodes (see decode_charge.hpp).
  ByteBudget& decode_budget() const { return *decode_budget_; }

 private:
  std::string data_dir_;
  DatabaseHandle db_;
  ObjectStoreHandle store_;
  std::shared_ptr<ThumbnailCache> thumbs_;
  std::shared_ptr<ByteBudget> import_budget_;
  std::shared_ptr<ByteBudget> decode_budget_;
};

// "id, content_hash, display_name, source_path, byte_size, custody, format, extension, width,
// height, discovered_at, analysed_at, analysis_version, fingerprint, container, snapshot_id"
extern const char* const ARTIFACT_COLUMNS;

// Reads one row selected with ARTIFACT_COLUMNS. custody is ARCHIVED only for exactly "ARCHIVED".
// A value of the wrong type, or NULL in a required column, is a Database error.
Result<Artifact> map_artifact_row(const Statement& row);

// The caller holds lock_database. NotFound "artifact {id}" when there is no such row.
Result<Artifact> load_artifact(const DatabaseLock& db, std::string_view artifact_id);

// What a caller hands to register_artifact: every column but the id.
struct NewArtifact {
  std::string_view content_hash;
  std::string_view display_name;
  std::optional<std::string_view> source_path;
  std::int64_t byte_size = 0;
  Custody custody = Custody::ANALYSED;
  std::optional<std::string_view> format;
  std::optional<std::string_view> extension;
  std::optional<std::uint32_t> width;
  std::optional<std::uint32_t> height;
  std::int64_t discovered_at = 0;
  std::int64_t analysed_at = 0;
  std::int64_t analysis_version = 0;
  std::string_view fingerprint;
  std::string_view container;
  std::optional<std::string_view> snapshot_id;
};

// Inserts the row under a fresh "art" id and reads it back in the same lock hold.
Result<Artifact> register_artifact(const DatabaseLock& db, const NewArtifact& artifact);

// The artifact of that content at the current archaeology version analysed last, or none.
Result<std::optional<Artifact>> find_artifact_by_content(const DatabaseLock& db, std::string_view content_hash);
// The same, among ARCHIVED artifacts only.
Result<std::optional<Artifact>> find_archived_artifact_by_content(const DatabaseLock& db,
                                                                  std::string_view content_hash);

// The shelf's size: absent gives 60; otherwise clamped to 1..500.
std::int64_t artifact_list_limit(std::optional<std::int64_t> requested);
// Newest discovery first (the later insert first within one millisecond).
Result<std::vector<Artifact>> list_recent_artifacts(const DatabaseLock& db, std::int64_t limit);

}  // namespace kelvoran
