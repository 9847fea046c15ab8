// The project and engine commands, called through the dispatcher on a real archive.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include <climits>
#include <cstdlib>
#include <filesystem>

#include "core/clock.hpp"
#include "database/database.hpp"
#include "ipc/commands/project_commands.hpp"
#include "ipc/state/setup.hpp"
#include "support/started_archive.hpp"

namespace kelvoran {
namespace {

using testing::describe_reply;
using testing::failure_object;
using testing::StartedArchive;

// Resolves links and dot segments the way the stored root_path is expected to be. Given a null
// buffer, realpath allocates the result, so it must be freed. For a path that cannot be resolved
// the input comes back unchanged, and freeing null does nothing.
std::string canonical(const std::string& path) {
  char* resolved = ::realpath(path.c_str(), nullptr);
  std::string out = resolved ? resolved : path;
  std::free(resolved);
  return out;
}

Json failure(const char* code, const std::string& message) { return {{"code", code}, {"message", message}}; }

// Runs one or more statements separated by semicolons, directly on the archive's database. A
// failed assertion leaves just this helper: the failure is recorded, but the calling test goes on.
// The lock ends with the function, so commands can follow at once.
void exec(StartedArchive& archive, const std::string& sql) {
  auto lock = lock_database(*archive.state()->database);
  auto done = lock.execute(sql);
  ASSERT_TRUE(done) << done.error().display() << "\n" << sql;
}

int64_t count(StartedArchive& archive, const std::string& sql) {
  auto lock = lock_database(*archive.state()->database);
  auto n = query_int(lock.connection(), sql);
  EXPECT_TRUE(n) << sql;
  return n ? *n : -1;
}

// Returns the whole reply, with the project under "project" and its watch state under "status". A
// watcher is running from then on, so tests that edit rows by hand stop it first.
Json create(StartedArchive& archive, const std::string& name, const std::string& root) {
  return archive.call_ok("create_project", {{"name", name}, {"rootPath", root}});
}

TEST(CreateProject, StoresTheTrimmedNameAndTheCanonicalFolder) {
  StartedArchive archive;
  const std::string folder = archive.make_folder("photos");
  // Taken before the call, so it is a lower bound for created_at.
  const int64_t before = unix_millis();
  // Both arguments need tidying: the name has spaces around it, and the path ends in "/./", which
  // the canonical form drops.
  const Json created = create(archive, "  Holiday photos  ", folder + "/./");
  ASSERT_TRUE(created.is_object());

  std::vector<std::string> keys;
  for (const auto& [k, v] : created.items()) keys.push_back(k);
  // Comparing the keys as a list checks their order as well as their presence.
  EXPECT_EQ(keys, (std::vector<std::string>{"project", "status"}));

  const Json& project = created["project"];
  keys.clear();
  for (const auto& [k, v] : project.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "name", "root_path", "created_at", "updated_at", "last_scan_at"}));
  EXPECT_EQ(project["name"], "Holiday photos");
  EXPECT_EQ(project["root_path"], canonical(folder));
  EXPECT_TRUE(project["id"].get<std::string>().starts_with("prj_"));
  // The prefix "prj_" takes 4 characters and leaves 32 for the rest of the id.
  EXPECT_EQ(project["id"].get<std::string>().size(), 36u);
  EXPECT_GE(project["created_at"].get<int64_t>(), before);
  EXPECT_EQ(project["created_at"], project["updated_at"]);
  EXPECT_TRUE(project["last_scan_at"].is_null());

  const Json& status = created["status"];
  EXPECT_EQ(status["project_id"], project["id"]);
  for (const char* key : {"project_id", "state", "since", "pending_paths", "message"}) {
    EXPECT_TRUE(status.contains(key)) << key;
  }

  // The same row is what get_project and list_projects read back. The watcher's first scan
  // stamps last_scan_at and updated_at, so it is stopped first and the row then holds still.
  archive.call_ok("stop_watching", {{"projectId", project["id"]}});
  const Json stored = archive.call_ok("get_project", {{"projectId", project["id"]}});
  // updated_at and last_scan_at are left out, because the first scan may have stamped them before
  // the watcher was stopped.
  for (const char* key : {"id", "name", "root_path", "created_at"}) EXPECT_EQ(stored[key], project[key]) << key;
  EXPECT_EQ(archive.call_ok("list_projects"), Json::array({stored}));
}

