// The status bar's storage totals on a store of 300,000 object files, as the page asks for them
// when it opens a project: get_storage_stats through its command handler, against the same
// totals from one thread walking the store (the walk as it ran before it read shards side by
// side), alternated in the same run. A probe thread takes the database lock once per
// millisecond meanwhile: the walk must not hold it.
//
//   get_storage_stats on 300,000 objects   goal: under 250 ms
//
// The store (sparse files of random sizes under random hash names in 256 shard folders, and an
// empty staging folder) is made once and kept in $KELVORAN_BENCH_CACHE/store-300k.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "bench_support.hpp"
#include "database/connection.hpp"
#include "ipc/commands/storage_commands.hpp"
#include "lock_probe.hpp"
#include "maintenance/storage_stats.hpp"
#include "store/object_store.hpp"

#ifndef KELVORAN_BENCH_CACHE
#define KELVORAN_BENCH_CACHE "bench-cache"
#endif

namespace kelvoran {
namespace {

namespace fs = std::filesystem;

constexpr size_t kObjects = 300'000;

void must(bool ok, const char* what) {
  if (!ok) {
    fmt::print(stderr, "storage_stats_bench: {} failed\n", what);
    std::abort();
  }
}

// A random hash name of 64 lower-case hex digits.
std::string random_hash(std::mt19937_64& random) {
  return fmt::format("{:016x}{:016x}{:016x}{:016x}", random(), random(), random(), random());
}

// Made under a name of its own, then renamed into place whole: a store cut short never stands
// under the cached name.
void make_store(const std::string& folder) {
  const std::string partial = folder + fmt::format(".partial-{}", ::getpid());
  fs::remove_all(partial);
  fs::create_directories(partial + "/objects/.tmp");
  for (int shard = 0; shard < 256; ++shard) fs::create_directory(fmt::format("{}/objects/{:02x}", partial, shard));
  std::mt19937_64 random(38);
  for (size_t i = 0; i < kObjects; ++i) {
    const std::string hash = random_hash(random);
    const std::string path = partial + "/objects/" + hash.substr(0, 2) + "/" + hash.substr(2);
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    // Photographs of about 100 KB to 10 MB, as holes: the walk reads sizes, never bytes.
    must(fd >= 0 && ::ftruncate(fd, static_cast<off_t>(100'000 + random() % 10'000'000)) == 0, "making an object");
    ::close(fd);
  }
  fs::rename(partial, folder);
}

std::string cached_store() {
  const char* cache = std::getenv("KELVORAN_BENCH_CACHE");
  const std::string folder = std::string(cache && *cache ? cache : KELVORAN_BENCH_CACHE) + "/store-300k";
  if (!fs::exists(folder)) {
    fmt::print("making the store of {} objects in {}\n", kObjects, folder);
    fs::create_directories(fs::path(folder).parent_path());
    make_store(folder);
  }
  return folder + "/objects";
}

// An archive of its own whose objects folder is the cached store.
AppStateHandle open_state(const std::string& scratch) {
  ArchivePaths paths = ArchivePaths::under(scratch + "/archive");
  must(create_archive_folders(paths).has_value(), "creating the archive");
  auto db = open_database(paths);
  must(db.has_value(), "opening the database");
  paths.objects = cached_store();
  auto state = std::make_shared<AppState>();
  state->paths = paths;
  state->database = *db;
  return state;
}

double ms_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

// The handler, then the walk it hands aside, on this thread: the time until the page's answer.
Json ours(const AppStateHandle& state) {
  const CommandArgs args("get_storage_stats", "{}", false);
  auto reply = commands::get_storage_stats(state, args);
  must(reply.has_value(), "get_storage_stats");
  if (!reply->rest) return reply->json;
  auto rest = reply->rest();
  must(rest.has_value(), "get_storage_stats (its walk)");
  return rest->json;
}

// The same totals with the store walked by one thread.
Json reference(const AppStateHandle& state) {
  const StoreMeasure store = measure_object_store(state->paths.objects, 1);
  return storage_stats_json(StorageStats{.data_dir = state->paths.data_dir,
                                         .database_bytes = database_bytes_on_disk(state->paths.database),
                                         .object_count = store.count,
                                         .object_bytes = store.bytes});
}

void print_figure(const std::vector<double>& ours_ms, const std::vector<double>& reference_ms,
                  const std::vector<bench::ProbedOperation>& probed) {
  const double ours_median = bench::median(ours_ms);
  const double reference_median = bench::median(reference_ms);
  double longest_wait = 0;
  for (const auto& run : probed) longest_wait = std::max(longest_wait, run.probe.longest_wait_ms);
  fmt::print("figure: get_storage_stats on 300,000 objects: ours {:.0f} ms, reference {:.0f} ms (the same totals "
             "from one thread walking the store), ratio {:.2f} (goal under 250 ms); another thread's longest wait "
             "for the database lock meanwhile {:.1f} ms (median of the runs; {:.1f} ms at most, {} takes in the "
             "first), {} walking threads\n",
             ours_median, reference_median, ours_median / reference_median,
             bench::median_of(probed).probe.longest_wait_ms, longest_wait, bench::median_of(probed).probe.takes,
             default_store_walk_threads());
}

// Each iteration: ours with the lock probe beside it, then the reference; the two answers agree.
void BM_StorageStatsAlternated(benchmark::State& state) {
  const std::string scratch = bench::scratch_folder_named("storage-stats");
  const AppStateHandle app = open_state(scratch);
  must(ours(app) == reference(app), "the warming runs agreeing");
  std::vector<double> ours_ms, reference_ms;
  std::vector<bench::ProbedOperation> probed;
  for (auto _ : state) {
    Json answer;
    probed.push_back(bench::run_probed(*app->database, [&] { answer = ours(app); }));
    ours_ms.push_back(probed.back().seconds * 1000);
    const auto start = std::chrono::steady_clock::now();
    const Json expected = reference(app);
    reference_ms.push_back(ms_since(start));
    must(answer == expected && answer["object_count"] == static_cast<int64_t>(kObjects), "the answers agreeing");
    state.SetIterationTime(probed.back().seconds);
  }
  print_figure(ours_ms, reference_ms, probed);
  fs::remove_all(scratch);
}

BENCHMARK(BM_StorageStatsAlternated)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(9);

}  // namespace
}  // namespace kelvoran

BENCHMARK_MAIN();
