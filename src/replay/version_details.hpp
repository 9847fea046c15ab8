#pragma once
// One file identity and its recorded versions: the project's files, a file's whole history,
// one version's details, the beginning of its content as text, and how it can be shown.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/engine_error.hpp"
#include "core/json.hpp"
#include "database/database.hpp"
#include "database/records.hpp"
#include "replay/media_kind.hpp"

namespace kelvoran {

class ObjectStore;

// The base of every media URL (also reported by get_engine_info).
inline constexpr std::string_view kMediaBaseUrl = "kelvoran://localhost";

struct FileHistory {
  FileRecord file;
  std::vector<SnapshotRecord> snapshots;  // oldest first
  std::vector<HistoryEvent> events;       // oldest first
};

struct SnapshotDetail {
  SnapshotRecord snapshot;
  FileRecord file;
  int64_t reference_count = 0;  // snapshot rows of every project holding the same content
  bool available = false;       // the bytes are held in the object store
};

enum class PreviewKind { TEXT, BINARY, UNAVAILABLE };
std::string_view preview_kind_text(PreviewKind kind);

struct SnapshotPreview {
  std::string snapshot_id;
  std::string content_hash;
  int64_t size = 0;
  std::optional<std::string> mime_type;
  PreviewKind kind = PreviewKind::UNAVAILABLE;
  std::optional<std::string> text;
  bool truncated = false;
  bool available = false;
};

struct MediaDescriptor {
  std::string snapshot_id;
  MediaKind kind = MediaKind::OPAQUE;
  bool renderable = false;
  std::optional<std::string> url;
  std::optional<std::string> thumb_url;
  int64_t size = 0;
  std::optional<std::string> mime_type;
  std::optional<std::string> extension;
  std::optional<std::string> unavailable_reason;
};

inline constexpr std::string_view kNotRetainedReason = "This version was recorded without retaining its content.";
inline constexpr std::string_view kMissingObjectReason =
    "The stored content for this version is missing from the object store.";

// Every identity of the project, live and deleted, by current path without regard to ASCII case.
Result<std::vector<FileRecord>> project_files(const Database& db, std::string_view project_id);
Result<FileHistory> file_history(const Database& db, std::string_view file_id);
Result<SnapshotDetail> snapshot_detail(const Database& db, const ObjectStore& store, std::string_view snapshot_id);
// Reads at most `limit` + 1 bytes of the object, outside the database lock.
Result<SnapshotPreview> snapshot_preview(const Database& db, const ObjectStore& store, std::string_view snapshot_id,
                                         uint64_t limit);
Result<MediaDescriptor> snapshot_media(const Database& db, const ObjectStore& store, std::string_view snapshot_id);

Json serialize_file_records(const std::vector<FileRecord>& files);
Json serialize_file_history(const FileHistory& history);
Json serialize_snapshot_detail(const SnapshotDetail& detail);
Json serialize_snapshot_preview(const SnapshotPreview& preview);
Json serialize_media_descriptor(const MediaDescriptor& media);

}  // namespace kelvoran
