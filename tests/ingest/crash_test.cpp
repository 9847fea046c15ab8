// Recording survives being killed at any point. The real engine (start-up, its watcher, the
// recorder behind it) runs in a child while this test changes files in the watched folder; the
// child is killed with SIGKILL at a random moment, anywhere from its own start-up to the middle
// of a burst of recordings. After every kill the archive is started again as the
// window starts it, and must hold:
//   - an intact database (integrity and foreign keys);
//   - an empty staging folder once start-up is done;
//   - an object store whose every file hashes to its own name;
//   - every version the engine reported as committed before the kill, and every version the
//     archive held after the previous kill;
//   - after a rescan, the latest content of every file on disk, and no live file that is gone.
//
// The suite runs a short series. The full series (at least 200 kills) is a longer command:
//   KELVORAN_CRASH_KILLS=200 build/tests/ingest/test_ingest --gtest_filter='CrashSafety.*'
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <thread>

#include "database/record_access.hpp"
#include "database/records.hpp"
#include "ipc/commands/dispatcher.hpp"
#include "ipc/state/setup.hpp"
#include "store/object_store.hpp"
#include "support/fake_shell.hpp"
#include "support/temp_dir.hpp"
#include "analysis/ingest/ignore_rules.hpp"

namespace kelvoran::testing {
namespace {

namespace fs = std::filesystem;

constexpr int kSuiteKills = 24;

int kills_to_run() {
  const char* asked = std::getenv("KELVORAN_CRASH_KILLS");
  if (!asked) return kSuiteKills;
  const int n = std::atoi(asked);
  return n > 0 ? n : kSuiteKills;
}

// The engine child: its process, and the lines it printed, read on a thread of their own.
class EngineChild {
 public:
  EngineChild(const std::string& data_dir, const std::string& project_id)
      : EngineChild({KELVORAN_CRASH_CHILD, data_dir, project_id}) {}

  // Any child program: its path, then its arguments.
  explicit EngineChild(const std::vector<std::string>& command) {
    int out[2], in[2];
    if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(in, O_CLOEXEC) != 0) return;
    std::vector<char*> argv;
    for (const std::string& word : command) argv.push_back(const_cast<char*>(word.c_str()));
    argv.push_back(nullptr);
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(out[1], STDOUT_FILENO);
      ::dup2(in[0], STDIN_FILENO);
      ::execv(argv[0], argv.data());
      ::_exit(127);
    }
    ::close(out[1]);
    ::close(in[0]);
    stdin_ = in[1];
    reader_ = std::thread([this, fd = out[0]] { read_lines(fd); });
  }

  ~EngineChild() {
    kill();
    if (reader_.joinable()) reader_.join();
    if (stdin_ >= 0) ::close(stdin_);
  }

  bool started() const { return pid_ > 0; }

  // Waits (bounded) for the ready line; false when the child ended or printed something else.
  bool wait_ready(std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return ready_ || ended_; }) && ready_;
  }

  // Waits (bounded) until a line has a number under `key` of at least `n`; false when the child
  // ended first or the time ran out.
  bool wait_for_count(const std::string& key, uint64_t n, std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    const auto reached = [&] {
      for (const Json& line : lines_) {
        if (line.is_object() && line.contains(key) && line[key].is_number_unsigned() && line[key].get<uint64_t>() >= n) {
          return true;
        }
      }
      return false;
    };
    return changed_.wait_for(lock, limit, [&] { return reached() || ended_; }) && reached();
  }

  // SIGKILL, then the reader drains what the child wrote before it died. Returns how it ended.
  int kill() {
    if (pid_ <= 0) return -1;
    ::kill(pid_, SIGKILL);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
    if (reader_.joinable()) reader_.join();
    return status;
  }

  std::vector<Json> lines() const {
    std::lock_guard lock(mutex_);
    return lines_;
  }

 private:
  void read_lines(int fd) {
    std::string buffer;
    char chunk[4096];
    for (;;) {
      const ssize_t n = ::read(fd, chunk, sizeof chunk);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      buffer.append(chunk, static_cast<size_t>(n));
      for (size_t end; (end = buffer.find('\n')) != std::string::npos;) {
        Json line = Json::parse(buffer.substr(0, end), nullptr, false);
        buffer.erase(0, end + 1);
        std::lock_guard lock(mutex_);
        if (line.is_object() && line.contains("ready")) ready_ = true;
        lines_.push_back(std::move(line));
        changed_.notify_all();
      }
    }
    ::close(fd);
    std::lock_guard lock(mutex_);
    ended_ = true;
    changed_.notify_all();
  }

  pid_t pid_ = -1;
  int stdin_ = -1;
  std::thread reader_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Json> lines_;
  bool ready_ = false;
  bool ended_ = false;
};

