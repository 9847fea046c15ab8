// Recording survives being killed at any point: a child records a stream of changing files and
// is killed with SIGKILL at random moments; after each kill the archive must be sound and the
// next reconciliation must record what is on disk.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <random>
#include <set>
#include <thread>

#include "analysis/ingest/reconciliation.hpp"
#include "database/connection.hpp"
#include "database/record_access.hpp"
#include "database/records.hpp"
#include "ingest_fixture.hpp"
#include "ipc/state/setup.hpp"
#include "store/object_store.hpp"
#include "watcher/ignore_rules.hpp"

namespace kelvoran::testing {
namespace {

namespace fs = std::filesystem;

constexpr int kKills = 50;

// Starts the child and waits (with a deadline) until it has opened the archive and recorded once.
pid_t start_child(const IngestFixture& fx, const WatchedProject& project, uint64_t seed) {
  int out[2];
  if (::pipe(out) != 0) return -1;
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(out[1], STDOUT_FILENO);
    ::close(out[0]);
    ::close(out[1]);
    const std::string seed_text = std::to_string(seed);
    ::execl(KELVORAN_CRASH_CHILD, KELVORAN_CRASH_CHILD, fx.paths.data_dir.c_str(), project.root.c_str(),
            project.project_id.c_str(), seed_text.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(out[1]);
  pollfd p{out[0], POLLIN, 0};
  char line[16] = {};
  const bool ready = ::poll(&p, 1, 20000) == 1 && ::read(out[0], line, sizeof line) > 0;
  ::close(out[0]);
  if (!ready) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    return -1;
  }
  return pid;
}

size_t files_in(const std::string& folder) {
  size_t n = 0;
  for (const auto& e : fs::directory_iterator(folder)) n += e.is_regular_file() ? 1 : 0;
  return n;
}

TEST(CrashSafety, RecordingSurvivesKillsAtRandomPoints) {
  IngestFixture fx;
  const WatchedProject project = fx.add_project("art");
  for (int i = 0; i < 24; i += 3) fx.write(project, "f" + std::to_string(i) + ".png", "seed " + std::to_string(i));
  std::mt19937_64 random(20240917);
  std::set<std::string> verified;
  int survived = 0;
  size_t staging_left = 0;

  for (int round = 0; round < kKills; ++round) {
    SCOPED_TRACE("kill " + std::to_string(round + 1));
    const pid_t child = start_child(fx, project, random());
    ASSERT_GT(child, 0) << "the recording child did not start";
    std::this_thread::sleep_for(std::chrono::milliseconds(random() % 60));  // the kill point
    ASSERT_EQ(::kill(child, SIGKILL), 0);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the child ended by itself with status " << status;

    // The restart: a new connection, then the staging clean-up of start-up.
    auto db = open_database(fx.paths);
    ASSERT_TRUE(db.has_value()) << db.error().display();
    {
      auto lock = lock_database(**db);
      auto stmt = lock.prepare("PRAGMA integrity_check");
      ASSERT_TRUE(stmt.has_value());
      ASSERT_TRUE(*stmt->step());
      EXPECT_EQ(stmt->column_text(0), "ok");
    }
    staging_left += files_in(fx.store->staging());
    ASSERT_TRUE(clear_object_staging(fx.store->staging()).has_value());
    EXPECT_EQ(files_in(fx.store->staging()), 0u);

    // Every stored snapshot's bytes are in the store under their own hash.
    std::vector<std::string> hashes;
    {
      auto lock = lock_database(**db);
      auto stmt = lock.prepare("SELECT DISTINCT content_hash FROM snapshots WHERE stored = 1");
      ASSERT_TRUE(stmt.has_value());
      while (*stmt->step()) hashes.push_back(stmt->column_text(0));
    }
    for (const auto& hash : hashes) {
      if (verified.contains(hash)) continue;
      auto bytes = read_object(fx.store->root(), hash);
      ASSERT_TRUE(bytes.has_value()) << bytes.error().display();
      EXPECT_EQ(sha256_hex(*bytes), hash);
      verified.insert(hash);
    }

    // The next reconciliation records what is on disk now.
    Recorder recorder(*db, fx.store, EngineSettings{});
    auto scanned = reconcile_project(recorder, project);
    ASSERT_TRUE(scanned.has_value()) << scanned.error().display();
    EXPECT_EQ(scanned->summary.skipped, 0u);
    std::set<std::string> on_disk;
    for (const auto& entry : fs::directory_iterator(project.root)) {
      const std::string key = entry.path().filename().string();
      if (!entry.is_regular_file() || is_ignored(key)) continue;
      on_disk.insert(key);
      auto lock = lock_database(**db);
      auto live = find_live_file_at_path(lock, project.project_id, key);
      ASSERT_TRUE(live.has_value() && live->has_value()) << key << " is not tracked";
      auto newest = latest_snapshot_of_file(lock, (*live)->id);
      ASSERT_TRUE(newest.has_value() && newest->has_value()) << key << " has no version";
      EXPECT_EQ((*newest)->content_hash, sha256_hex(read_file(entry.path().string()))) << key;
    }
    {
      auto lock = lock_database(**db);
      auto tracked = list_project_files(lock, project.project_id, FileStatus::ACTIVE);
      ASSERT_TRUE(tracked.has_value());
      std::set<std::string> live_keys;
      for (const auto& f : *tracked) live_keys.insert(f.current_path);
      EXPECT_EQ(live_keys, on_disk);
    }
    if (::testing::Test::HasFailure()) break;
    ++survived;
  }
  std::printf("survived %d of %d kills (%zu objects verified, %zu staging files left by kills)\n", survived, kKills,
              verified.size(), staging_left);
  EXPECT_EQ(survived, kKills);
}

}  // namespace
}  // namespace kelvoran::testing
