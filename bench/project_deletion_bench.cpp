// delete_project on a large project: the set-based deletion against the schema's own cascade.
// Record ids are made as the product makes them (a prefix and 32 random hex digits), so rows and
// index entries are scattered as in a real archive, not laid out in insertion order.
//
// The cascade looks up the unindexed snapshot references of `events` and `artifacts` once per
// deleted snapshot, so it grows with snapshots x events; it is measured at a reduced scale where
// it still finishes, next to ours at the same scale, and ours alone at the full scale.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "core/archive_paths.hpp"
#include "database/connection.hpp"
#include "database/record_id.hpp"
#include "ipc/commands/project_deletion.hpp"
#include "bench_support.hpp"

namespace kelvoran {
namespace {

struct Shape {
  int files;
  int snapshots_per_file;
  int events_per_file;  // spread over the file's snapshots
  int kept_events;      // events of a second project that stays
};

// Full scale: 100,000 files x 3 snapshots = 300,000 snapshots, x 10 events = 1,000,000 events.
constexpr Shape kFull{100000, 3, 10, 100000};
constexpr Shape kReduced{100, 10, 100, 10000};

std::string folder_for(const Shape& s) {
  return bench::scratch_folder_named(fmt::format("delete-{}-{}", s.files, s.kept_events));
}

Status check(Status s) {
  if (!s) {
    fmt::print(stderr, "benchmark set-up failed: {}\n", s.error().display());
    std::abort();
  }
  return s;
}

void generate(const DatabaseLock& lock, const Shape& shape) {
  check(lock.execute("BEGIN"));
  check(lock.execute("INSERT INTO projects VALUES ('prj_doomed', 'doomed', '/doomed', 1, 1, NULL),"
                     "('prj_kept', 'kept', '/kept', 1, 1, NULL)"));
  check(lock.execute("INSERT INTO objects (content_hash, size, ref_count, stored, created_at) VALUES ('h', 1, 0, 1, 1)"));
  check(lock.execute("INSERT INTO files VALUES ('fil_kept', 'prj_kept', 'k.png', 'k.png', 'png', 1, 1, 'ACTIVE')"));
  check(lock.execute("INSERT INTO snapshots (id, file_id, content_hash, size, stored, captured_at, created_at) "
                     "VALUES ('snp_kept', 'fil_kept', 'h', 1, 1, 1, 1)"));
  auto file = lock.prepare("INSERT INTO files VALUES (?1, 'prj_doomed', ?2, ?2, 'png', 1, 1, 'ACTIVE')");
  auto snapshot = lock.prepare(
      "INSERT INTO snapshots (id, file_id, content_hash, size, stored, captured_at, created_at) "
      "VALUES (?1, ?2, 'h', 1, 1, ?3, ?3)");
  auto event = lock.prepare(
      "INSERT INTO events (id, project_id, file_id, event_type, timestamp, previous_snapshot_id, snapshot_id) "
      "VALUES (?1, ?2, ?3, 'MODIFY', ?4, ?5, ?6)");
  if (!file || !snapshot || !event) std::abort();
  int64_t n_event = 0;
  for (int f = 0; f < shape.files; ++f) {
    const std::string file_id = new_record_id("fil");
    check(file->reset());
    check(file->bind_text(1, file_id));
    check(file->bind_text(2, fmt::format("folder/{}.png", f)));
    if (!file->execute()) std::abort();
    std::string previous;
    for (int s = 0; s < shape.snapshots_per_file; ++s) {
      const std::string snapshot_id = new_record_id("snp");
      check(snapshot->reset());
      check(snapshot->bind_text(1, snapshot_id));
      check(snapshot->bind_text(2, file_id));
      check(snapshot->bind_int(3, s));
      if (!snapshot->execute()) std::abort();
      const int events = shape.events_per_file / shape.snapshots_per_file +
                         (s < shape.events_per_file % shape.snapshots_per_file ? 1 : 0);
      for (int e = 0; e < events; ++e) {
        check(event->reset());
        check(event->bind_text(1, new_record_id("evt")));
        check(event->bind_text(2, "prj_doomed"));
        check(event->bind_text(3, file_id));
        check(event->bind_int(4, ++n_event));
        check(previous.empty() ? event->bind_null(5) : event->bind_text(5, previous));
        check(event->bind_text(6, snapshot_id));
        if (!event->execute()) std::abort();
      }
      previous = snapshot_id;
    }
  }
  for (int e = 0; e < shape.kept_events; ++e) {
    check(event->reset());
    check(event->bind_text(1, new_record_id("evt")));
    check(event->bind_text(2, "prj_kept"));
    check(event->bind_text(3, "fil_kept"));
    check(event->bind_int(4, ++n_event));
    check(event->bind_null(5));
    check(event->bind_text(6, "snp_kept"));
    if (!event->execute()) std::abort();
  }
  check(lock.execute("COMMIT"));
}

// A generated archive kept as a template; each iteration deletes from a fresh copy of it.
class Fixture {
 public:
  explicit Fixture(const Shape& shape) : dir_(folder_for(shape)) {
    std::filesystem::remove_all(dir_);
    auto db = open_database(ArchivePaths::under(dir_ + "/template"));
    if (!db) std::abort();
    auto lock = lock_database(**db);
    generate(lock, shape);
    check(lock.execute("PRAGMA wal_checkpoint(TRUNCATE)"));
  }
  ~Fixture() { std::filesystem::remove_all(dir_); }