// Changes in the watched folder: new content of every size up to 2 MiB, written in place,
// deletions and renames, in one folder and one below it.
class FolderChanges {
 public:
  FolderChanges(std::string root, uint64_t seed) : root_(std::move(root)), random_(seed) {}

  void one() {
    const uint64_t pick = random_();
    const std::string path = root_ + "/" + key(pick >> 4);
    std::error_code ignored;
    switch (pick % 8) {
      case 0:
        fs::remove(path, ignored);
        break;
      case 1:
        fs::rename(path, root_ + "/" + key(pick >> 12), ignored);
        break;
      default: {
        const size_t size = (pick >> 20) % 6 == 0 ? 1 + (pick >> 28) % (2 << 20) : 1 + (pick >> 28) % 8192;
        std::string bytes(size, '\0');
        for (size_t i = 0; i < size; i += 64) bytes[i] = static_cast<char>(random_());
        fs::create_directories(root_ + "/sub", ignored);
        write_file(path, bytes);
        break;
      }
    }
  }

  uint64_t next() { return random_(); }

 private:
  std::string key(uint64_t n) const { return (n % 3 == 0 ? "sub/f" : "f") + std::to_string(n % 16) + ".png"; }

  const std::string root_;
  std::mt19937_64 random_;
};

// Keeps changing files now and then on a thread of its own, until stopped.
class BackgroundChanges {
 public:
  BackgroundChanges(std::string root, uint64_t seed) : changes_(std::move(root), seed) {
    thread_ = std::thread([this] {
      while (!stop_) {
        changes_.one();
        std::this_thread::sleep_for(std::chrono::milliseconds(5 + changes_.next() % 150));
      }
    });
  }
  ~BackgroundChanges() { stop(); }
  void stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }

 private:
  FolderChanges changes_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// Waits for a sign that the engine is in the middle of a write: a file appearing in the
// store's staging folder (an object being copied in), or the database's write-ahead log being
// written (a transaction on its way to its commit). Inotify on both, from the test's side.
class WriteSigns {
 public:
  enum class Sign { Staging, Transaction };

  explicit WriteSigns(const std::string& data_dir) : fd_(::inotify_init1(IN_CLOEXEC | IN_NONBLOCK)) {
    if (fd_ < 0) return;
    staging_ = ::inotify_add_watch(fd_, (data_dir + "/objects/.tmp").c_str(), IN_CREATE);
    archive_ = ::inotify_add_watch(fd_, data_dir.c_str(), IN_MODIFY);
  }
  ~WriteSigns() {
    if (fd_ >= 0) ::close(fd_);
  }

  // True once the `count`-th sign of that kind has been seen, false at the deadline.
  bool wait(Sign sign, int count, std::chrono::steady_clock::time_point deadline) {
    if (fd_ < 0) return false;
    int seen = 0;
    alignas(inotify_event) char buffer[8192];
    for (;;) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
      const ssize_t n = ::read(fd_, buffer, sizeof buffer);
      for (ssize_t at = 0; n > 0 && at < n;) {
        const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
        at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        const std::string name = event->len ? event->name : "";
        const bool staging = event->wd == staging_;
        const bool transaction = event->wd == archive_ && name == "kelvoran.db-wal";
        if ((sign == Sign::Staging && staging) || (sign == Sign::Transaction && transaction)) {
          if (++seen >= count) return true;
        }
      }
    }
  }

 private:
  int fd_;
  int staging_ = -1;
  int archive_ = -1;
};

