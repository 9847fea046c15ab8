/*
 * Turns rows of the history tables into structs, and the structs into JSON. A query selects one of
 * the column lists, the matching mapper reads the values by position, and a serializer writes the
 * struct out under its field names, with empty optionals as null. Lists and mappers are tied only
 * by column order, so a column added or moved in one must be added or moved in the other. Enums
 * are stored and sent as text through the text and parse functions.
 */
#include "database/records.hpp"

namespace kelvoran {

const char* const PROJECT_COLUMNS = "id, name, root_path, created_at, updated_at, last_scan_at";
const char* const FILE_COLUMNS = "id, project_id, current_path, original_path, extension, created_at, last_seen_at, status";
const char* const SNAPSHOT_COLUMNS =
    "id, file_id, content_hash, size, mime_type, extension, stored, captured_at, created_at";

// Shared by both event queries so that their first eleven columns cannot drift apart:
// map_event_row relies on map_event_own_columns reading the same positions from either.
#define KV_EVENT_OWN_COLUMNS                                                                  \
  "e.id, e.project_id, e.file_id, e.event_type, e.timestamp, e.previous_path, e.new_path, " \
  "e.previous_snapshot_id, e.snapshot_id, e.source_snapshot_id, e.evidence"

const char* const EVENT_OWN_SELECT = "SELECT " KV_EVENT_OWN_COLUMNS " FROM events e";

// LEFT JOIN keeps an event whose file or snapshot is absent, with NULL in the joined columns, and
// '(unknown)' ends the COALESCE so that path is never NULL. Equal creation times are ordered by
// rowid: of two snapshots with the same hash, both created at 100, with rowids 4 and 7, only the
// one with rowid 7 has an earlier copy. Without that tie-break neither would count as a duplicate.
const char* const EVENT_SELECT =
    "SELECT " KV_EVENT_OWN_COLUMNS ", "
    "COALESCE(e.new_path, f.current_path, e.previous_path, '(unknown)') AS path, "
    "f.extension, s.size, s.content_hash, "
    // Only whether an earlier copy exists is read, so the test stops at the first one found
    // instead of counting every copy of a popular content.
    "CASE WHEN s.content_hash IS NULL THEN 0 ELSE EXISTS ("
    "SELECT 1 FROM snapshots s2 "
    "WHERE s2.content_hash = s.content_hash "
    "AND (s2.created_at < s.created_at "
    "OR (s2.created_at = s.created_at AND s2.rowid < s.rowid))"
    ") END AS earlier_with_same_content "
    "FROM events e "
    "LEFT JOIN files f ON f.id = e.file_id "
    "LEFT JOIN snapshots s ON s.id = e.snapshot_id";

#undef KV_EVENT_OWN_COLUMNS

std::string_view event_type_text(EventType type) {
  switch (type) {
    case EventType::CREATE: return "CREATE";
    case EventType::MODIFY: return "MODIFY";
    case EventType::DELETE: return "DELETE";
    case EventType::RENAME: return "RENAME";
    case EventType::RESTORE: return "RESTORE";
  }
  // Reached only by a value outside the enumerators, such as one cast from an integer. It gives
  // the same fallback as reading unknown text.
  return "MODIFY";
}

std::string_view event_evidence_text(EventEvidence evidence) {
  switch (evidence) {
    case EventEvidence::WATCHER: return "WATCHER";
    case EventEvidence::SCAN: return "SCAN";
    case EventEvidence::CONTENT_MATCH: return "CONTENT_MATCH";
    case EventEvidence::RESTORE: return "RESTORE";
  }
  return "WATCHER";
}

std::string_view file_status_text(FileStatus status) {
  return status == FileStatus::DELETED ? "DELETED" : "ACTIVE";
}

std::optional<EventType> parse_event_type(std::string_view text) {
  // Comparing against event_type_text keeps each spelling in one place. A new enumerator must join
  // this list as well as that switch, or its stored text parses as none and the row mapper turns
  // it into MODIFY. The match is exact, so "create" is none.
  for (EventType type : {EventType::CREATE, EventType::MODIFY, EventType::DELETE, EventType::RENAME,
                         EventType::RESTORE}) {
    if (text == event_type_text(type)) return type;
  }
  return std::nullopt;
}

EventEvidence parse_event_evidence(std::string_view text) {
  if (text == "SCAN") return EventEvidence::SCAN;
  if (text == "CONTENT_MATCH") return EventEvidence::CONTENT_MATCH;
  if (text == "RESTORE") return EventEvidence::RESTORE;
  return EventEvidence::WATCHER;
}

FileStatus parse_file_status(std::string_view text) {
  return text == "DELETED" ? FileStatus::DELETED : FileStatus::ACTIVE;
}

// A NULL last_scan_at becomes an empty optional, which stays distinct from a scan time of 0. The
// two times before it are read as plain integers, where NULL would read as 0.
ProjectRecord map_project_row(const Statement& row) {
  return ProjectRecord{
      .id = row.column_text(0),
      .name = row.column_text(1),
      .root_path = row.column_text(2),
      .created_at = row.column_int(3),
      .updated_at = row.column_int(4),
      .last_scan_at = row.column_optional_int(5),
  };
}

FileRecord map_file_row(const Statement& row) {
  return FileRecord{
      .id = row.column_text(0),
      .project_id = row.column_text(1),
      .current_path = row.column_text(2),
      .original_path = row.column_text(3),
      .extension = row.column_optional_text(4),
      .created_at = row.column_int(5),
      .last_seen_at = row.column_int(6),
      .status = parse_file_status(row.column_text(7)),
  };
}

// The stored flag is an integer in the table, and every nonzero value reads as true.
SnapshotRecord map_snapshot_row(const Statement& row) {
  return SnapshotRecord{
      .id = row.column_text(0),
      .file_id = row.column_text(1),
      .content_hash = row.column_text(2),
      .size = row.column_int(3),
      .mime_type = row.column_optional_text(4),
      .extension = row.column_optional_text(5),
      .stored = row.column_int(6) != 0,
      .captured_at = row.column_int(7),
      .created_at = row.column_int(8),
  };
}

// Reads positions 0 to 10, so it works on rows of both event queries. An unknown event type or
// evidence gives a default instead of an error, so one odd row does not stop a whole history from
// being read.
HistoryEvent map_event_own_columns(const Statement& row) {
  return HistoryEvent{
      .id = row.column_text(0),
      .project_id = row.column_text(1),
      .file_id = row.column_optional_text(2),
      .event_type = parse_event_type(row.column_text(3)).value_or(EventType::MODIFY),
      .timestamp = row.column_int(4),
      .previous_path = row.column_optional_text(5),
      .new_path = row.column_optional_text(6),
      .previous_snapshot_id = row.column_optional_text(7),
      .snapshot_id = row.column_optional_text(8),
      .source_snapshot_id = row.column_optional_text(9),
      .evidence = parse_event_evidence(row.column_text(10)),
  };
}

HistoryEvent map_event_row(const Statement& row) {
  // The joined columns start at position 11, right after the event's own, so the row must come
  // from EVENT_SELECT: a row of EVENT_OWN_SELECT has no such columns to read.
  HistoryEvent event = map_event_own_columns(row);
  event.path = row.column_text(11);
  event.extension = row.column_optional_text(12);
  event.size = row.column_optional_int(13);
  event.content_hash = row.column_optional_text(14);
  // EXISTS yields 0 or 1, and an event without a snapshot gets 0 from the CASE, so this column is
  // never NULL.
  event.deduplicated = row.column_int(15) > 0;
  return event;
}

namespace {

template <class T>
Json optional_json(const std::optional<T>& value) {
  // Both branches are made Json because the conditional needs one common type. The key is
  // therefore written with null when there is no value, not left out.
  return value ? Json(*value) : Json(nullptr);
}

}  // namespace

Json serialize_project(const ProjectRecord& project) {
  Json out = Json::object();
  out["id"] = project.id;
  out["name"] = project.name;
  out["root_path"] = project.root_path;
  out["created_at"] = project.created_at;
  out["updated_at"] = project.updated_at;
  out["last_scan_at"] = optional_json(project.last_scan_at);
  return out;
}

Json serialize_file_record(const FileRecord& file) {
  Json out = Json::object();
  out["id"] = file.id;
  out["project_id"] = file.project_id;
  out["current_path"] = file.current_path;
  out["original_path"] = file.original_path;
  out["extension"] = optional_json(file.extension);
  out["created_at"] = file.created_at;
  out["last_seen_at"] = file.last_seen_at;
  out["status"] = file_status_text(file.status);
  return out;
}

Json serialize_snapshot_record(const SnapshotRecord& snapshot) {
  Json out = Json::object();
  out["id"] = snapshot.id;
  out["file_id"] = snapshot.file_id;
  out["content_hash"] = snapshot.content_hash;
  out["size"] = snapshot.size;
  out["mime_type"] = optional_json(snapshot.mime_type);
  out["extension"] = optional_json(snapshot.extension);
  out["stored"] = snapshot.stored;
  out["captured_at"] = snapshot.captured_at;
  out["created_at"] = snapshot.created_at;
  return out;
}

// An event read by map_event_own_columns alone still gets every key: path is then an empty string,
// extension, size and content_hash are null, and deduplicated is false, which there means not
// looked up.
Json serialize_event_record(const HistoryEvent& event) {
  Json out = Json::object();
  out["id"] = event.id;
  out["project_id"] = event.project_id;
  out["file_id"] = optional_json(event.file_id);
  out["event_type"] = event_type_text(event.event_type);
  out["timestamp"] = event.timestamp;
  out["previous_path"] = optional_json(event.previous_path);
  out["new_path"] = optional_json(event.new_path);
  out["previous_snapshot_id"] = optional_json(event.previous_snapshot_id);
  out["snapshot_id"] = optional_json(event.snapshot_id);
  out["source_snapshot_id"] = optional_json(event.source_snapshot_id);
  out["evidence"] = event_evidence_text(event.evidence);
  out["path"] = event.path;
  out["extension"] = optional_json(event.extension);
  out["size"] = optional_json(event.size);
  out["content_hash"] = optional_json(event.content_hash);
  out["deduplicated"] = event.deduplicated;
  return out;
}

Json serialize_event_records(const std::vector<HistoryEvent>& events) {
  // Starting from an explicit array makes an empty list come out as an empty array.
  Json out = Json::array();
  for (const HistoryEvent& event : events) out.push_back(serialize_event_record(event));
  return out;
}

}  // namespace kelvoran