TEST(CreateProject, ChecksItsArgumentsInOrder) {
  StartedArchive archive;
  const std::string folder = archive.make_folder("ok");
  const std::string missing = archive.scratch("missing");
  testing::write_file(archive.scratch("file.png"), "not a folder");
  std::string wide;
  // 342 characters would fit a limit of 1024, but 342 times 3 is 1026 bytes. The case using this
  // shows that the limit counts bytes.
  for (int i = 0; i < 342; ++i) wide += "\xE2\x82\xAC";  // 342 euro signs of three bytes each

  struct Case {
    std::string name;
    std::string root;
    Json expected;
  };
  // Several cases break two rules at once, and the message shows which check comes first. An
  // overlong name with a missing folder reports the name, so lengths are checked before the disk.
  // A blank name with a missing folder reports the folder, so the empty name is checked last. The
  // final case is blank too: its three bytes E3 80 80 are the ideographic space, which is trimmed
  // like a tab.
  const Case cases[] = {
      {std::string(1025, 'n'), missing,
       failure("INVALID", "invalid input: name is too long: 1025 bytes, and the limit is 1024")},
      {wide, folder, failure("INVALID", "invalid input: name is too long: 1026 bytes, and the limit is 1024")},
      {"x", std::string(32769, '/'),
       failure("INVALID", "invalid input: root_path is too long: 32769 bytes, and the limit is 32768")},
      {"   ", missing, failure("IO", "i/o error on " + missing + ": No such file or directory (os error 2)")},
      {"x", archive.scratch("file.png"),
       failure("INVALID", "invalid input: " + archive.scratch("file.png") + " is not a folder")},
      {"   ", folder, failure("INVALID", "invalid input: project name cannot be empty")},
      {"\t\xE3\x80\x80\n", folder, failure("INVALID", "invalid input: project name cannot be empty")},
  };
  for (const auto& c : cases) {
    const CommandReply reply = archive.call("create_project", {{"name", c.name}, {"rootPath", c.root}});
    EXPECT_EQ(failure_object(reply), c.expected) << describe_reply(reply);
  }
  // Each refusal must come before anything is written.
  EXPECT_EQ(count(archive, "SELECT COUNT(*) FROM projects"), 0);

  // Exactly at the limits passes the length checks.
  EXPECT_EQ(archive.call("create_project", {{"name", std::string(1024, 'n')}, {"rootPath", folder}}).kind,
            ReplyKind::Success);
}

TEST(CreateProject, RefusesTheArchiveItsInsideAndWhatContainsIt) {
  StartedArchive archive;
  const std::string own = "invalid input: that folder is KELVORAN's own storage; choose a different one";
  const std::string contains =
      "invalid input: that folder contains KELVORAN's own archive, so KELVORAN would record its own writes; choose "
      "a folder that does not contain it";
  const std::string parent = std::filesystem::path(archive.data_dir()).parent_path();
  // The sibling's path begins with the same text as the archive's but lies outside it. It must be
  // accepted, so comparing paths as plain strings would not do: whole path components have to
  // match.
  const std::string sibling = archive.data_dir() + "-sibling";
  std::filesystem::create_directories(sibling);
  // The scratch folder must exist before a link can be made in it.
  std::filesystem::create_directories(archive.scratch(""));
  ASSERT_EQ(::symlink(archive.state()->paths.objects.c_str(), archive.scratch("objects-link").c_str()), 0)
      << "scratch folder";

  struct Case {
    std::string root;
    std::string message;  // empty: accepted
  };
  // The second, third and fourth paths all lead into the archive: one directly, one through "..",
  // one through a link. They are caught because the path is resolved before it is compared. The
  // parent gets the other message, since it surrounds the archive instead of lying in it.
  const Case cases[] = {
      {archive.data_dir(), own},
      {archive.state()->paths.objects, own},
      {archive.data_dir() + "/logs/../thumbnails", own},
      {archive.scratch("objects-link"), own},
      {parent, contains},
      {sibling, ""},
  };
  for (const auto& c : cases) {
    const CommandReply reply = archive.call("create_project", {{"name", "p"}, {"rootPath", c.root}});
    if (c.message.empty()) {
      EXPECT_EQ(reply.kind, ReplyKind::Success) << c.root << ": " << describe_reply(reply);
    } else {
      EXPECT_EQ(failure_object(reply), failure("INVALID", c.message)) << c.root;
    }
  }
}