// The archive started in this process as the window starts it, and a way to call its commands.
struct Restarted {
  std::shared_ptr<FakeShell> shell = std::make_shared<FakeShell>();
  RunningArchive running;

  explicit Restarted(const std::string& data_dir) {
    auto started = setup_archive(shell, data_dir);
    if (!started) throw std::runtime_error("start-up failed after a kill: " + started.error().text);
    running = std::move(*started);
  }
  ~Restarted() {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (running.state.use_count() > 1 && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }

  const AppState& state() const { return *running.state; }

  Json call_ok(const std::string& name, const Json& args) {
    auto promise = std::make_shared<std::promise<CommandReply>>();
    auto future = promise->get_future();
    CommandCall call{name, dump_json(args), false, [promise](CommandReply r) { promise->set_value(std::move(r)); }};
    if (!dispatch_command(running.state, std::move(call))) throw std::runtime_error("no command " + name);
    if (future.wait_for(std::chrono::seconds(60)) != std::future_status::ready) throw std::runtime_error(name + " hung");
    const CommandReply reply = future.get();
    if (reply.kind != ReplyKind::Success) throw std::runtime_error(name + " failed: " + reply.body);
    return Json::parse(reply.body);
  }

  std::vector<std::vector<std::string>> rows(const std::string& sql) const {
    auto lock = lock_database(*state().database);
    auto stmt = lock.prepare(sql);
    if (!stmt) throw std::runtime_error(stmt.error().display());
    std::vector<std::vector<std::string>> out;
    for (;;) {
      auto row = stmt->step();
      if (!row) throw std::runtime_error(row.error().display());
      if (!*row) break;
      std::vector<std::string> columns;
      for (int i = 0; i < sqlite3_column_count(stmt->raw()); ++i) columns.push_back(stmt->column_text(i));
      out.push_back(std::move(columns));
    }
    return out;
  }
};

size_t regular_files_in(const std::string& folder) {
  size_t n = 0;
  std::error_code ignored;
  for (const auto& e : fs::directory_iterator(folder, ignored)) n += e.is_regular_file() ? 1 : 0;
  return n;
}

// Every object file hashes to its name; names already proved are not read again (objects are
// written whole under their final name, never changed afterwards).
// `exempt` is content the test damages on purpose.
void expect_objects_match_their_names(const std::string& objects, std::set<std::string>& proved,
                                      const std::string& exempt = "") {
  for (const auto& prefix : fs::directory_iterator(objects)) {
    const std::string head = prefix.path().filename().string();
    if (head.starts_with(".")) continue;
    ASSERT_TRUE(prefix.is_directory()) << "a stray entry in the store: " << head;
    for (const auto& entry : fs::directory_iterator(prefix.path())) {
      const std::string name = head + entry.path().filename().string();
      if (proved.contains(name) || name == exempt) continue;
      ASSERT_TRUE(entry.is_regular_file()) << name;
      EXPECT_EQ(sha256_hex(read_file(entry.path().string())), name) << "object file " << entry.path();
      proved.insert(name);
    }
  }
}

// What the rescan must leave: every file on disk live with its current content as its newest
// version, and nothing live that is not on disk.
void expect_history_matches_disk(Restarted& archive, const std::string& project_id, const std::string& root) {
  const Json summary = archive.call_ok("rescan_project", {{"projectId", project_id}});
  EXPECT_EQ(summary["skipped"], 0) << summary;
  std::set<std::string> on_disk;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    const std::string key = fs::relative(entry.path(), root).string();
    if (!entry.is_regular_file() || is_ignored(key)) continue;
    on_disk.insert(key);
    auto lock = lock_database(*archive.state().database);
    auto live = find_live_file_at_path(lock, project_id, key);
    ASSERT_TRUE(live && *live) << key << " is not tracked";
    auto newest = latest_snapshot_of_file(lock, (*live)->id);
    ASSERT_TRUE(newest && *newest) << key << " has no version";
    EXPECT_EQ((*newest)->content_hash, sha256_hex(read_file(entry.path().string()))) << key;
  }
  auto lock = lock_database(*archive.state().database);
  auto tracked = list_project_files(lock, project_id, FileStatus::ACTIVE);
  ASSERT_TRUE(tracked);
  std::set<std::string> live_keys;
  for (const auto& f : *tracked) live_keys.insert(f.current_path);
  EXPECT_EQ(live_keys, on_disk);
}

