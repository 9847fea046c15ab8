// delete_project on a large project: the set-based deletion against the schema's own cascade.
// Record ids are made as the product makes them (a prefix and 32 random hex digits), so rows and
// index entries are scattered as in a real archive, not laid out in insertion order.
//
// The cases a user meets are measured on archives made by the history generator: two projects
// of 1,000,000 events each whose rows are interleaved (random ids, times mixed), and a project
// that is 98% of an archive of 1,000,000 events. Each iteration deletes from a fresh copy of
// the archive; the reference, alternated with it, is a plain SQL copy of the same archive
// (VACUUM INTO), the cost of writing its rows once.
//
// The cascade looks up the unindexed snapshot references of `events` and `artifacts` once per
// deleted snapshot, so it grows with snapshots x events; it is measured at a reduced scale where
// it still finishes, next to ours at the same scale.
#include <benchmark/benchmark.h>
#include <fcntl.h>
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
#include "history_archive.hpp"

namespace kelvoran {
namespace {

struct Shape {
  int files;
  int snapshots_per_file;
  int events_per_file;  // spread over the file's snapshots
  int kept_events;      // events of a second project that stays
};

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

// A fresh copy of the archive `dir`/template as `dir`/copy, opened.
DatabaseHandle fresh_copy_under(const std::string& dir) {
  const std::string copy = dir + "/copy";
  std::filesystem::remove_all(copy);
  std::filesystem::create_directories(copy);
  std::filesystem::copy_file(dir + "/template/kelvoran.db", copy + "/kelvoran.db");
  // An archive in use is on the disk, not half a gigabyte of fresh copy still being written
  // back while the deletion's own writes queue behind it.
  ::sync();
  auto db = open_database(ArchivePaths::under(copy));
  if (!db) std::abort();
  return *db;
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

  DatabaseHandle fresh_copy() { return fresh_copy_under(dir_); }

 private:
  std::string dir_;
};

std::map<std::string, std::vector<double>> g_seconds;
std::map<std::string, std::vector<double>> g_write_back_seconds;

// Deletes the project as the command does: the rows under the lock, then the log's write-back
// handed on. Returns the seconds until the reply; the write-back that follows is recorded apart.
double delete_as_the_command_does(const DatabaseHandle& db, const std::string& project_id, const std::string& label) {
  const auto start = std::chrono::steady_clock::now();
  {
    auto lock = lock_database(*db);
    auto deleted = delete_project_rows(lock, project_id);
    if (!deleted || !*deleted) {
      fmt::print(stderr, "the deletion failed: {}\n", deleted ? "no such project" : deleted.error().display());
      std::abort();
    }
  }
  db->write_back_log();
  const auto replied = std::chrono::steady_clock::now();
  db->wait_for_log_write_back();
  g_write_back_seconds[label].push_back(
      std::chrono::duration<double>(std::chrono::steady_clock::now() - replied).count());
  return std::chrono::duration<double>(replied - start).count();
}

void run_deletion(benchmark::State& state, const Shape& shape, bool naive, const std::string& label) {
  Fixture fixture(shape);
  for (auto _ : state) {
    DatabaseHandle db = fixture.fresh_copy();
    double seconds = 0;
    if (naive) {
      const auto start = std::chrono::steady_clock::now();
      check(lock_database(*db).execute("DELETE FROM projects WHERE id = 'prj_doomed'"));
      seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    } else {
      seconds = delete_as_the_command_does(db, "prj_doomed", label);
    }
    state.SetIterationTime(seconds);
    g_seconds[label].push_back(seconds);
  }
}

// An archive from the history generator, kept as a template under the benchmark's scratch folder.
class HistoryFixture {
 public:
  HistoryFixture(const std::string& name, const bench::HistoryArchiveShape& shape)
      : dir_(bench::scratch_folder_named(name)) {
    std::filesystem::remove_all(dir_);
    auto counts = bench::build_history_archive(dir_ + "/template", shape);
    if (!counts) {
      fmt::print(stderr, "the history archive could not be built: {}\n", counts.error().display());
      std::abort();
    }
    auto db = open_database(ArchivePaths::under(dir_ + "/template"));
    if (!db) std::abort();
    auto lock = lock_database(**db);
    {
      auto id = lock.prepare("SELECT id FROM projects WHERE name = 'main'");
      if (!id || !id->step().value_or(false)) std::abort();
      project_id_ = id->column_text(0);
    }
    main_events_ = query_int(lock.connection(),
                             fmt::format("SELECT COUNT(*) FROM events WHERE project_id = '{}'", project_id_))
                       .value_or(0);
    all_events_ = counts->events;
    check(lock.execute("PRAGMA wal_checkpoint(TRUNCATE)"));
  }
  ~HistoryFixture() { std::filesystem::remove_all(dir_); }

