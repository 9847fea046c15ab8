#pragma once
// The four records of the history (project, tracked file, snapshot, event), their column lists,
// row mappers and JSON forms. Text read back from the tables is read leniently: an unknown event
// type reads as MODIFY, an unknown evidence as WATCHER, an unknown file status as ACTIVE.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "database/statement.hpp"

namespace kelvoran {

// "id, name, root_path, created_at, updated_at, last_scan_at"
extern const char* const PROJECT_COLUMNS;
// "id, project_id, current_path, original_path, extension, created_at, last_seen_at, status"
extern const char* const FILE_COLUMNS;
// "id, file_id, content_hash, size, mime_type, extension, stored, captured_at, created_at"
extern const char* const SNAPSHOT_COLUMNS;
// The sixteen columns of a HistoryEvent from events e LEFT JOIN files f LEFT JOIN snapshots s;
// callers append their own WHERE, ORDER BY and LIMIT.
extern const char* const EVENT_SELECT;
// The event's own eleven columns, the first eleven of EVENT_SELECT, from events e alone.
extern const char* const EVENT_OWN_SELECT;

struct ProjectRecord {
  std::string id{};
  std::string name{};
  std::string root_path{};
  int64_t created_at = 0;
  int64_t updated_at = 0;
  std::optional<int64_t> last_scan_at{};
  bool operator==(const ProjectRecord&) const = default;
};

enum class FileStatus { ACTIVE = 0, DELETED = 1 };

struct FileRecord {
  std::string id{};
  std::string project_id{};
  std::string current_path{};
  std::string original_path{};
  std::optional<std::string> extension{};
  int64_t created_at = 0;
  int64_t last_seen_at = 0;
  FileStatus status = FileStatus::ACTIVE;
  bool operator==(const FileRecord&) const = default;
};

struct SnapshotRecord {
  std::string id{};
  std::string file_id{};
  std::string content_hash{};
  int64_t size = 0;
  std::optional<std::string> mime_type{};
  std::optional<std::string> extension{};
  bool stored = false;
  int64_t captured_at = 0;
  int64_t created_at = 0;
  bool operator==(const SnapshotRecord&) const = default;
};

enum class EventType { CREATE = 0, MODIFY = 1, DELETE = 2, RENAME = 3, RESTORE = 4 };
enum class EventEvidence { WATCHER = 0, SCAN = 1, CONTENT_MATCH = 2, RESTORE = 3 };

struct HistoryEvent {
  std::string id{};
  std::string project_id{};
  std::optional<std::string> file_id{};
  EventType event_type = EventType::MODIFY;
  int64_t timestamp = 0;
  std::optional<std::string> previous_path{};
  std::optional<std::string> new_path{};
  std::optional<std::string> previous_snapshot_id{};
  std::optional<std::string> snapshot_id{};         // for a RESTORE: the new version it created
  std::optional<std::string> source_snapshot_id{};  // for a RESTORE: the past version put back
  EventEvidence evidence = EventEvidence::WATCHER;
  std::string path{};  // COALESCE(e.new_path, f.current_path, e.previous_path, '(unknown)')
  std::optional<std::string> extension{};  // the file's current extension
  std::optional<int64_t> size{};           // of the event's snapshot
  std::optional<std::string> content_hash{};
  bool deduplicated = false;  // an earlier snapshot holds the same bytes
  bool operator==(const HistoryEvent&) const = default;
};

// What insert_event writes.
struct NewEvent {
  std::string project_id{};
  std::optional<std::string> file_id{};
  EventType event_type = EventType::MODIFY;
  int64_t timestamp = 0;
  std::optional<std::string> previous_path{};
  std::optional<std::string> new_path{};
  std::optional<std::string> previous_snapshot_id{};
  std::optional<std::string> snapshot_id{};
  std::optional<std::string> source_snapshot_id{};
  EventEvidence evidence = EventEvidence::WATCHER;
};

// What insert_event returns: the NewEvent with its new "evt" id.
struct InsertedEvent {
  std::string id{};
  NewEvent event;
};

// What insert_snapshot writes.
struct NewSnapshot {
  std::string file_id{};
  std::string content_hash{};
  int64_t size = 0;
  std::optional<int64_t> stored_size{};  // size of the bytes admitted to the store, when stored
  std::optional<std::string> mime_type{};
  std::optional<std::string> extension{};
  bool stored = false;
  int64_t captured_at = 0;
  int64_t created_at = 0;
};

std::string_view event_type_text(EventType type);
std::string_view event_evidence_text(EventEvidence evidence);
std::string_view file_status_text(FileStatus status);
// Exactly the five texts; anything else is none.
std::optional<EventType> parse_event_type(std::string_view text);
// "SCAN", "CONTENT_MATCH", "RESTORE"; every other text is WATCHER.
EventEvidence parse_event_evidence(std::string_view text);
// Only "DELETED" is DELETED.
FileStatus parse_file_status(std::string_view text);

// Read the columns of a row in the orders of the lists above, starting at column 0.
ProjectRecord map_project_row(const Statement& row);
FileRecord map_file_row(const Statement& row);
SnapshotRecord map_snapshot_row(const Statement& row);
HistoryEvent map_event_row(const Statement& row);
// The event's own columns only (EVENT_OWN_SELECT); the joined fields stay empty.
HistoryEvent map_event_own_columns(const Statement& row);

Json serialize_project(const ProjectRecord& project);
Json serialize_file_record(const FileRecord& file);
Json serialize_snapshot_record(const SnapshotRecord& snapshot);
Json serialize_event_record(const HistoryEvent& event);
Json serialize_event_records(const std::vector<HistoryEvent>& events);

}  // namespace kelvoran