TEST(CrashSafety, TheRealEngineSurvivesKillsAnywhereOnItsWritePath) {
  TempDir temp;
  const std::string data_dir = temp.sub("archive");
  const std::string root = temp.sub("project");
  fs::create_directories(root + "/sub");
  for (int i = 0; i < 16; i += 2) write_file(root + "/f" + std::to_string(i) + ".png", "seed " + std::to_string(i));
  std::string project_id;
  {
    Restarted archive(data_dir);
    project_id = archive.call_ok("create_project", {{"name", "P"}, {"rootPath", root}})["project"]["id"];
  }

  const int kills = kills_to_run();
  std::mt19937_64 random(20261226);
  std::set<std::string> proved_objects;
  std::set<std::string> committed_events;   // reported by the engine before some kill
  std::set<std::string> committed_versions;
  std::set<std::string> versions_held;      // in the archive after the previous kill
  int survived = 0;
  int write_path_kills = 0;  // kills that followed a sign of a write in progress
  size_t reported = 0;

  for (int round = 0; round < kills; ++round) {
    SCOPED_TRACE("kill " + std::to_string(round + 1));
    {
      EngineChild child(data_dir, project_id);
      ASSERT_TRUE(child.started());
      // Where the kill lands: during the engine's own start-up and first scan; right as an
      // object is being copied into the store, or as a transaction is being written, after a
      // burst of changes has settled (the stability window is 0.9 s); or at any moment while
      // files keep changing.
      const uint64_t kind = random() % 8;
      std::optional<BackgroundChanges> background;
      if (kind == 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(random() % 120));
      } else {
        ASSERT_TRUE(child.wait_ready(std::chrono::seconds(30))) << "the engine did not start";
        if (kind <= 5) {
          WriteSigns signs(data_dir);
          FolderChanges burst(root, random());
          for (uint64_t n = 1 + random() % 12; n > 0; --n) burst.one();
          if (kind % 2 == 0) background.emplace(root, random());
          const auto sign = kind <= 3 ? WriteSigns::Sign::Staging : WriteSigns::Sign::Transaction;
          const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(3000);
          if (signs.wait(sign, 1 + static_cast<int>(random() % 4), deadline)) {
            std::this_thread::sleep_for(std::chrono::microseconds(random() % (sign == WriteSigns::Sign::Staging ? 400 : 3000)));
            ++write_path_kills;
          }
        } else {
          background.emplace(root, random());
          std::this_thread::sleep_for(std::chrono::milliseconds(random() % 2500));
        }
      }
      const int status = child.kill();
      if (background) background->stop();
      ASSERT_TRUE(WIFSIGNALED(status)) << "the engine ended by itself with status " << status;
      for (const Json& line : child.lines()) {
        ASSERT_FALSE(line.contains("message")) << line;
        if (!line.contains("event")) continue;
        committed_events.insert(line["event"].get<std::string>());
        if (line["snapshot"].is_string()) committed_versions.insert(line["snapshot"].get<std::string>());
        ++reported;
      }
    }

    Restarted archive(data_dir);
    EXPECT_TRUE(archive.shell->messages().empty());
    EXPECT_EQ(archive.rows("PRAGMA integrity_check"), (std::vector<std::vector<std::string>>{{"ok"}}));
    EXPECT_TRUE(archive.rows("PRAGMA foreign_key_check").empty());
    EXPECT_EQ(regular_files_in(data_dir + "/objects/.tmp"), 0u) << "start-up left staging files";
    expect_objects_match_their_names(data_dir + "/objects", proved_objects);

    std::set<std::string> events, versions;
    for (const auto& row : archive.rows("SELECT id FROM events")) events.insert(row[0]);
    for (const auto& row : archive.rows("SELECT id FROM snapshots")) versions.insert(row[0]);
    for (const auto& id : committed_events) EXPECT_TRUE(events.contains(id)) << "committed event lost: " << id;
    for (const auto& id : committed_versions) EXPECT_TRUE(versions.contains(id)) << "committed version lost: " << id;
    for (const auto& id : versions_held) EXPECT_TRUE(versions.contains(id)) << "version lost: " << id;
    // Stored versions have their bytes.
    for (const auto& row : archive.rows("SELECT DISTINCT content_hash FROM snapshots WHERE stored = 1")) {
      EXPECT_TRUE(object_file_present(archive.state().store->root(), row[0])) << "missing object " << row[0];
    }

    expect_history_matches_disk(archive, project_id, root);
    versions.clear();
    for (const auto& row : archive.rows("SELECT id FROM snapshots")) versions.insert(row[0]);
    versions_held = std::move(versions);
    if (::testing::Test::HasFailure()) break;
    ++survived;
  }
  std::printf("survived %d of %d kills (%d in the middle of a write, %zu committed events reported, %zu objects proved)\n",
              survived, kills, write_path_kills, reported, proved_objects.size());
  EXPECT_EQ(survived, kills);
  EXPECT_GT(reported, 0u) << "no kill came after a recording";
}