TEST(CreateProject, OneProjectPerFolderEvenThroughALink) {
  StartedArchive archive;
  const std::string folder = archive.make_folder("art");
  ASSERT_EQ(::symlink(folder.c_str(), archive.scratch("art-link").c_str()), 0);
  create(archive, "Artwork", folder);
  // The message gives the resolved folder and the name of the project already there, whichever
  // spelling was asked for and whatever the new name is.
  const std::string expected =
      "conflict: '" + canonical(folder) + "' is already watched by the project \"Artwork\"";
  // The plain path, a link to it and a trailing slash all resolve to one folder, so all three must
  // collide.
  for (const std::string& root : {folder, archive.scratch("art-link"), folder + "/"}) {
    EXPECT_EQ(failure_object(archive.call("create_project", {{"name", "Again"}, {"rootPath", root}})),
              failure("CONFLICT", expected))
        << root;
  }
  EXPECT_EQ(count(archive, "SELECT COUNT(*) FROM projects"), 1);
}

TEST(CreateProject, AFolderWhosePathIsNotUtf8IsRefused) {
  // The byte FF cannot occur in UTF-8, while Linux file names may hold it.
  StartedArchive archive;
  // Arguments are JSON text, so such a folder is reached through a link with a plain name.
  const std::string folder = archive.make_folder("bad\xFFname");
  ASSERT_EQ(::symlink(folder.c_str(), archive.scratch("plain-link").c_str()), 0);
  const Json failure =
      failure_object(archive.call("create_project", {{"name", "p"}, {"rootPath", archive.scratch("plain-link")}}));
  EXPECT_EQ(failure["code"], "INVALID");
  const std::string message = failure["message"];
  EXPECT_TRUE(message.starts_with("invalid input: the path of ")) << message;
  // EF BF BD is the replacement character U+FFFD. The message has to be valid text itself, so it
  // stands in for the bad byte.
  EXPECT_NE(message.find("/bad\xEF\xBF\xBDname is not valid UTF-8 text"), std::string::npos) << message;
  EXPECT_EQ(count(archive, "SELECT COUNT(*) FROM projects"), 0);
  // The refusal must also leave no watcher behind, not just no row.
  EXPECT_EQ(archive.call_ok("list_watch_statuses"), Json::array());
}

TEST(ListProjects, NewestFirst) {
  StartedArchive archive;
  EXPECT_EQ(archive.call_ok("list_projects"), Json::array());
  for (const char* name : {"a", "b", "c"}) create(archive, name, archive.make_folder(name));
  // Spread the creation instants so the order is certain.
  exec(archive, "UPDATE projects SET created_at = 1000 WHERE name = 'a'");
  exec(archive, "UPDATE projects SET created_at = 3000 WHERE name = 'b'");
  exec(archive, "UPDATE projects SET created_at = 2000 WHERE name = 'c'");
  const Json list = archive.call_ok("list_projects");
  ASSERT_EQ(list.size(), 3u);
  // The expected order b, c, a is neither the order of creation nor its reverse, so sorting by
  // insertion or by name would fail here.
  EXPECT_EQ(list[0]["name"], "b");
  EXPECT_EQ(list[1]["name"], "c");
  EXPECT_EQ(list[2]["name"], "a");
}

TEST(GetProject, UnknownAndOverlongIds) {
  StartedArchive archive;
  // An id that fits the limit but has no row is NOT_FOUND. One byte over the limit is INVALID
  // instead, so the length is checked before the lookup.
  EXPECT_EQ(failure_object(archive.call("get_project", {{"projectId", "prj_nothing"}})),
            failure("NOT_FOUND", "project prj_nothing not found"));
  EXPECT_EQ(failure_object(archive.call("get_project", {{"projectId", std::string(129, 'x')}})),
            failure("INVALID", "invalid input: project_id is too long: 129 bytes, and the limit is 128"));
}

