/*
 * Sets up archive states by writing object files and database rows separately, so a test can have
 * a file without a row, a row without a file, or content with chosen holders. Content is named by
 * its SHA-256 hash: put_file returns it, and the row-writing methods take it as the link between
 * objects, snapshots, artifacts and preservation members. The methods that touch rows lock the
 * database for their own work and let go before they return. A step that fails throws, so a test
 * does not go on with a half-built archive.
 */
#include "custody_fixture.hpp"

#include <filesystem>
#include <stdexcept>

#include "database/object_rows.hpp"
#include "database/record_id.hpp"

namespace kelvoran::testing {
namespace {

// Throws instead of using an ASSERT macro, which could not be used in the methods here that return
// a value. The text names the step that failed.
void must(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(what);
}

}  // namespace

// store_ and project_id_ are built from archive_, so archive_ has to stay declared before them in
// the class: members are initialised in order of declaration.
CustodyArchive::CustodyArchive()
    : store_(archive_.paths().objects, archive_.paths().objects + "/.tmp"),
      project_id_(archive_.add_project("Atlas", archive_.folder() + "/atlas")) {
  std::filesystem::create_directories(store_.staging());
}

std::string CustodyArchive::put_file(const std::string& bytes) {
  const std::string hash = sha256_hex(bytes);
  const std::string path = *object_path(store_.root(), hash);
  // The path depends on the hash, so its parent folder may not exist yet.
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  write_file(path, bytes);
  return hash;
}

void CustodyArchive::record(const std::string& hash, int64_t size, bool stored) {
  auto lock = lock_database(db());
  must(upsert_object_row(lock, hash, size, stored, 1).has_value(), "could not record an object");
  // Sets the flag to 0 explicitly, whatever the upsert made of a row that was already there.
  if (!stored) must(lock.execute("UPDATE objects SET stored = 0 WHERE content_hash = '" + hash + "'").has_value(), "stored");
}

std::string CustodyArchive::put_recorded(const std::string& bytes) {
  const std::string hash = put_file(bytes);
  record(hash, static_cast<int64_t>(bytes.size()));
  return hash;
}

std::string CustodyArchive::new_file(const std::string& key) { return archive_.add_file(project_id_, key); }

std::string CustodyArchive::add_snapshot(const std::string& hash, bool stored, int64_t created_at, std::string file_id) {
  // The counter gives each unnamed snapshot a file of its own: shots/file-1.png, then
  // shots/file-2.png.
  if (file_id.empty()) file_id = new_file("shots/file-" + std::to_string(++files_) + ".png");
  {
    auto lock = lock_database(db());
    auto exists = lock.prepare("SELECT 1 FROM objects WHERE content_hash = ?1");
    must(exists && exists->bind_text(1, hash), "object lookup");
    // Only content without a row gets one, with size 0. A size recorded earlier, as by
    // put_recorded, is left alone.
    if (!*exists->step()) must(upsert_object_row(lock, hash, 0, true, 1).has_value(), "object row");
  }
  const std::string id = new_record_id("snp");
  auto lock = lock_database(db());
  auto stmt = lock.prepare(
      "INSERT INTO snapshots (id, file_id, content_hash, size, mime_type, extension, stored, captured_at, created_at) "
      "VALUES (?1, ?2, ?3, 0, NULL, 'png', ?4, ?5, ?5)");
  // The chain stops at the first failure, so the insert runs only with all its parameters bound.
  // ?5 serves as both captured_at and created_at.
  must(stmt && stmt->bind_text(1, id) && stmt->bind_text(2, file_id) && stmt->bind_text(3, hash) &&
           stmt->bind_int(4, stored ? 1 : 0) && stmt->bind_int(5, created_at) && stmt->execute(),
       "could not add a snapshot");
  return id;
}

// Unlike add_snapshot, adds no objects row, so a test that needs one records the content first.
std::string CustodyArchive::add_artifact(const std::string& hash, const std::string& custody, const std::string& name,
                                         int64_t analysed_at) {
  const std::string id = new_record_id("art");
  auto lock = lock_database(db());
  auto stmt = lock.prepare(
      "INSERT INTO artifacts (id, content_hash, display_name, source_path, byte_size, custody, format, extension, "
      "width, height, discovered_at, analysed_at, analysis_version, fingerprint, container, snapshot_id) "
      "VALUES (?1, ?2, ?3, NULL, 0, ?4, NULL, NULL, NULL, NULL, 1, ?5, 1, '', '{}', NULL)");
  must(stmt && stmt->bind_text(1, id) && stmt->bind_text(2, hash) && stmt->bind_text(3, name) &&
           stmt->bind_text(4, custody) && stmt->bind_int(5, analysed_at) && stmt->execute(),
       "could not add an artifact");
  return id;
}

std::string CustodyArchive::add_preservation(const std::string& label, const std::vector<std::string>& members,
                                             const std::string& source_kind, int64_t created_at, std::string id) {
  // A caller may choose the id; an empty one gets a fresh id.
  if (id.empty()) id = new_record_id("prs");
  auto lock = lock_database(db());
  auto set = lock.prepare(
      "INSERT INTO preservation_sets (id, label, source_kind, source_version, subject_hash, evidence, created_at) "
      "VALUES (?1, ?2, ?3, 1, NULL, '[]', ?4)");
  must(set && set->bind_text(1, id) && set->bind_text(2, label) && set->bind_text(3, source_kind) &&
           set->bind_int(4, created_at) && set->execute(),
       "could not add a preservation");
  // The set's row comes first because members refer to its id. Positions follow the vector's
  // order, and an empty vector leaves a set without members.
  for (size_t i = 0; i < members.size(); ++i) {
    auto member = lock.prepare(
        "INSERT INTO preservation_members (preservation_id, content_hash, available_at_creation, position) "
        "VALUES (?1, ?2, 1, ?3)");
    must(member && member->bind_text(1, id) && member->bind_text(2, members[i]) &&
             member->bind_int(3, static_cast<int64_t>(i)) && member->execute(),
         "could not add a member");
  }
  return id;
}

int64_t CustodyArchive::count(const std::string& sql) const {
  auto lock = lock_database(db());
  auto value = query_int(lock.connection(), sql);
  must(value.has_value(), "count");
  return *value;
}

void CustodyArchive::exec(const std::string& sql) const {
  auto lock = lock_database(db());
  must(lock.execute(sql).has_value(), "exec");
}

}  // namespace kelvoran::testing