// Maintenance survives being killed at any point too. The real engine runs one maintenance
// writer over and over in a child (collections of unheld objects, retention over old versions,
// repairs of an object it damages again each time, preservations while collections run beside
// them); the child is killed at a random moment of the writer's work, the archive is started
// again as the window starts it, and must hold:
//   - an intact database (integrity and foreign keys) and an empty staging folder;
//   - every object file hashing to its name, and every stored version and every other holder
//     with its file, the damaged object aside;
//   - verification of everything reporting nothing but the object the test damages;
//   - every preservation whole: all the members it was asked for, or no set at all;
//   - every repair that became visible with its maintenance-log row.
constexpr int kMaintenanceSuiteKills = 20;

int maintenance_kills_to_run() {
  const char* asked = std::getenv("KELVORAN_CRASH_KILLS");
  const int n = asked ? std::atoi(asked) : 0;
  return n > 0 ? n : kMaintenanceSuiteKills;
}

struct MaintenanceWriter {
  const char* name;
  int spread_ms;  // how far after a command begins the kill may land
};

void PrintTo(const MaintenanceWriter& writer, std::ostream* out) { *out << writer.name; }

class MaintenanceKills : public ::testing::TestWithParam<MaintenanceWriter> {};

// The archive's holders of content, each with its object file (a preservation member that had no
// bytes when the set was made holds none).
void expect_holders_have_files(Restarted& archive, const std::string& exempt) {
  const std::string root = archive.state().store->root();
  for (const auto& row : archive.rows("SELECT content_hash FROM snapshots WHERE stored = 1 UNION "
                                      "SELECT content_hash FROM artifacts WHERE custody = 'ARCHIVED' UNION "
                                      "SELECT content_hash FROM preservation_members WHERE available_at_creation = 1")) {
    if (row[0] == exempt) continue;
    EXPECT_TRUE(object_file_present(root, row[0])) << "a holder of " << row[0] << " has no bytes";
  }
}

void expect_preservations_whole(Restarted& archive) {
  for (const auto& row : archive.rows("SELECT s.label, (SELECT COUNT(*) FROM preservation_members m "
                                      "WHERE m.preservation_id = s.id) FROM preservation_sets s")) {
    EXPECT_EQ(row[0], "members " + row[1]) << "a preservation written in part";
  }
}

// The content verification of everything reports as anything but verified.
std::set<std::string> reported_damage(Restarted& archive) {
  const Json report = archive.call_ok("verify_integrity", {{"scope", {{"kind", "EVERYTHING"}}}});
  std::set<std::string> damaged;
  for (const Json& result : report["results"]) {
    if (result["integrity"]["state"] != "VERIFIED") damaged.insert(result["content_hash"].get<std::string>());
  }
  return damaged;
}