TEST(RenameProject, TrimsStoresAndReportsTheRow) {
  StartedArchive archive;
  const Json project = create(archive, "Old", archive.make_folder("r"))["project"];
  archive.call_ok("stop_watching", {{"projectId", project["id"]}});  // its scan would touch the row
  // Setting updated_at to 5 makes the later check certain: a rename within the same millisecond as
  // the creation would otherwise leave the stamp equal.
  exec(archive, "UPDATE projects SET updated_at = 5 WHERE id = '" + project["id"].get<std::string>() + "'");
  const Json renamed = archive.call_ok("rename_project", {{"projectId", project["id"]}, {"name", "  New name \n"}});
  EXPECT_EQ(renamed["name"], "New name");
  EXPECT_EQ(renamed["id"], project["id"]);
  EXPECT_EQ(renamed["created_at"], project["created_at"]);
  EXPECT_GT(renamed["updated_at"].get<int64_t>(), 5);
  // The reply must match what is stored, so the rename returns the row as it stands after the
  // update.
  EXPECT_EQ(archive.call_ok("get_project", {{"projectId", project["id"]}}), renamed);
}

TEST(RenameProject, Refusals) {
  StartedArchive archive;
  struct Case {
    Json args;
    Json expected;
  };
  // The order of checks shows again: a blank name is refused before the project is looked up, and
  // when both id and name are too long the id is reported.
  const Case cases[] = {
      {{{"projectId", "prj_none"}, {"name", "x"}}, failure("NOT_FOUND", "project prj_none not found")},
      {{{"projectId", "prj_none"}, {"name", "  "}}, failure("INVALID", "invalid input: project name cannot be empty")},
      {{{"projectId", std::string(129, 'p')}, {"name", std::string(2000, 'n')}},
       failure("INVALID", "invalid input: project_id is too long: 129 bytes, and the limit is 128")},
      {{{"projectId", "prj_none"}, {"name", std::string(1025, 'n')}},
       failure("INVALID", "invalid input: name is too long: 1025 bytes, and the limit is 1024")},
  };
  for (const auto& c : cases) EXPECT_EQ(failure_object(archive.call("rename_project", c.args)), c.expected) << c.args;
  // A missing key is found while the arguments are read, so the reply is plain text that names
  // both the key and the command.
  const CommandReply no_name = archive.call("rename_project", {{"projectId", "prj_none"}});
  EXPECT_EQ(no_name.kind, ReplyKind::PlainText);
  EXPECT_EQ(no_name.body,
            "invalid args `name` for command `rename_project`: command rename_project missing required key name");
}

// A project with two files, three snapshots and events; returns its id.
std::string populated_project(StartedArchive& archive, const std::string& folder_name) {
  // The folder name serves as the project name too, so two calls in one test need different names.
  const Json project = create(archive, folder_name, archive.make_folder(folder_name))["project"];
  const std::string id = project["id"];
  // Rows are written by hand below; a running watcher's scan would reconcile them with the folder.
  archive.call_ok("stop_watching", {{"projectId", id}});
  const std::string p = "'" + id + "'";
  // Eight characters taken after "prj_" become part of each file and snapshot id, so the rows of
  // two projects in one archive do not clash.
  const std::string f = id.substr(4, 8);
  // The object rows are shared between projects, so a second call must ignore those already
  // present. Files come before the snapshots that refer to them. Two snapshots point at h_same,
  // which is stored; the third belongs to the deleted file and points at h_lost, which is not.
  exec(archive,
       "INSERT OR IGNORE INTO objects (content_hash, size, ref_count, stored, created_at) VALUES "
       "('h_same', 10, 2, 1, 1), ('h_lost', 5, 1, 0, 1);"
       "INSERT INTO files (id, project_id, current_path, original_path, extension, created_at, last_seen_at, status) "
       "VALUES ('fil_a" + f + "', " + p + ", 'a.png', 'a.png', 'png', 1, 1, 'ACTIVE'),"
       "('fil_b" + f + "', " + p + ", 'b.png', 'b.png', 'png', 1, 1, 'ACTIVE'),"
       "('fil_c" + f + "', " + p + ", 'c.png', 'c.png', 'png', 1, 1, 'DELETED');"
       "INSERT INTO snapshots (id, file_id, content_hash, size, stored, captured_at, created_at) VALUES "
       "('snp_1" + f + "', 'fil_a" + f + "', 'h_same', 10, 1, 1, 1),"
       "('snp_2" + f + "', 'fil_b" + f + "', 'h_same', 10, 1, 2, 2),"
       "('snp_3" + f + "', 'fil_c" + f + "', 'h_lost', 5, 0, 3, 3);");
  return id;
}

