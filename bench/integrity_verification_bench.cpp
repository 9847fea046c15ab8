// Verifying a whole store against the system's own tools on the same files, warm cache.
//
//   verify_integrity EVERYTHING over 2 GiB in 20,000 objects
//     vs  find objects -type f -print0 | xargs -0 openssl dgst -sha256 (one thread)
//     goal: >= 4x faster on 8 cores (run under taskset -c 0-7)
//   one object's check (512 MiB)  vs  openssl dgst -sha256 of that file   goal: >= 0.9x
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "core/archive_paths.hpp"
#include "database/connection.hpp"
#include "database/object_rows.hpp"
#include "integrity/ordered_checks.hpp"
#include "integrity/verification.hpp"
#include "store/object_store.hpp"
#include "bench_support.hpp"

namespace kelvoran {
namespace {

namespace fs = std::filesystem;

constexpr uint64_t kObjects = 20000;
// Integer division gives each object 2147483648 / 20000 = 107374 bytes, so the files add up to
// 2,147,480,000 bytes, 3,648 less than this constant.
constexpr uint64_t kStoreBytes = 2ull << 30;
constexpr uint64_t kSingleBytes = 512ull << 20;

// Seconds of each run, gathered under a key. A benchmark registered more than once adds to the
// same list, so main takes the median over all its runs.
std::map<std::string, std::vector<double>> g_seconds;

std::string bench_folder() {
  static const std::string folder = bench::scratch_folder_named("verify");
  return folder;
}

using bench::write_whole;
using bench::xorshift_fill;

struct BenchArchive {
  ArchivePaths paths;
  DatabaseHandle db;
  ObjectStore store;
  std::string single_hash;
};

BenchArchive& archive() {
  // Built on the first call, by whichever benchmark runs first, and shared by the rest. Callers
  // fetch it before their timing loop, so the build stays out of the measured times.
  static BenchArchive a = [] {
    BenchArchive out{ArchivePaths::under(bench_folder() + "/archive"), nullptr, {"", ""}, ""};
    auto db = open_database(out.paths);
    if (!db) std::abort();
    out.db = *db;
    out.store = ObjectStore(out.paths.objects, out.paths.objects + "/.tmp");
    fs::create_directories(out.store.staging());
    uint64_t state = 0x9E3779B97F4A7C15ull;
    std::string bytes(kStoreBytes / kObjects, '\0');
    // Held until the lambda returns, because the rows are written through it. One transaction
    // spans all 20,000 upserts instead of a commit for each row.
    const DatabaseLock lock = lock_database(*out.db);
    (void)lock.execute("BEGIN");
    for (uint64_t i = 0; i < kObjects; ++i) {
      // The same state variable runs through every fill. Contents must differ: equal bytes would
      // give one hash and one path, leaving fewer than kObjects files.
      xorshift_fill(bytes, state);
      const std::string hash = sha256_hex(bytes);
      const std::string path = *object_path(out.store.root(), hash);
      fs::create_directories(fs::path(path).parent_path());
      write_whole(path, bytes);
      if (!upsert_object_row(lock, hash, static_cast<int64_t>(bytes.size()), true, 1)) std::abort();
    }
    (void)lock.execute("COMMIT");
    // The large object gets a root of its own and no database row. Inside the store, find would
    // hash it too, and the reference would read about 2.5 GiB instead of 2.
    std::string single(kSingleBytes, '\0');
    xorshift_fill(single, state);
    out.single_hash = sha256_hex(single);
    const std::string single_dir = bench_folder() + "/single";
    // The folder is named by the first two characters of the hash; the write below relies on
    // object_path placing the file there.
    fs::create_directories(single_dir + "/" + out.single_hash.substr(0, 2));
    write_whole(*object_path(single_dir, out.single_hash), single);
    return out;
  }();
  return a;
}

// The time includes starting the shell and the tools, not just the hashing. In a pipeline the
// status checked is that of the last command.
double run_command(const std::string& command) {
  const auto start = std::chrono::steady_clock::now();
  if (std::system(command.c_str()) != 0) std::abort();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void record(benchmark::State& state, const std::string& key, double seconds, uint64_t bytes) {
  state.SetIterationTime(seconds);
  g_seconds[key].push_back(seconds);
  // SetBytesProcessed replaces the total, so each run adds to the value read back: five runs over
  // 2 GiB end at 10 GiB.
  state.SetBytesProcessed(state.bytes_processed() + static_cast<int64_t>(bytes));
}

void BM_VerifyEverything(benchmark::State& state) {
  BenchArchive& a = archive();
  VerificationRun run;
  run.database = a.db.get();
  run.store = &a.store;
  // Argument 0 stands for the default number of workers; 1 and 4 are taken as given.
  run.workers = state.range(0) > 0 ? static_cast<size_t>(state.range(0)) : default_check_workers();
  // Only the argument 0 runs land in "all_ours", the key main reads. The scaling runs go to
  // "all_ours_1" and "all_ours_4", so they cannot shift the printed median.
  const std::string key = state.range(0) > 0 ? fmt::format("all_ours_{}", state.range(0)) : "all_ours";
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    auto report = run_integrity_verification(run, {ScopeKind::EVERYTHING, ""});
    // A pass that skipped or failed objects could look fast, so anything but a full count ends the
    // program.
    if (!report || report->verified != kObjects) std::abort();
    record(state, key, seconds_since(start), kStoreBytes);
  }
}

void BM_FindXargsOpenssl(benchmark::State& state) {
  BenchArchive& a = archive();
  for (auto _ : state) {
    record(state, "all_reference",
           run_command("find '" + a.store.root() + "' -type f -print0 | xargs -0 openssl dgst -sha256 >/dev/null"),
           kStoreBytes);
  }
}

void BM_VerifyOneObject(benchmark::State& state) {
  BenchArchive& a = archive();
  const std::string root = bench_folder() + "/single";
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    // Needs only a root folder and a hash, so the timing holds no database work.
    const IntegrityState checked = check_object_integrity(root, a.single_hash);
    if (checked.kind != IntegrityKind::VERIFIED) std::abort();
    record(state, "one_ours", seconds_since(start), kSingleBytes);
  }
}

void BM_OpensslDgstOne(benchmark::State& state) {
  BenchArchive& a = archive();
  const std::string path = *object_path(bench_folder() + "/single", a.single_hash);
  for (auto _ : state) {
    record(state, "one_reference", run_command("openssl dgst -sha256 '" + path + "' >/dev/null"), kSingleBytes);
  }
}

// Alternating pairs, so that a noisy neighbour weighs on both sides alike.
BENCHMARK(BM_FindXargsOpenssl)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);
// Five runs here, with one reference run before and four after the scaling runs, give each side
// five samples.
BENCHMARK(BM_VerifyEverything)->Arg(0)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
// How the pass scales with its threads.
BENCHMARK(BM_VerifyEverything)->Arg(1)->Arg(4)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_FindXargsOpenssl)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(4);
BENCHMARK(BM_OpensslDgstOne)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_VerifyOneObject)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

