/*
 * Answers questions about files and their versions by reading records under the database lock,
 * checking the object store for the content, and turning the results into JSON. The query
 * functions fill plain structs and the serialize functions turn those into objects, so neither
 * half needs the other's locks or errors. Where content is looked at, the record is copied out and
 * the lock released first, so slow disk work does not hold up other users of the database. A
 * record may outlive its bytes, so the record's stored flag and the presence of the object file
 * are checked together before content is called available.
 */
#include "replay/version_details.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "database/record_access.hpp"
#include "replay/text_preview.hpp"
#include "store/object_store.hpp"

namespace kelvoran {
namespace {

// Absent values become an explicit null, so the key is still present in the object and a reader
// can tell null from an empty string.
Json optional_text(const std::optional<std::string>& value) { return value ? Json(*value) : Json(nullptr); }

// Closes the file on every way out of the reader, including the early error returns. The value -1
// means nothing was opened, so a failed open leads to no close.
struct Descriptor {
  int fd = -1;
  ~Descriptor() {
    if (fd >= 0) ::close(fd);
  }
};

// One read call, retried when interrupted.
ssize_t read_some(int fd, char* into, size_t n) {
  // A count smaller than n is handed back as it is; filling the buffer is the caller's job. Zero
  // means end of file.
  for (;;) {
    const ssize_t got = ::read(fd, into, n);
    if (got >= 0 || errno != EINTR) return got;
  }
}

struct PreviewBytes {
  std::string content;
  bool truncated = false;
};

// Reads the beginning of an object and learns whether more follows without asking for its size.
// With a limit of 0 the loop is skipped and only the probe for one more byte runs.
Result<PreviewBytes> read_preview_bytes(const ObjectStore& store, std::string_view hash, uint64_t limit) {
  KV_ASSIGN(path, object_path(store.root(), hash));
  Descriptor file;
  do {
    file.fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  } while (file.fd < 0 && errno == EINTR);
  // An object can vanish after the caller's presence check, so ENOENT is reported as missing
  // content and not as a disk fault.
  if (file.fd < 0) {
    if (errno == ENOENT) return fail(object_missing(std::string(hash)));
    return fail(io_error_at(path, errno));
  }
  PreviewBytes bytes;
  // The buffer takes the full limit at once, even for a tiny object, and is cut down to the bytes
  // really read afterwards.
  bytes.content.resize(limit);
  size_t filled = 0;
  // A single read may deliver less than asked, so each round continues at the offset reached so
  // far until the limit or the end of the file.
  while (filled < limit) {
    const ssize_t got = read_some(file.fd, bytes.content.data() + filled, limit - filled);
    if (got < 0) return fail(io_error_at(path, errno));
    if (got == 0) break;
    filled += static_cast<size_t>(got);
  }
  bytes.content.resize(filled);
  // With a limit of 4, a 4-byte object fills the buffer and this read returns 0, so it is not
  // truncated; a 5-byte object returns 1 here and is. The extra byte itself is thrown away.
  char extra;
  const ssize_t more = read_some(file.fd, &extra, 1);
  if (more < 0) return fail(io_error_at(path, errno));
  bytes.truncated = more > 0;
  return bytes;
}

}  // namespace

std::string_view preview_kind_text(PreviewKind kind) {
  switch (kind) {
    case PreviewKind::TEXT: return "TEXT";
    case PreviewKind::BINARY: return "BINARY";
    case PreviewKind::UNAVAILABLE: return "UNAVAILABLE";
  }
  // Reached only by a value outside the enum. The switch has no default, so a compiler can warn
  // when a new kind is not handled.
  return "UNAVAILABLE";
}

Result<std::vector<FileRecord>> project_files(const Database& db, std::string_view project_id) {
  auto lock = lock_database(db);
  return list_project_files(lock, project_id);
}

// One lock spans all three reads, so a writer using the same lock cannot add a version or event
// between them.
Result<FileHistory> file_history(const Database& db, std::string_view file_id) {
  auto lock = lock_database(db);
  FileHistory history;
  KV_ASSIGN(file, load_file(lock, file_id));
  history.file = std::move(file);
  {
    // The rowid settles ties, giving versions with equal created_at a fixed order. The inner block
    // ends this statement before the event query is prepared.
    KV_ASSIGN(s, lock.prepare(std::string("SELECT ") + SNAPSHOT_COLUMNS +
                              " FROM snapshots WHERE file_id = ?1 ORDER BY created_at ASC, rowid ASC"));
    KV_TRY(s.bind_text(1, file_id));
    for (;;) {
      KV_ASSIGN(row, s.step());
      if (!row) break;
      history.snapshots.push_back(map_snapshot_row(s));
    }
  }
  KV_ASSIGN(s, lock.prepare(std::string(EVENT_SELECT) + " WHERE e.file_id = ?1 ORDER BY e.timestamp ASC, e.rowid ASC"));
  KV_TRY(s.bind_text(1, file_id));
  for (;;) {
    KV_ASSIGN(row, s.step());
    if (!row) break;
    history.events.push_back(map_event_row(s));
  }
  return history;
}

// Each query takes the lock anew, so the reference count may include rows written after the
// snapshot was loaded.
Result<SnapshotDetail> snapshot_detail(const Database& db, const ObjectStore& store, std::string_view snapshot_id) {
  SnapshotDetail detail;
  {
    auto lock = lock_database(db);
    KV_ASSIGN(snapshot, load_snapshot(lock, snapshot_id));
    detail.snapshot = std::move(snapshot);
  }
  {
    auto lock = lock_database(db);
    KV_ASSIGN(file, load_file(lock, detail.snapshot.file_id));
    detail.file = std::move(file);
  }
  {
    auto lock = lock_database(db);
    // The snapshot asked about is counted too: content held by it alone gives 1, and content
    // shared by three snapshots gives 3 for each of them.
    KV_ASSIGN(s, lock.prepare("SELECT COUNT(*) FROM snapshots WHERE content_hash = ?1"));
    KV_TRY(s.bind_text(1, detail.snapshot.content_hash));
    KV_ASSIGN(row, s.step());
    detail.reference_count = row ? s.column_int(0) : 0;
  }
  detail.available = detail.snapshot.stored && object_file_present(store.root(), detail.snapshot.content_hash);
  return detail;
}

Result<SnapshotPreview> snapshot_preview(const Database& db, const ObjectStore& store, std::string_view snapshot_id,
                                         uint64_t limit) {
  SnapshotRecord snapshot;
  {
    auto lock = lock_database(db);
    KV_ASSIGN(loaded, load_snapshot(lock, snapshot_id));
    snapshot = std::move(loaded);
  }
  SnapshotPreview preview;
  preview.snapshot_id = snapshot.id;
  preview.content_hash = snapshot.content_hash;
  preview.size = snapshot.size;
  preview.mime_type = snapshot.mime_type;
  // Missing content is a successful answer, not an error: the descriptive fields are already
  // filled, while text stays unset and available stays false.
  if (!snapshot.stored || !object_file_present(store.root(), snapshot.content_hash)) {
    preview.kind = PreviewKind::UNAVAILABLE;
    return preview;
  }
  KV_ASSIGN(bytes, read_preview_bytes(store, snapshot.content_hash, limit));
  preview.truncated = bytes.truncated;
  preview.available = true;
  // The judgement rests on the bytes read, so a file whose binary part starts beyond the limit can
  // still be TEXT. For BINARY the text stays unset, though available is true.
  if (reads_as_text(bytes.content)) {
    preview.kind = PreviewKind::TEXT;
    preview.text = std::move(bytes.content);
  } else {
    preview.kind = PreviewKind::BINARY;
  }
  return preview;
}

Result<MediaDescriptor> snapshot_media(const Database& db, const ObjectStore& store, std::string_view snapshot_id) {
  SnapshotRecord snapshot;
  {
    auto lock = lock_database(db);
    KV_ASSIGN(loaded, load_snapshot(lock, snapshot_id));
    snapshot = std::move(loaded);
  }
  MediaDescriptor media;
  media.snapshot_id = snapshot.id;
  media.kind = media_kind_for_extension(snapshot.extension);
  media.size = snapshot.size;
  media.mime_type = snapshot.mime_type;
  media.extension = snapshot.extension;
  // The order decides which reason is given: content that was never retained is not also looked up
  // on disk. Other kinds of media with their content present get neither a URL nor a reason.
  if (!snapshot.stored) {
    media.unavailable_reason = std::string(kNotRetainedReason);
  } else if (!object_file_present(store.root(), snapshot.content_hash)) {
    media.unavailable_reason = std::string(kMissingObjectReason);
  } else if (media.kind == MediaKind::RASTER || media.kind == MediaKind::VECTOR) {
    // Only the kind and the presence of the object are checked, nothing is decoded. For snapshot
    // id 42 the paths are /snapshot/42 and /thumb/card/42.
    const std::string base(kMediaBaseUrl);
    media.renderable = true;
    media.url = base + "/snapshot/" + snapshot.id;
    media.thumb_url = base + "/thumb/card/" + snapshot.id;
  }
  return media;
}

Json serialize_file_records(const std::vector<FileRecord>& files) {
  Json array = Json::array();
  for (const auto& f : files) array.push_back(serialize_file_record(f));
  return array;
}

Json serialize_file_history(const FileHistory& history) {
  Json j = Json::object();
  j["file"] = serialize_file_record(history.file);
  Json snapshots = Json::array();
  for (const auto& s : history.snapshots) snapshots.push_back(serialize_snapshot_record(s));
  j["snapshots"] = std::move(snapshots);
  j["events"] = serialize_event_records(history.events);
  return j;
}

// The extra keys join the snapshot's own fields at the top level; only the file is nested.
Json serialize_snapshot_detail(const SnapshotDetail& detail) {
  Json j = serialize_snapshot_record(detail.snapshot);
  j["file"] = serialize_file_record(detail.file);
  j["reference_count"] = detail.reference_count;
  j["available"] = detail.available;
  return j;
}

Json serialize_snapshot_preview(const SnapshotPreview& p) {
  Json j = Json::object();
  j["snapshot_id"] = p.snapshot_id;
  j["content_hash"] = p.content_hash;
  j["size"] = p.size;
  j["mime_type"] = optional_text(p.mime_type);
  j["kind"] = preview_kind_text(p.kind);
  j["text"] = optional_text(p.text);
  j["truncated"] = p.truncated;
  j["available"] = p.available;
  return j;
}

Json serialize_media_descriptor(const MediaDescriptor& m) {
  Json j = Json::object();
  j["snapshot_id"] = m.snapshot_id;
  j["kind"] = media_kind_text(m.kind);
  j["renderable"] = m.renderable;
  j["url"] = optional_text(m.url);
  j["thumb_url"] = optional_text(m.thumb_url);
  j["size"] = m.size;
  j["mime_type"] = optional_text(m.mime_type);
  j["extension"] = optional_text(m.extension);
  j["unavailable_reason"] = optional_text(m.unavailable_reason);
  return j;
}

}  // namespace kelvoran