TEST(ProjectStats, CountsFilesVersionsContentAndEvents) {
  StartedArchive archive;
  const std::string id = populated_project(archive, "stats");
  Json stats = archive.call_ok("get_project_stats", {{"projectId", id}});
  // Tracked files include the deleted one: 2 active plus 1 deleted make 3. Logical bytes add up
  // every snapshot, 10 + 10 + 5 = 25. Physical bytes count each stored object once, so h_same
  // gives 10 and h_lost gives nothing, which also makes unique_objects 1. Without events, the
  // first and last instants are null and not 0.
  const Json expected_no_events = {{"project_id", id},     {"tracked_files", 3},   {"active_files", 2},
                                   {"deleted_files", 1},   {"snapshot_count", 3},  {"event_count", 0},
                                   {"unique_objects", 1},  {"logical_bytes", 25},  {"physical_bytes", 10},
                                   {"first_event_at", nullptr}, {"last_event_at", nullptr}};
  EXPECT_EQ(stats, expected_no_events);
  EXPECT_EQ(dump_json(stats), dump_json(expected_no_events)) << "key order";

  const std::string f = id.substr(4, 8);
  // The timestamps are out of order and one is negative, so first and last must come from the
  // smallest and largest values, not from the order of insertion. The third event has no file or
  // snapshot and still counts.
  exec(archive, "INSERT INTO events (id, project_id, file_id, event_type, timestamp, snapshot_id) VALUES "
                "('evt_1" + f + "', '" + id + "', 'fil_a" + f + "', 'CREATE', 700, 'snp_1" + f + "'),"
                "('evt_2" + f + "', '" + id + "', 'fil_b" + f + "', 'MODIFY', -50, 'snp_2" + f + "'),"
                "('evt_3" + f + "', '" + id + "', NULL, 'DELETE', 900, NULL)");
  stats = archive.call_ok("get_project_stats", {{"projectId", id}});
  EXPECT_EQ(stats["event_count"], 3);
  EXPECT_EQ(stats["first_event_at"], -50);
  EXPECT_EQ(stats["last_event_at"], 900);

  // An id without a project is not an error here: the reply has zero counts and null instants,
  // unlike get_project, which answers NOT_FOUND.
  const Json unknown = archive.call_ok("get_project_stats", {{"projectId", "prj_unknown"}});
  EXPECT_EQ(unknown["tracked_files"], 0);
  EXPECT_EQ(unknown["physical_bytes"], 0);
  EXPECT_TRUE(unknown["first_event_at"].is_null());
}