TEST_P(MaintenanceKills, TheArchiveHoldsWhereverTheWriterIsKilled) {
  const MaintenanceWriter writer = GetParam();
  TempDir temp;
  const std::string data_dir = temp.sub("archive");
  const std::string root = temp.sub("project");
  fs::create_directories(root);
  std::mt19937_64 random(20261227);
  // A large watched file, so that a repair spends a while re-reading what it put in place.
  std::string big(16 << 20, '\0');
  for (size_t i = 0; i < big.size(); i += 8) big[i] = static_cast<char>(random());
  write_file(root + "/big.png", big);
  for (int i = 0; i < 8; ++i) write_file(root + "/f" + std::to_string(i) + ".png", "kept " + std::to_string(i));
  const std::string target = sha256_hex(big);
  {
    Restarted archive(data_dir);
    const std::string project_id = archive.call_ok("create_project", {{"name", "P"}, {"rootPath", root}})["project"]["id"];
    archive.call_ok("rescan_project", {{"projectId", project_id}});
    ASSERT_FALSE(archive.rows("SELECT 1 FROM snapshots WHERE stored = 1 AND content_hash = '" + target + "'").empty());
  }

  const bool repairing = std::string(writer.name) == "repair";
  const std::string exempt = repairing ? target : "";
  const int kills = maintenance_kills_to_run();
  std::set<std::string> proved_objects;
  uint64_t repairs_visible = 0;  // at least this many repairs have been made visible
  int survived = 0;
  for (int round = 0; round < kills; ++round) {
    SCOPED_TRACE(std::string(writer.name) + ", kill " + std::to_string(round + 1));
    uint64_t damages = 0;  // damages this child reported in place
    {
      EngineChild child({KELVORAN_MAINTENANCE_CHILD, data_dir, writer.name, target});
      ASSERT_TRUE(child.started());
      ASSERT_TRUE(child.wait_ready(std::chrono::seconds(30))) << "the engine did not start";
      ASSERT_TRUE(child.wait_for_count("begun", 1 + random() % 3, std::chrono::seconds(60)))
          << "the writer did not get going";
      std::this_thread::sleep_for(std::chrono::microseconds(random() % (writer.spread_ms * 1000 + 1)));
      const int status = child.kill();
      ASSERT_TRUE(WIFSIGNALED(status)) << "the engine ended by itself with status " << status;
      for (const Json& line : child.lines()) {
        ASSERT_FALSE(line.contains("message")) << line;
        if (line.contains("damaged")) ++damages;
      }
    }

    Restarted archive(data_dir);
    EXPECT_TRUE(archive.shell->messages().empty());
    EXPECT_EQ(archive.rows("PRAGMA integrity_check"), (std::vector<std::vector<std::string>>{{"ok"}}));
    EXPECT_TRUE(archive.rows("PRAGMA foreign_key_check").empty());
    EXPECT_EQ(regular_files_in(data_dir + "/objects/.tmp"), 0u) << "start-up left staging files";
    expect_objects_match_their_names(data_dir + "/objects", proved_objects, exempt);
    expect_holders_have_files(archive, exempt);
    expect_preservations_whole(archive);
    for (const std::string& hash : reported_damage(archive)) {
      EXPECT_EQ(hash, exempt) << "verification reports damage the test did not make";
    }
    if (repairing) {
      const auto digest = hash_file(*object_path(archive.state().store->root(), target));
      const bool sound = digest && digest->content_hash == target;
      const uint64_t logged = std::stoull(archive.rows("SELECT COUNT(*) FROM maintenance_log WHERE content_hash = '" +
                                                       target + "' AND succeeded = 1")[0][0]);
      // Each damage this child made but the last was repaired before the next one; the last one
      // too when the object is sound now. Every such repair has its row.
      repairs_visible += damages - 1 + (sound ? 1 : 0);
      EXPECT_GE(logged, repairs_visible) << "a visible repair without its log row";
    }
    if (::testing::Test::HasFailure()) break;
    ++survived;
  }
  std::printf("%s: survived %d of %d kills (%zu objects proved, %llu repairs made visible)\n", writer.name, survived,
              kills, proved_objects.size(), static_cast<unsigned long long>(repairs_visible));
  EXPECT_EQ(survived, kills);
}

INSTANTIATE_TEST_SUITE_P(Writers, MaintenanceKills,
                         ::testing::Values(MaintenanceWriter{"collect", 40}, MaintenanceWriter{"retention", 60},
                                           MaintenanceWriter{"repair", 80}, MaintenanceWriter{"preserve", 30}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kelvoran::testing