  DatabaseHandle fresh_copy() { return fresh_copy_under(dir_); }
  // The reference: the same archive written out once by SQLite itself.
  double plain_copy_seconds() {
    DatabaseHandle db = fresh_copy();
    const std::string out = dir_ + "/plain-copy.db";
    std::filesystem::remove(out);
    const auto start = std::chrono::steady_clock::now();
    check(lock_database(*db).execute("VACUUM INTO '" + out + "'"));
    const int fd = ::open(out.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
      ::fsync(fd);
      ::close(fd);
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::filesystem::remove(out);
    return seconds;
  }
  const std::string& project_id() const { return project_id_; }
  int64_t main_events() const { return main_events_; }
  int64_t all_events() const { return all_events_; }

 private:
  std::string dir_;
  std::string project_id_;
  int64_t main_events_ = 0;
  int64_t all_events_ = 0;
};

struct HistoryCase {
  const char* label;
  bench::HistoryArchiveShape shape;
};

// Two projects of 1,000,000 events each, their actions drawn in turn at random.
const HistoryCase kInterleaved{"interleaved", {200'000, 600'000, 2'000'000, 0.5, 20220101}};
// The deleted project is 98% of an archive of 1,000,000 events.
const HistoryCase kMostOfTheArchive{"most_of_the_archive", {100'000, 300'000, 1'000'000, 0.02, 20220101}};

std::map<std::string, int64_t> g_events;

void run_history_deletion(benchmark::State& state, const HistoryCase& c) {
  HistoryFixture fixture(fmt::format("delete-{}", c.label), c.shape);
  g_events[c.label] = fixture.main_events();
  g_events[std::string(c.label) + "_all"] = fixture.all_events();
  bool reference_first = false;
  for (auto _ : state) {
    // Alternated, so neither side always meets the disk just after the other's writes.
    if (reference_first) g_seconds[std::string(c.label) + "_reference"].push_back(fixture.plain_copy_seconds());
    const double seconds = delete_as_the_command_does(fixture.fresh_copy(), fixture.project_id(), c.label);
    if (!reference_first) g_seconds[std::string(c.label) + "_reference"].push_back(fixture.plain_copy_seconds());
    reference_first = !reference_first;
    state.SetIterationTime(seconds);
    g_seconds[c.label].push_back(seconds);
  }
}

using bench::median;

void print_history_figure(const HistoryCase& c, const char* description) {
  const std::string label = c.label;
  if (g_seconds[label].empty()) return;
  const double ours = median(g_seconds[label]);
  const double reference = median(g_seconds[label + "_reference"]);
  fmt::print("figure: delete_project of {} ({} of {} events): ours {:.3f} s, reference {:.3f} s (plain SQL copy of "
             "the archive), ratio {:.2f} (goal <= 5 s)\n",
             description, g_events[label], g_events[label + "_all"], ours, reference, ours / reference);
  fmt::print("  the write-ahead log written back after the reply, apart from the lock: {:.3f} s (no goal)\n",
             median(g_write_back_seconds[label]));
}

}  // namespace
}  // namespace kelvoran

int main(int argc, char** argv) {
  using namespace kelvoran;
  benchmark::RegisterBenchmark("delete_project/interleaved/two_projects_of_1M_events",
                               [](benchmark::State& s) { run_history_deletion(s, kInterleaved); })
      ->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("delete_project/most_of_the_archive/98_percent_of_1M_events",
                               [](benchmark::State& s) { run_history_deletion(s, kMostOfTheArchive); })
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

  print_history_figure(kInterleaved, "a project interleaved with another of the same size");
  print_history_figure(kMostOfTheArchive, "a project holding 98% of the archive");
  const double ours = median(g_seconds["ours_reduced"]);
  const double naive = median(g_seconds["naive_reduced"]);
  if (ours > 0 && naive > 0) {
    fmt::print("figure: ours {:.4f} s, reference {:.4f} s (schema cascade), ratio {:.1f} at 1k snapshots and 10k "
               "events (no goal: the cascade grows with snapshots x events)\n",
               ours, naive, naive / ours);
  }
  return 0;
}