// The figures counted ahead from start-up answer the page's first request only while nothing
// they counted changed: a version and an event recorded after the count are in the reply.
TEST(ProjectStats, CountedAheadAndChangedSinceAreCountedAfresh) {
  StartedArchive archive;
  const std::string id = populated_project(archive, "ahead");
  const auto& ahead = archive.state()->stats_ahead;
  // The pointer is followed on the next line, so the test must stop here if it is empty.
  ASSERT_TRUE(ahead);
  ahead->start(id);
  while (ahead->counting()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  const std::string f = id.substr(4, 8);
  // The wait above lets the count finish first, so these rows are certain to come after it. They
  // are written straight to the database, so no command has announced the change.
  exec(archive, "INSERT INTO snapshots (id, file_id, content_hash, size, stored, captured_at, created_at) VALUES "
                "('snp_9" + f + "', 'fil_a" + f + "', 'h_same', 10, 1, 800, 800);"
                "INSERT INTO events (id, project_id, file_id, event_type, timestamp, snapshot_id) VALUES "
                "('evt_9" + f + "', '" + id + "', 'fil_a" + f + "', 'MODIFY', 800, 'snp_9" + f + "')");
  const Json stats = archive.call_ok("get_project_stats", {{"projectId", id}});
  // Three snapshots from the setup plus this one make 4. A reply of 3 would mean the outdated
  // count was served.
  EXPECT_EQ(stats["snapshot_count"], 4);
  EXPECT_EQ(stats["event_count"], 1);
  EXPECT_EQ(stats["last_event_at"], 800);
  EXPECT_FALSE(ahead->holds(id)) << "the count ahead was used up by the first request";
}

TEST(DeleteProject, RemovesTheProjectAndWhatWasRecordedInItOnly) {
  StartedArchive archive;
  const std::string doomed = populated_project(archive, "doomed");
  // Both projects have snapshots on the same object rows, so deleting one puts the other's content
  // to the test.
  const std::string kept = populated_project(archive, "kept");
  const std::string f = doomed.substr(4, 8);
  // The event and the artifact both refer to a snapshot that is about to go. They should end
  // differently: the event is deleted with the project, while the artifact stays and loses its
  // link.
  exec(archive,
       "INSERT INTO events (id, project_id, file_id, event_type, timestamp, snapshot_id) VALUES "
       "('evt_d" + f + "', '" + doomed + "', 'fil_a" + f + "', 'CREATE', 1, 'snp_1" + f + "');"
       "INSERT INTO artifacts (id, content_hash, display_name, byte_size, custody, discovered_at, analysed_at, "
       "analysis_version, fingerprint, container, snapshot_id) VALUES "
       "('art_1', 'h_same', 'a.png', 10, 'ANALYSED', 1, 1, 1, '', '', 'snp_1" + f + "')");

  EXPECT_EQ(archive.call_ok("delete_project", {{"projectId", doomed}}), Json(nullptr));
  EXPECT_EQ(failure_object(archive.call("get_project", {{"projectId", doomed}})),
            failure("NOT_FOUND", "project " + doomed + " not found"));
  EXPECT_EQ(count(archive, "SELECT COUNT(*) FROM files WHERE project_id = '" + doomed + "'"), 0);
  EXPECT_EQ(count(archive, "SELECT COUNT(*) FROM events WHERE project_id = '" + doomed + "'"), 0);
  // Each project brought 3 files and 3 snapshots, so 3 of the 6 must be left of each.
  EXPECT_EQ(count(archive, "SELECT COUNT(*) FROM snapshots"), 3) << "the kept project's snapshots stay";
  EXPECT_EQ(count(archive, "SELECT COUNT(*) FROM files"), 3);
  EXPECT_EQ(count(archive, "SELECT COUNT(*) FROM objects"), 2) << "objects rows stay";
  // The kept project still has two snapshots of h_same, which agrees with a count of 2.
  EXPECT_EQ(count(archive, "SELECT ref_count FROM objects WHERE content_hash = 'h_same'"), 2);
  EXPECT_EQ(count(archive, "SELECT COUNT(*) FROM artifacts WHERE snapshot_id IS NULL"), 1);
  // In SQLite this setting belongs to the connection, so it is read on the archive's own one.
  // Enforcement must be on after a successful delete and, further down, after a refused one.
  EXPECT_EQ(count(archive, "PRAGMA foreign_keys"), 1);
  EXPECT_TRUE(std::filesystem::exists(archive.scratch("doomed"))) << "the watched folder is never touched";

  const Json list = archive.call_ok("list_projects");
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0]["id"], kept);

  EXPECT_EQ(failure_object(archive.call("delete_project", {{"projectId", doomed}})),
            failure("NOT_FOUND", "project " + doomed + " not found"));
  EXPECT_EQ(count(archive, "PRAGMA foreign_keys"), 1);
}