  DatabaseHandle fresh_copy() {
    const std::string copy = dir_ + "/copy";
    std::filesystem::remove_all(copy);
    std::filesystem::create_directories(copy);
    std::filesystem::copy_file(dir_ + "/template/kelvoran.db", copy + "/kelvoran.db");
    // An archive in use is on the disk, not half a gigabyte of fresh copy still being written
    // back while the deletion's own writes queue behind it.
    ::sync();
    auto db = open_database(ArchivePaths::under(copy));
    if (!db) std::abort();
    return *db;
  }

 private:
  std::string dir_;
};

std::map<std::string, std::vector<double>> g_seconds;
std::vector<double> g_write_back_seconds;

void run_deletion(benchmark::State& state, const Shape& shape, bool naive, const std::string& label) {
  Fixture fixture(shape);
  for (auto _ : state) {
    DatabaseHandle db = fixture.fresh_copy();
    const auto start = std::chrono::steady_clock::now();
    if (naive) {
      check(lock_database(*db).execute("DELETE FROM projects WHERE id = 'prj_doomed'"));
    } else {
      // As the command does it: the rows under the lock, then the log's write-back handed on.
      {
        auto lock = lock_database(*db);
        auto deleted = delete_project_rows(lock, "prj_doomed");
        if (!deleted || !*deleted) std::abort();
      }
      db->write_back_log();
    }
    const auto replied = std::chrono::steady_clock::now();
    const double seconds = std::chrono::duration<double>(replied - start).count();
    state.SetIterationTime(seconds);
    g_seconds[label].push_back(seconds);
    if (!naive) {
      db->wait_for_log_write_back();
      g_write_back_seconds.push_back(
          std::chrono::duration<double>(std::chrono::steady_clock::now() - replied).count());
    }
  }
}

using bench::median;

}  // namespace
}  // namespace kelvoran

int main(int argc, char** argv) {
  using namespace kelvoran;
  benchmark::RegisterBenchmark("delete_project/set_based/100k_files_300k_snapshots_1M_events",
                               [](benchmark::State& s) { run_deletion(s, kFull, false, "full"); })
      ->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("delete_project/set_based/1k_snapshots_10k_events",
                               [](benchmark::State& s) { run_deletion(s, kReduced, false, "ours_reduced"); })
      ->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("delete_project/schema_cascade/1k_snapshots_10k_events",
                               [](benchmark::State& s) { run_deletion(s, kReduced, true, "naive_reduced"); })
      ->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();

  const double full = median(g_seconds["full"]);
  const double ours = median(g_seconds["ours_reduced"]);
  const double naive = median(g_seconds["naive_reduced"]);
  if (!g_seconds["full"].empty()) {
    fmt::print("figure: delete_project of 100k files, 300k snapshots and 1M events with random ids: ours {:.3f} s "
               "(goal <= 5 s)\n",
               full);
    fmt::print("the write-ahead log written back after the reply, apart from the lock: {:.3f} s (no goal)\n",
               median(g_write_back_seconds));
  }
  if (ours > 0 && naive > 0) {
    fmt::print("figure: ours {:.4f} s, reference {:.4f} s (schema cascade), ratio {:.1f} at 1k snapshots and 10k "
               "events (no goal: the cascade grows with snapshots x events)\n",
               ours, naive, naive / ours);
  }
  return 0;
}
