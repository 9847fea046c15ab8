/*
 * Turns short calls into database rows, one row per call of project, file, snapshot or event, each
 * returning the id of its row. The ids link the rows, so a project comes before its files, and a
 * file before its snapshots. Each method takes the database lock itself and releases it on return.
 * Projects and files are inserted with SQL written here, while snapshots and events go through
 * insert_snapshot and insert_event. Errors become exceptions in ok, so a failed set-up stops the
 * test instead of leaving a partial history to be read.
 */
#include "history_builder.hpp"

#include <gtest/gtest.h>

#include <stdexcept>

#include "database/record_access.hpp"
#include "database/record_id.hpp"
#include "store/object_store.hpp"

namespace kelvoran::testing {
namespace {

// Moves the value out of a successful Result; a failure throws with what in front of the error
// text, which names the step that failed.
template <class T>
T ok(Result<T> r, const char* what) {
  if (!r) throw std::runtime_error(std::string(what) + ": " + r.error().display());
  return std::move(*r);
}

void ok(Status r, const char* what) {
  if (!r) throw std::runtime_error(std::string(what) + ": " + r.error().display());
}

// Looks only at the part after the last slash, so a dot in a directory name does not count.
// "a/b.PNG" gives "png"; "readme", ".hidden" and "name." give nothing.
std::optional<std::string> extension_of(const std::string& path) {
  const auto slash = path.rfind('/');
  const auto name = slash == std::string::npos ? path : path.substr(slash + 1);
  const auto dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0 || dot + 1 == name.size()) return std::nullopt;
  std::string ext = name.substr(dot + 1);
  // Lowers ASCII letters only and leaves the bytes of UTF-8 characters as they are.
  for (char& c : ext)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  return ext;
}

}  // namespace

// The same label always gives the same hash, so two snapshots can be given equal content by
// reusing a label.
std::string hash_of(const std::string& label) { return sha256_hex(label); }

std::string HistoryBuilder::project(const std::string& name) {
  const std::string id = new_record_id("prj");
  auto lock = lock_database(db_);
  auto s = ok(lock.prepare("INSERT INTO projects (id, name, root_path, created_at, updated_at) VALUES (?1, ?2, ?3, 0, 0)"),
              "prepare project");
  ok(s.bind_text(1, id), "bind");
  ok(s.bind_text(2, name), "bind");
  // The counter keeps root paths distinct when one builder makes two projects of the same name:
  // "/projects/p-1", then "/projects/p-2".
  ok(s.bind_text(3, "/projects/" + name + "-" + std::to_string(++projects_)), "bind");
  ok(s.execute(), "insert project");
  return id;
}

std::string HistoryBuilder::file(const std::string& project_id, const FileRow& row) {
  const std::string id = new_record_id("fil");
  auto lock = lock_database(db_);
  auto s = ok(lock.prepare("INSERT INTO files (id, project_id, current_path, original_path, extension, created_at, "
                           "last_seen_at, status) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)"),
              "prepare file");
  ok(s.bind_text(1, id), "bind");
  ok(s.bind_text(2, project_id), "bind");
  ok(s.bind_text(3, row.path), "bind");
  ok(s.bind_text(4, row.original_path.value_or(row.path)), "bind");
  ok(s.bind_optional_text(5, row.extension ? row.extension : extension_of(row.path)), "bind");
  ok(s.bind_int(6, row.created_at), "bind");
  ok(s.bind_int(7, row.last_seen_at.value_or(row.created_at)), "bind");
  ok(s.bind_text(8, row.status), "bind");
  ok(s.execute(), "insert file");
  return id;
}

std::string HistoryBuilder::snapshot(const std::string& file_id, const std::string& content_hash, int64_t created_at,
                                     int64_t size, bool stored, std::optional<std::string> extension,
                                     std::optional<std::string> mime_type) {
  auto lock = lock_database(db_);
  NewSnapshot s;
  s.file_id = file_id;
  s.content_hash = content_hash;
  s.size = size;
  s.stored = stored;
  // A snapshot that is not stored keeps stored_size unset. Even with stored set, only the row is
  // written here and no content is put in the object store.
  if (stored) s.stored_size = size;
  s.extension = std::move(extension);
  s.mime_type = std::move(mime_type);
  s.captured_at = created_at;
  s.created_at = created_at;
  return ok(insert_snapshot(lock, s), "insert snapshot").id;
}

// Copies the row's fields as given; nothing here checks that the paths or snapshots belong to the
// file, so tests can write any combination.
std::string HistoryBuilder::event(const std::string& project_id, const std::optional<std::string>& file_id,
                                  const EventRow& row) {
  auto lock = lock_database(db_);
  NewEvent e;
  e.project_id = project_id;
  e.file_id = file_id;
  e.event_type = row.type;
  e.timestamp = row.at;
  e.previous_path = row.previous_path;
  e.new_path = row.new_path;
  e.previous_snapshot_id = row.previous_snapshot_id;
  e.snapshot_id = row.snapshot_id;
  e.source_snapshot_id = row.source_snapshot_id;
  e.evidence = row.evidence;
  return ok(insert_event(lock, e), "insert event").id;
}

void HistoryBuilder::exec(const std::string& sql) {
  auto lock = lock_database(db_);
  ok(lock.execute(sql), "exec");
}

}  // namespace kelvoran::testing