using bench::median;

}  // namespace
}  // namespace kelvoran

int main(int argc, char** argv) {
  using namespace kelvoran;
  // Only the folder is made here; the 2 GiB are written when a benchmark first calls archive().
  fs::create_directories(bench_folder());
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  const double all_ours = median(g_seconds["all_ours"]);
  const double all_reference = median(g_seconds["all_reference"]);
  if (all_ours > 0 && all_reference > 0) {
    // Reference time over ours, so higher is better: 2.0 s against 0.4 s prints 5.00x.
    fmt::print("figure: verify_integrity EVERYTHING, 2 GiB in 20,000 objects on {} threads: ours {:.3f} s, reference "
               "{:.3f} s (find | xargs openssl dgst -sha256), ratio {:.2f}x faster (goal >= 4x on 8 cores)\n",
               default_check_workers(), all_ours, all_reference, all_reference / all_ours);
  }
  const double one_ours = median(g_seconds["one_ours"]);
  const double one_reference = median(g_seconds["one_reference"]);
  if (one_ours > 0 && one_reference > 0) {
    const double gib = static_cast<double>(kSingleBytes) / (1 << 30);
    // gib is 0.5, so 0.25 s prints as 2.00 GiB/s. The ratio of times, reference over ours, equals
    // our throughput over the reference's.
    fmt::print("figure: one object's check, 512 MiB: ours {:.2f} GiB/s, reference {:.2f} GiB/s (openssl dgst "
               "-sha256), ratio {:.2f} (goal >= 0.9)\n",
               gib / one_ours, gib / one_reference, one_reference / one_ours);
  }
  // Reached only on a normal end: an abort in a benchmark leaves the folder and its files on disk.
  fs::remove_all(bench_folder());
  return 0;
}
