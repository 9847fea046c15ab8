// Content hashing and storing against the system's own tools on the same files.
//
//   hash_file on a 1 GiB file        vs  openssl dgst -sha256     goal: throughput ratio >= 0.9
//   recording a new 256 MiB file     vs  cp + sync of that file   goal: time ratio <= 1.5
//     (ours: record_change, the path the watcher runs: one read that hashes while it stages,
//      fsync, admit by rename, folder fsyncs, the snapshot and event rows)
//
// Both sides read a file already in the page cache; each is repeated and the medians compared.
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

#include "analysis/ingest/recorder.hpp"
#include "core/archive_paths.hpp"
#include "database/connection.hpp"
#include "database/record_id.hpp"
#include "store/object_store.hpp"
#include "bench_support.hpp"

namespace kelvoran {
namespace {

namespace fs = std::filesystem;

constexpr uint64_t kHashBytes = 1ull << 30;
constexpr uint64_t kStoreBytes = 256ull << 20;

std::map<std::string, std::vector<double>> g_seconds;

std::string bench_folder() {
  static const std::string folder = bench::scratch_folder_named("store");
  return folder;
}

// Pseudo-random bytes (xorshift), so no layer can shortcut zeros.
void make_file(const std::string& path, uint64_t size) {
  if (fs::exists(path) && fs::file_size(path) == size) return;
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) std::abort();
  std::vector<uint64_t> block(1 << 17);
  uint64_t state = 0x9E3779B97F4A7C15ull;
  for (uint64_t written = 0; written < size;) {
    for (auto& word : block) {
      state ^= state << 13;
      state ^= state >> 7;
      state ^= state << 17;
      word = state;
    }
    const size_t n = std::min<uint64_t>(block.size() * sizeof(uint64_t), size - written);
    if (::write(fd, block.data(), n) != static_cast<ssize_t>(n)) std::abort();
    written += n;
  }
  ::fsync(fd);
  ::close(fd);
}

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
  state.SetBytesProcessed(state.bytes_processed() + static_cast<int64_t>(bytes));
}

void BM_HashFile(benchmark::State& state) {
  const std::string path = bench_folder() + "/hash-1g.bin";
  make_file(path, kHashBytes);
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    auto digest = hash_file(path);
    if (!digest) std::abort();
    benchmark::DoNotOptimize(digest->content_hash);
    record(state, "hash_ours", seconds_since(start), kHashBytes);
  }
}

void BM_OpensslDgst(benchmark::State& state) {
  const std::string path = bench_folder() + "/hash-1g.bin";
  make_file(path, kHashBytes);
  for (auto _ : state) {
    record(state, "hash_reference", run_command("openssl dgst -sha256 '" + path + "' >/dev/null"), kHashBytes);
  }
}

// The recording path itself: a new 256 MiB file settles in a watched project and record_change
// stores it (one read hashing while it stages, fsync, rename, folder fsyncs, the rows). Each
// iteration uses a fresh archive, so the content is new every time.
void BM_RecordNewFile(benchmark::State& state) {
  const std::string source = bench_folder() + "/store-256m.bin";
  make_file(source, kStoreBytes);
  int run = 0;
  for (auto _ : state) {
    const std::string dir = fmt::format("{}/record{}", bench_folder(), run++);
    const ArchivePaths paths = ArchivePaths::under(dir + "/archive");
    if (!create_archive_folders(paths)) std::abort();
    auto db = open_database(paths);
    if (!db) std::abort();
    fs::create_directories(paths.objects + "/.tmp");
    auto store = std::make_shared<ObjectStore>(paths.objects, paths.objects + "/.tmp");
    Recorder recorder(*db, store, EngineSettings{});
    const std::string root = dir + "/project";
    fs::create_directories(root);
    const std::string project_id = new_record_id("prj");
    {
      auto lock = lock_database(**db);
      auto insert = lock.prepare("INSERT INTO projects (id, name, root_path, created_at, updated_at, last_scan_at) "
                                 "VALUES (?1, 'bench', ?2, 0, 0, NULL)");
      if (!insert || !insert->bind_text(1, project_id) || !insert->bind_text(2, root) || !insert->execute()) std::abort();
    }
    // Linked, not copied: the file's bytes are in the page cache as the reference's are.
    fs::create_hard_link(source, root + "/new.bin");
    const WatchedProject project{project_id, fs::canonical(root).string()};
    const auto start = std::chrono::steady_clock::now();
    auto recorded = record_change(recorder, project, "new.bin", false);
    if (!recorded || recorded->size() != 1) std::abort();
    record(state, "store_ours", seconds_since(start), kStoreBytes);
    fs::remove_all(dir);
  }
}

void BM_CpAndSync(benchmark::State& state) {
  const std::string source = bench_folder() + "/store-256m.bin";
  make_file(source, kStoreBytes);
  const std::string target = bench_folder() + "/copy.bin";
  for (auto _ : state) {
    fs::remove(target);
    record(state, "store_reference", run_command("cp '" + source + "' '" + target + "' && sync '" + target + "'"),
           kStoreBytes);
  }
}

BENCHMARK(BM_HashFile)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_OpensslDgst)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_RecordNewFile)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(7);
BENCHMARK(BM_CpAndSync)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(7);

using bench::median;

}  // namespace
}  // namespace kelvoran

int main(int argc, char** argv) {
  using namespace kelvoran;
  fs::create_directories(bench_folder());
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  const double hash_ours = median(g_seconds["hash_ours"]);
  const double hash_reference = median(g_seconds["hash_reference"]);
  if (hash_ours > 0 && hash_reference > 0) {
    const double gib = static_cast<double>(kHashBytes) / (1 << 30);
    fmt::print("figure: hash_file 1 GiB: ours {:.2f} GiB/s, reference {:.2f} GiB/s (openssl dgst -sha256), "
               "ratio {:.2f} (goal >= 0.9)\n",
               gib / hash_ours, gib / hash_reference, hash_reference / hash_ours);
  }
  const double store_ours = median(g_seconds["store_ours"]);
  const double store_reference = median(g_seconds["store_reference"]);
  if (store_ours > 0 && store_reference > 0) {
    fmt::print("figure: recording a new 256 MiB file (record_change: one read, stored, rows written): ours {:.3f} s, "
               "reference {:.3f} s (cp + sync), ratio {:.2f} (goal <= 1.5)\n",
               store_ours, store_reference, store_ours / store_reference);
  }
  fs::remove_all(bench_folder());
  return 0;
}
