// Maintenance on a large archive while another thread needs the database: 100,000 file
// identities with 10 stored versions each over 100,000 shared contents (1,000,000 stored
// versions), plus one older version per file with a content of its own. Each operation runs on a
// fresh copy with a probe thread beside it that takes the database lock once per millisecond;
// each prints the probe's longest wait and the operation's own time.
//
// - collect_garbage over the 100,000 old contents, their versions released beforehand, next to
//   `find -type f -delete` of the same 100,000 files laid out the same way;
// - apply_retention releasing the 100,000 old versions and collecting their contents;
// - the release transaction alone, as one statement and as one UPDATE per id.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "bench_support.hpp"
#include "set_up_guard.hpp"
#include "core/archive_paths.hpp"
#include "core/clock.hpp"
#include "database/connection.hpp"
#include "lock_probe.hpp"
#include "maintenance/garbage_collection.hpp"
#include "maintenance/retention_policy.hpp"
#include "maintenance_archive.hpp"
#include "store/object_store.hpp"

namespace kelvoran {
namespace {

#ifndef KELVORAN_BENCH_CACHE
#define KELVORAN_BENCH_CACHE "bench-cache"
#endif

namespace fs = std::filesystem;

using bench::give_up;
using bench::need;

const bench::MaintenanceArchive& template_archive() {
  static const bench::MaintenanceArchive a = [] {
    const char* root = std::getenv("KELVORAN_BENCH_CACHE");
    return need(bench::cached_maintenance_archive(root ? root : KELVORAN_BENCH_CACHE, bench::MaintenanceArchiveShape{}));
  }();
  return a;
}

std::string scratch() {
  static const std::string folder = [] {
    std::string f = bench::scratch_folder_named("maintenance");
    fs::create_directories(f);
    return f;
  }();
  return folder;
}

struct OpenCopy {
  bench::MaintenanceArchive archive;
  DatabaseHandle db;
  ObjectStore store;
};

OpenCopy fresh_copy() {
  auto copy = need(bench::copy_maintenance_archive(template_archive(), scratch() + "/copy"));
  const ArchivePaths paths = ArchivePaths::under(copy.folder);
  DatabaseHandle db = need(open_database(paths));
  return OpenCopy{std::move(copy), std::move(db), ObjectStore(paths.objects, paths.objects + "/.tmp")};
}

void shell(const std::string& command) {
  if (std::system(command.c_str()) != 0) give_up("command failed: " + command);
}

std::map<std::string, std::vector<bench::ProbedOperation>> g_runs;
std::vector<double> g_reference_seconds;

void collection(benchmark::State& state) {
  for (auto _ : state) {
    OpenCopy copy = fresh_copy();
    // The old versions released as a retention leaves them; the collection then finds their
    // 100,000 contents held by nothing.
    {
      const DatabaseLock lock = lock_database(*copy.db);
      need(lock.execute(fmt::format("UPDATE snapshots SET stored = 0 WHERE created_at < {}", copy.archive.old_before)));
      need(lock.execute("PRAGMA wal_checkpoint(TRUNCATE)"));
    }
    ::sync();
    GarbageCollectionResult result;
    const auto run = bench::run_probed(*copy.db, [&] { result = need(run_garbage_collection(*copy.db, copy.store, false)); });
    if (result.objects_deleted != copy.archive.old_versions) {
      give_up(fmt::format("collected {} objects, expected {}", result.objects_deleted, copy.archive.old_versions));
    }
    state.SetIterationTime(run.seconds);
    g_runs["collect_garbage"].push_back(run);
  }
}

// The same 100,000 files in the same shard folders, synced and read once, removed by find.
void collection_reference(benchmark::State& state) {
  const auto& a = template_archive();
  for (auto _ : state) {
    const std::string ref = scratch() + "/reference";
    fs::remove_all(ref);
    fs::create_directories(ref);
    shell(fmt::format("cd '{}' && xargs -a '{}' cp --parents -t '{}' && sync -f '{}' && find '{}' -type f -exec cat {{}} + "
                      "> /dev/null",
                      a.folder, a.old_object_list, ref, ref, ref));
    const auto start = std::chrono::steady_clock::now();
    shell(fmt::format("find '{}' -type f -delete", ref));
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.SetIterationTime(seconds);
    g_reference_seconds.push_back(seconds);
  }
}

void retention(benchmark::State& state) {
  for (auto _ : state) {
    OpenCopy copy = fresh_copy();
    const uint32_t days = bench::retention_days_releasing_old_versions(copy.archive, unix_millis());
    RetentionResult result;
    const auto run = bench::run_probed(*copy.db, [&] {
      result = need(apply_retention(*copy.db, copy.store, RetentionPolicy::keep_days(days)));
    });
    if (result.snapshots_released != copy.archive.old_versions || result.objects_deleted != copy.archive.old_versions) {
      give_up(fmt::format("released {} and collected {}, expected {} of each", result.snapshots_released,
                          result.objects_deleted, copy.archive.old_versions));
    }
    state.SetIterationTime(run.seconds);
    g_runs["apply_retention"].push_back(run);
  }
}

// The release transaction alone, on a copy of the database file only: the one statement the
// product runs, or the list of ids with one UPDATE each.
void release(benchmark::State& state, bool per_id) {
  const auto& a = template_archive();
  for (auto _ : state) {
    const std::string folder = scratch() + "/release";
    fs::remove_all(folder);
    fs::create_directories(folder);
    fs::copy_file(a.folder + "/kelvoran.db", folder + "/kelvoran.db");
    ::sync();
    DatabaseHandle db = need(open_database(ArchivePaths::under(folder)));
    const int64_t cutoff = a.old_before;
    int64_t released = 0;
    const auto run = bench::run_probed(*db, [&] {
      released = need(per_id ? detail::release_old_versions_each(*db, cutoff) : release_old_versions(*db, cutoff));
    });
    if (released != a.old_versions) give_up(fmt::format("released {}, expected {}", released, a.old_versions));
    state.SetIterationTime(run.seconds);
    g_runs[per_id ? "release_per_id" : "release"].push_back(run);
  }
}

void print_figures() {
  const auto& gc = g_runs["collect_garbage"];
  if (!gc.empty()) {
    const bench::ProbedOperation m = bench::median_of(gc);
    bench::print_lock_figure("collect_garbage of 100,000 unheld objects in 1,000,000 stored versions", m, 100);
    const double reference = bench::median(g_reference_seconds);
    if (reference > 0) {
      fmt::print("figure: collect_garbage of 100,000 unheld objects: ours {:.3f} s, reference {:.3f} s (find -type f "
                 "-delete of the same files; it reads no database and re-checks no holder), ratio {:.2f} (goal <= 2x)\n",
                 m.seconds, reference, m.seconds / reference);
    }
  }
  const auto& ret = g_runs["apply_retention"];
  if (!ret.empty()) {
    const bench::ProbedOperation m = bench::median_of(ret);
    bench::print_lock_figure("apply_retention releasing 100,000 versions and collecting their contents (the release "
                             "transaction included)",
                             m, 1000);
    fmt::print("figure: apply_retention apart from its release transaction: another thread's longest wait {:.1f} ms "
               "(goal <= 100 ms)\n",
               m.probe.second_longest_wait_ms);
  }
  const auto& rel = g_runs["release"];
  if (!rel.empty()) {
    bench::print_lock_figure("apply_retention's release transaction of 100,000 versions, one statement (the product's)",
                             bench::median_of(rel), 1000);
  }
  const auto& each = g_runs["release_per_id"];
  if (!each.empty()) {
    bench::print_lock_figure("apply_retention's release transaction of 100,000 versions, one UPDATE per id prepared once",
                             bench::median_of(each), 1000);
  }
}

}  // namespace
}  // namespace kelvoran

int main(int argc, char** argv) {
  using namespace kelvoran;
  benchmark::RegisterBenchmark("collect_garbage/100k_unheld_objects_1M_stored_versions", collection)
      ->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("reference/find_type_f_delete_100k", collection_reference)
      ->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("apply_retention/release_100k_of_1.1M_versions_and_collect", retention)
      ->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("apply_retention/release_transaction_100k/one_statement",
                               [](benchmark::State& s) { release(s, false); })
      ->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("apply_retention/release_transaction_100k/update_per_id",
                               [](benchmark::State& s) { release(s, true); })
      ->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  print_figures();
  std::error_code ec;
  std::filesystem::remove_all(scratch(), ec);
  return 0;
}
