/*
 * Fills a started archive with rows and stored bytes, and turns the callback-driven media handler
 * into a plain blocking call. Adding a version or artifact first admits its bytes to the object
 * store under their SHA-256 hash, when they are to be kept, and then inserts rows that refer to
 * that hash. Failures are recorded as GoogleTest failures and do not stop the caller, so a test
 * may go on with an empty id or response. The free functions reduce responses and folders to
 * simple values that tests can compare.
 */
#include "media_archive.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <future>
#include <thread>

#include "database/record_access.hpp"
#include "database/record_id.hpp"
#include "store/object_store.hpp"

namespace kelvoran::testing {

MediaArchive::MediaArchive(const EngineSettings& settings) : archive_(settings) {}

// The project, file and snapshot rows are inserted in that order because each refers to the one
// before. The result is the snapshot's id, or an empty string if its insertion failed.
std::string MediaArchive::add_version(const std::string& bytes, std::optional<std::string> extension, bool stored) {
  // This number keeps source files, project names and root paths apart, and it orders the versions
  // in time: n = 0 is captured at 1000, n = 1 at 1001. add_artifact draws on the same counter.
  const int n = next_++;
  const std::string hash = sha256_hex(bytes);
  if (stored) {
    const std::string source = archive_.make_folder("sources") + "/version-" + std::to_string(n);
    write_file(source, bytes);
    auto admitted = store_file_object(*state()->store, SourceFile{source, bytes.size()}, hash);
    EXPECT_TRUE(admitted) << admitted.error().display();
  }
  const std::string project = new_record_id("prj");
  const std::string file = new_record_id("fil");
  auto db = lock_database(*state()->database);
  auto add_project = db.prepare("INSERT INTO projects (id, name, root_path, created_at, updated_at) VALUES (?1, ?2, ?3, 1, 1)");
  // The chain stops at the first failure, so a statement that did not prepare is never bound, and
  // one with a failed bind is never executed.
  EXPECT_TRUE(add_project && add_project->bind_text(1, project) && add_project->bind_text(2, "p" + std::to_string(n)) &&
              add_project->bind_text(3, "/nowhere/p" + std::to_string(n)) && add_project->execute());
  auto add_file = db.prepare(
      "INSERT INTO files (id, project_id, current_path, original_path, extension, created_at, last_seen_at, status) "
      "VALUES (?1, ?2, 'image', 'image', ?3, 1, 1, 'ACTIVE')");
  EXPECT_TRUE(add_file && add_file->bind_text(1, file) && add_file->bind_text(2, project) &&
              add_file->bind_optional_text(3, extension) && add_file->execute());
  NewSnapshot snapshot;
  snapshot.file_id = file;
  snapshot.content_hash = hash;
  snapshot.size = static_cast<int64_t>(bytes.size());
  // Without retained content stored_size stays unset, while size and content_hash still describe
  // the bytes.
  if (stored) snapshot.stored_size = snapshot.size;
  snapshot.extension = extension;
  snapshot.stored = stored;
  snapshot.captured_at = 1000 + n;
  snapshot.created_at = 1000 + n;
  auto inserted = insert_snapshot(db, snapshot);
  EXPECT_TRUE(inserted) << inserted.error().display();
  return inserted ? inserted->id : std::string();
}

std::string MediaArchive::add_artifact(const std::string& bytes, std::optional<std::string> extension, Custody custody) {
  const std::string hash = sha256_hex(bytes);
  // Only archived artifacts get an object in the store. For any other custody the row has a hash
  // with no bytes put behind it here.
  if (custody == Custody::ARCHIVED) {
    const std::string source = archive_.make_folder("sources") + "/artifact-" + std::to_string(next_++);
    write_file(source, bytes);
    EXPECT_TRUE(store_file_object(*state()->store, SourceFile{source, bytes.size()}, hash));
  }
  const std::string id = new_record_id("art");
  auto db = lock_database(*state()->database);
  auto insert = db.prepare(
      "INSERT INTO artifacts (id, content_hash, display_name, source_path, byte_size, custody, format, extension, "
      "width, height, discovered_at, analysed_at, analysis_version, fingerprint, container, snapshot_id) "
      "VALUES (?1, ?2, 'outside.png', '/elsewhere/outside.png', ?3, ?4, 'PNG', ?5, 8, 8, 5, 6, 1, '{}', '{}', NULL)");
  EXPECT_TRUE(insert && insert->bind_text(1, id) && insert->bind_text(2, hash) &&
              insert->bind_int(3, static_cast<int64_t>(bytes.size())) &&
              insert->bind_text(4, std::string(custody_text(custody))) && insert->bind_optional_text(5, extension) &&
              insert->execute());
  return id;
}

std::string MediaArchive::content_hash_of(const std::string& snapshot_id) const {
  auto db = lock_database(*state()->database);
  auto snapshot = load_snapshot(db, snapshot_id);
  // An unknown id gives an empty string and no test failure, so a caller has to check for it.
  return snapshot ? snapshot->content_hash : std::string();
}

MediaResponse MediaArchive::get(const std::string& uri) {
  // The callback shares ownership of the promise, so an answer that comes after the timeout below
  // still finds it alive. A second answer would make set_value throw, since a promise can be
  // fulfilled only once.
  auto promise = std::make_shared<std::promise<MediaResponse>>();
  auto future = promise->get_future();
  handle_media_request(state(), uri, [promise](MediaResponse r) { promise->set_value(std::move(r)); });
  if (future.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
    ADD_FAILURE() << "no answer to " << uri << " within 30 s";
    return {};
  }
  return future.get();
}

int MediaArchive::wait_for_log(const std::string& text, int count) const {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  int seen = 0;
  for (;;) {
    // Each round reads the files again from their beginning, so the count must restart or earlier
    // matches would be added twice.
    seen = 0;
    for (const auto& entry : std::filesystem::directory_iterator(state()->paths.logs)) {
      const std::string content = read_file(entry.path().string());
      // The search resumes one character after a match, so overlapping matches count: "aa" is
      // found twice in "aaa".
      for (auto at = content.find(text); at != std::string::npos; at = content.find(text, at + 1)) ++seen;
    }
    // The deadline is tested after a full count, so there is at least one look at the logs, and on
    // a timeout the caller gets the lower number to compare.
    if (seen >= count || std::chrono::steady_clock::now() > deadline) return seen;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

std::string body_of(const MediaResponse& response) {
  if (!response.file) return response.body;
  std::string bytes(response.file->size, '\0');
  std::size_t held = 0;
  while (held < bytes.size()) {
    // pread may return fewer bytes than asked, so each round continues at the offset reached: 6 of
    // 10 bytes are followed by a request for 4 at offset 6.
    const ssize_t n = ::pread(response.file->fd->get(), bytes.data() + held, bytes.size() - held, static_cast<off_t>(held));
    if (n <= 0) break;
    held += static_cast<std::size_t>(n);
  }
  // If the file ended early or a read failed, this cuts off the unread zero bytes, so the body
  // holds just what was read.
  bytes.resize(held);
  return bytes;
}

std::vector<std::string> files_below(const std::string& folder) {
  std::vector<std::string> files;
  if (!std::filesystem::exists(folder)) return files;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
    if (entry.is_regular_file()) files.push_back(std::filesystem::relative(entry.path(), folder).string());
  }
  // Directory iteration has no specified order; sorting lets tests compare the list with a fixed
  // one.
  std::sort(files.begin(), files.end());
  return files;
}

std::vector<std::string> header_lines(const MediaResponse& response) {
  std::vector<std::string> lines;
  for (const auto& [name, value] : response.headers) lines.push_back(name + ": " + value);
  return lines;
}

std::string header(const MediaResponse& response, const std::string& name) {
  // Names must match exactly, including case, and the first match wins. An absent header and one
  // with an empty value both give an empty string.
  for (const auto& [n, value] : response.headers) {
    if (n == name) return value;
  }
  return {};
}

}  // namespace kelvoran::testing
