// The two commands that write where a save dialog answered (a past version, a diagnostic
// report) given the archive's own files, links into the archive, relative names and NULs: each
// answer is refused before anything is written, and every file of the archive keeps its bytes.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "analysis/ingest/recorder.hpp"
#include "database/record_access.hpp"
#include "store/object_store.hpp"
#include "support/started_archive.hpp"

namespace kelvoran {
namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;
using testing::failure_object;
using testing::read_file;
using testing::StartedArchive;
using testing::write_file;

const std::string kCommands[] = {"export_snapshot", "export_diagnostics"};
constexpr const char* kInsideStorage = "invalid input: that place is inside KELVORAN's own storage; choose a different one";

// Every entry below a folder by relative path: the SHA-256 of a file's bytes, a link's target,
// or "folder".
std::map<std::string, std::string> fingerprint_tree(const std::string& folder) {
  std::map<std::string, std::string> entries;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    const std::string key = entry.path().lexically_relative(folder);
    if (entry.is_symlink()) {
      entries[key] = "link to " + fs::read_symlink(entry.path()).string();
    } else if (entry.is_directory()) {
      entries[key] = "folder";
    } else {
      entries[key] = sha256_hex(read_file(entry.path()));
    }
  }
  return entries;
}

// Runs the test from another working directory, so that a relative name written there shows.
class WorkingDirectory {
 public:
  explicit WorkingDirectory(const std::string& folder) : earlier_(fs::current_path()) { fs::current_path(folder); }
  ~WorkingDirectory() { fs::current_path(earlier_); }

 private:
  fs::path earlier_;
};

class ExportDestination : public ::testing::Test {
 public:
  ExportDestination() {
    root = archive.make_folder("project");
    outside = archive.make_folder("outside");
    project_id = archive.call_ok("create_project", {{"name", "P"}, {"rootPath", root}})["project"]["id"];
    root = archive.call_ok("get_project", {{"projectId", project_id}})["root_path"];
    archive.call_ok("stop_watching", {{"projectId", project_id}});
    write_file(root + "/a.txt", "the version");
    auto events = record_change(*archive.state()->recorder, WatchedProject{project_id, root}, "a.txt", false);
    EXPECT_TRUE(events) << events.error().display();
    auto lock = lock_database(*archive.state()->database);
    auto live = find_live_file_at_path(lock, project_id, "a.txt");
    if (!live || !*live) return;
    auto newest = latest_snapshot_of_file(lock, (*live)->id);
    if (newest && *newest) {
      version = (*newest)->id;
      content_hash = (*newest)->content_hash;
    }
  }

  // One of the two commands, its save dialog answered with `destination`.
  CommandReply export_with(const std::string& command, const std::string& destination) {
    archive.shell().queue_answer(destination);
    if (command == "export_snapshot") return archive.call(command, {{"snapshotId", version}});
    return archive.call(command);
  }

  StartedArchive archive;
  std::string root;
  std::string outside;
  std::string project_id;
  std::string version;
  std::string content_hash;
};

TEST_F(ExportDestination, TheArchiveItsLinksRelativeNamesAndNulsAreRefusedWithTheArchiveUntouched) {
  const std::string data_dir = archive.data_dir();
  auto object = object_path(archive.state()->paths.objects, content_hash);
  ASSERT_TRUE(object) << object.error().display();
  fs::create_directory_symlink(data_dir, outside + "/archive-link");
  fs::create_directory_symlink(data_dir + "/objects", outside + "/objects-link");
  for (const char* own : {"kelvoran.lock", "kelvoran.db", "kelvoran.db-wal", "kelvoran.db-shm"}) {
    ASSERT_TRUE(fs::is_regular_file(data_dir + "/" + own)) << own;
  }

  const struct {
    std::string destination;
    std::string message;
  } cases[] = {
      {data_dir + "/report.json", kInsideStorage},
      {data_dir + "/logs/new/report.json", kInsideStorage},
      {data_dir, kInsideStorage},
      {data_dir + "/kelvoran.lock", kInsideStorage},
      {data_dir + "/kelvoran.db", kInsideStorage},
      {data_dir + "/kelvoran.db-wal", kInsideStorage},
      {data_dir + "/kelvoran.db-shm", kInsideStorage},
      {*object, kInsideStorage},
      {data_dir + "/../" + fs::path(data_dir).filename().string() + "/kelvoran.db", kInsideStorage},
      {outside + "/archive-link", kInsideStorage},
      {outside + "/archive-link/kelvoran.db", kInsideStorage},
      {outside + "/archive-link/fresh/report.json", kInsideStorage},
      // ".." after a link leaves the link's target, not the folder holding the link.
      {outside + "/objects-link/../kelvoran.db", kInsideStorage},
      {outside + "/missing/../archive-link/kelvoran.lock", kInsideStorage},
      {"relative.json", "invalid input: relative.json is not a full path; choose where to save the file"},
      {"sub/relative.json", "invalid input: sub/relative.json is not a full path; choose where to save the file"},
      {outside + "/name\0tail"s, "invalid input: " + outside + "/name\0tail is not a file name"s},
      {data_dir + "/kelvoran.db\0.json"s, "invalid input: " + data_dir + "/kelvoran.db\0.json is not a file name"s},
  };
  const WorkingDirectory in_outside(outside);
  archive.flush_log();
  const auto before = fingerprint_tree(data_dir);
  for (const auto& c : cases) {
    for (const std::string& command : kCommands) {
      const CommandReply reply = export_with(command, c.destination);
      EXPECT_EQ(failure_object(reply)["code"], "INVALID") << command << " " << testing::describe_reply(reply);
      EXPECT_EQ(failure_object(reply)["message"], c.message) << command << " " << testing::describe_reply(reply);
    }
  }
  archive.flush_log();
  EXPECT_EQ(fingerprint_tree(data_dir), before);
  // Nothing beside the two links, where the relative names would have landed.
  EXPECT_EQ(fingerprint_tree(outside), (std::map<std::string, std::string>{
                                           {"archive-link", "link to " + data_dir},
                                           {"objects-link", "link to " + data_dir + "/objects"},
                                       }));
}

TEST_F(ExportDestination, PlacesOutsideTheArchiveAreWrittenWhereTheSystemFindsThem) {
  const std::string data_dir = archive.data_dir();
  fs::create_directory_symlink(data_dir + "/objects", outside + "/objects-link");
  const std::string beside = fs::path(data_dir).parent_path().string();
  const struct {
    std::string destination;
    std::string written;
  } cases[] = {
      {outside + "/saved/report.txt", outside + "/saved/report.txt"},
      // A name beside the archive folder that merely starts with its name.
      {data_dir + "-reports/report.txt", data_dir + "-reports/report.txt"},
      // Out of the objects folder twice: beside the archive folder, not inside `outside`.
      {outside + "/objects-link/../../report.txt", beside + "/report.txt"},
  };
  for (const auto& c : cases) {
    for (const std::string& command : kCommands) {
      const CommandReply reply = export_with(command, c.destination);
      ASSERT_EQ(reply.kind, ReplyKind::Success) << command << " " << testing::describe_reply(reply);
      const std::string text = read_file(c.written);
      EXPECT_EQ(Json::parse(reply.body)["bytes"], text.size()) << command;
      if (command == "export_snapshot") {
        EXPECT_EQ(text, "the version");
      } else {
        EXPECT_EQ(Json::parse(text)["product"], "KELVORAN");
      }
      ASSERT_TRUE(fs::remove(c.written));
    }
  }
}

}  // namespace
}  // namespace kelvoran
