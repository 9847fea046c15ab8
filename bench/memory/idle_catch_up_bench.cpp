// The catch-up the front end runs before every memory search, on an archive of 1,000,000 stored
// versions whose images are all indexed (a few remembered as undecodable): with nothing to index
// it should take under 100 ms and hold the database lock under 10 ms at a time. A probe thread
// takes the lock once a millisecond beside it, as a recording would, and keeps its longest wait.
// KELVORAN_BENCH_VERSIONS sets the number of versions (default 1,000,000).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "compare/analysis_cache.hpp"
#include "core/archive_paths.hpp"
#include "database/connection.hpp"
#include "lock_probe.hpp"
#include "memory/index/index_upkeep.hpp"
#include "memory/index/visual_index.hpp"
#include "memory/memory_index.hpp"
#include "store/object_store.hpp"

namespace kelvoran {
namespace {

constexpr int64_t kFiles = 100'000;
constexpr int64_t kContents = 100'000;
constexpr double kRasterShare = 0.10;  // of the versions, as in an archive of mostly text
constexpr int kRememberedUndecodable = 100;

int64_t version_count() {
  const char* text = std::getenv("KELVORAN_BENCH_VERSIONS");
  return text && *text ? std::atoll(text) : 1'000'000;
}

// A benchmark has no use for a half-made archive: any failure ends the program.
template <class Outcome>
void need(const Outcome& ok) {
  if (!ok) std::abort();
}

struct IdleArchive {
  std::string folder;
  DatabaseHandle db;
  std::unique_ptr<MemoryIndex> index;
  uint64_t indexable = 0;
  double first_catch_up_s = 0;  // the one that reads the indexable contents
};

std::string content_hash(int64_t i) { return fmt::format("{:016x}{:048x}", static_cast<uint64_t>(i) * 0x9E3779B97F4A7C15ull, i); }

// Versions over shared contents, one in ten raster-named; every content a raster version holds
// gets an index row of the current version, except a few remembered as undecodable.
void fill(const DatabaseLock& lock, int64_t versions) {
  need(lock.execute("BEGIN"));
  need(lock.execute("INSERT INTO projects VALUES ('prj_main', 'main', '/main', 1, 1, NULL)"));
  auto file = lock.prepare("INSERT INTO files VALUES (?1, 'prj_main', ?2, ?2, 'txt', 1, 1, 'ACTIVE')");
  need((file));
  for (int64_t i = 0; i < kFiles; ++i) {
    const std::string path = fmt::format("f{}.txt", i);
    need(file->reset() && file->bind_text(1, fmt::format("fil_{}", i)) && file->bind_text(2, path) && file->execute());
  }
  auto object = lock.prepare("INSERT INTO objects VALUES (?1, 1, 1, 1, 1)");
  need((object));
  for (int64_t i = 0; i < kContents; ++i) need(object->reset() && object->bind_text(1, content_hash(i)) && object->execute());
  auto version = lock.prepare(
      "INSERT INTO snapshots (id, file_id, content_hash, size, mime_type, extension, stored, captured_at, created_at) "
      "VALUES (?1, ?2, ?3, 1, NULL, ?4, 1, ?5, ?5)");
  need((version));
  std::mt19937_64 random(40);
  std::vector<bool> raster(kContents, false);
  for (int64_t i = 0; i < versions; ++i) {
    const int64_t content = static_cast<int64_t>(random() % kContents);
    const bool is_raster = static_cast<double>(random() % 1000) < kRasterShare * 1000;
    if (is_raster) raster[content] = true;
    need(version->reset() && version->bind_text(1, fmt::format("snp_{:016x}", random())) &&
         version->bind_text(2, fmt::format("fil_{}", random() % kFiles)) && version->bind_text(3, content_hash(content)) &&
         version->bind_text(4, is_raster ? "jpg" : "txt") && version->bind_int(5, i) && version->execute());
  }
  auto row = lock.prepare(
      "INSERT INTO visual_index VALUES (?1, ?2, 1, 8, 8, 1.0, '0', '0', '0', 0, 0, 0, '{}')");
  need((row));
  int remembered = 0;
  for (int64_t i = 0; i < kContents; ++i) {
    if (!raster[i]) continue;
    const std::string hash = content_hash(i);
    if (remembered < kRememberedUndecodable) {
      ++remembered;
      need((write_analysis_cache(lock, {undecodable_cache_key(hash, INDEX_VERSION), CacheFamily::UNDECODABLE, hash,
                                            hash, INDEX_VERSION, R"({"reason":"not an image"})", 1})));
      continue;
    }
    need(row->reset() && row->bind_text(1, hash) && row->bind_int(2, INDEX_VERSION) && row->execute());
  }
  need(lock.execute("COMMIT"));
  need(lock.execute("PRAGMA wal_checkpoint(TRUNCATE)"));
}

IdleArchive& archive() {
  static IdleArchive made = [] {
    IdleArchive a;
    a.folder = fmt::format("{}/kelvoran-bench-idle-catch-up-{}", std::filesystem::temp_directory_path().string(), ::getpid());
    std::filesystem::remove_all(a.folder);
    const ArchivePaths paths = ArchivePaths::under(a.folder + "/archive");
    auto db = open_database(paths);
    need((db));
    a.db = *db;
    fill(lock_database(*a.db), version_count());
    std::filesystem::create_directories(paths.objects + "/.tmp");
    a.index = std::make_unique<MemoryIndex>(a.db, std::make_shared<ObjectStore>(paths.objects, paths.objects + "/.tmp"));
    std::atomic<bool> cancel{false};
    const auto start = std::chrono::steady_clock::now();
    auto first = catch_up_index(*a.index, kCatchUpLimit, cancel, {});
    a.first_catch_up_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    need(first && first->examined == 0);
    auto indexable = count_indexable_contents(*a.index);
    need((indexable));
    a.indexable = *indexable;
    return a;
  }();
  return made;
}

std::vector<bench::ProbedOperation> g_runs;
std::vector<uint64_t> g_holds;
bench::ProbedOperation g_in_a_row;  // many catch-ups one after another, the probe beside them
constexpr int kInARow = 1000;

void idle_catch_up(benchmark::State& state) {
  IdleArchive& a = archive();
  std::atomic<bool> cancel{false};
  for (auto _ : state) {
    const uint64_t before = a.db->queries_performed();
    bool ok = false;
    const bench::ProbedOperation run = bench::run_probed(*a.db, [&] {
      auto caught = catch_up_index(*a.index, kCatchUpLimit, cancel, {});
      ok = caught && caught->examined == 0;
    });
    if (!ok) {
      state.SkipWithError("the catch-up failed or found work");
      return;
    }
    g_holds.push_back(a.db->queries_performed() - before);
    g_runs.push_back(run);
    state.SetIterationTime(run.seconds);
  }
  // One catch-up is over before the probe's first take: the probe watches a run of them.
  g_in_a_row = bench::run_probed(*a.db, [&] {
    for (int i = 0; i < kInARow; ++i) need(catch_up_index(*a.index, kCatchUpLimit, cancel, {}));
  });
}

void print_figures() {
  if (g_runs.empty()) return;
  const IdleArchive& a = archive();
  const bench::ProbedOperation m = bench::median_of(g_runs);
  const double ms = m.seconds * 1000;
  fmt::print("figure: catch-up with nothing to index over {} versions ({} indexable contents): ours {:.2f} ms, "
             "reference 100 ms, ratio {:.3f} (goal <= 1); {} lock holds, the longest at most the whole catch-up "
             "{:.2f} ms (goal < 10 ms); the first catch-up, which reads the indexable contents, {:.2f} s\n",
             version_count(), a.indexable, ms, ms / 100, g_holds.front(), ms, a.first_catch_up_s);
  bench::print_lock_figure(fmt::format("{} catch-ups with nothing to index in a row", kInARow), g_in_a_row, 10);
}

}  // namespace
}  // namespace kelvoran

int main(int argc, char** argv) {
  benchmark::RegisterBenchmark("memory/idle_catch_up_1M_versions", kelvoran::idle_catch_up)
      ->UseManualTime()
      ->Unit(benchmark::kMillisecond)
      ->Iterations(30);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  kelvoran::print_figures();
  if (!kelvoran::g_runs.empty()) std::filesystem::remove_all(kelvoran::archive().folder);
  benchmark::Shutdown();
  return 0;
}