TEST(ProjectWatching, ANewProjectIsWatchedAndADeletedOneStopsFirst) {
  StartedArchive archive;
  const Json created = create(archive, "Watched", archive.make_folder("watched"));
  const std::string id = created["project"]["id"];
  const Json& status = created["status"];
  EXPECT_EQ(status["project_id"], id);
  // The exact state depends on how far the watcher has come, so the test asks just that it is not
  // IDLE.
  EXPECT_NE(status["state"], "IDLE") << "the watcher runs from the reply on";
  Json statuses = archive.call_ok("list_watch_statuses");
  ASSERT_EQ(statuses.size(), 1u);
  EXPECT_EQ(statuses[0]["project_id"], id);

  EXPECT_EQ(archive.call_ok("delete_project", {{"projectId", id}}), Json(nullptr));
  EXPECT_EQ(archive.call_ok("list_watch_statuses"), Json::array());
  // The last status the page hears of the project is IDLE, sent when its watcher stopped.
  Json last;
  // Goes through the events in the order they were recorded and keeps the latest status of this
  // project. Events of other names or other projects are passed over.
  for (const auto& event : archive.shell().events()) {
    if (event.name != "kelvoran://watch-status") continue;
    const Json payload = Json::parse(event.payload);
    if (payload["project_id"] == id) last = payload;
  }
  EXPECT_EQ(last["state"], "IDLE");

  // An unknown project is asked to stop too, and answers NOT_FOUND afterwards.
  const size_t events_before = archive.shell().events().size();
  EXPECT_EQ(failure_object(archive.call("delete_project", {{"projectId", "prj_never"}})),
            failure("NOT_FOUND", "project prj_never not found"));
  const auto events = archive.shell().events();
  // No watcher is left running at this point, so the count can be exact: the refused delete adds
  // one event, the stop sent for the unknown id. The size is asserted before the last event is
  // read.
  ASSERT_EQ(events.size(), events_before + 1);
  EXPECT_EQ(Json::parse(events.back().payload)["project_id"], "prj_never");
}

TEST(EngineInfo, DescribesTheRunningEngine) {
  StartedArchive archive;
  const Json info = archive.call_ok("get_engine_info");
  // The comparison is made on the written text, so key order and number form count as well as the
  // values. A change to any of these figures has to be made here too.
  const Json expected = {{"data_dir", archive.data_dir()},
                         {"media_base_url", "kelvoran://localhost"},
                         {"hash_algorithm", "sha256"},
                         {"stability_window_ms", 900},
                         {"delete_settle_ms", 700},
                         {"rename_correlation_ms", 3000},
                         {"max_object_bytes", 268435456},
                         {"schema_version", 7},
                         {"version", "0.2.0"},
                         {"portable", false}};
  EXPECT_EQ(dump_json(info), dump_json(expected));
}

TEST(SelectFolder, AnswersTheChosenPathOrNull) {
  StartedArchive archive;
  // The answers are queued up front and used in order, one for each call below.
  archive.shell().queue_answer(std::string("/home/user/Pictures"));
  archive.shell().queue_answer(std::nullopt);
  // An address that is not a local path cannot be watched, so it gives null, the same as choosing
  // nothing.
  archive.shell().queue_answer(std::string("sftp://host/share"));
  // A chosen path that is not UTF-8 is still returned, with U+FFFD in place of the bad byte,
  // because the reply must be valid text.
  archive.shell().queue_answer(std::string("/home/user/\xFF"));
  EXPECT_EQ(archive.call_ok("select_folder"), "/home/user/Pictures");
  EXPECT_EQ(archive.call_ok("select_folder"), Json(nullptr));
  EXPECT_EQ(archive.call_ok("select_folder"), Json(nullptr));
  EXPECT_EQ(archive.call_ok("select_folder"), "/home/user/\xEF\xBF\xBD");
  const auto titles = archive.shell().chooser_titles();
  // Each of the four calls must have opened a chooser, including those that answered null.
  ASSERT_EQ(titles.size(), 4u);
  for (const auto& t : titles) EXPECT_EQ(t, "Choose a folder for KELVORAN to remember");
}

}  // namespace
}  // namespace kelvoran
