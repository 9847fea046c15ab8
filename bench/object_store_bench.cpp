// Content hashing and storing against the system's own tools on the same files.
//
//   hash_file on a 1 GiB file        vs  openssl dgst -sha256     goal: throughput ratio >= 0.9
//   storing a new 256 MiB file       vs  cp + sync of that file   goal: time ratio <= 1.5
//     (ours: hash_file, stage with SHA-256 while copying, fsync, admit by rename, folder fsyncs)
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

#include "store/object_store.hpp"

namespace kelvoran {
namespace {

namespace fs = std::filesystem;

constexpr uint64_t kHashBytes = 1ull << 30;
constexpr uint64_t kStoreBytes = 256ull << 20;

std::map<std::string, std::vector<double>> g_seconds;

std::string bench_folder() {
  const char* base = std::getenv("TMPDIR");
  static const std::string folder =
      fmt::format("{}/kelvoran-bench-store-{}", base && *base ? base : "/tmp", ::getpid());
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

void BM_StoreNewFile(benchmark::State& state) {
  const std::string source = bench_folder() + "/store-256m.bin";
  make_file(source, kStoreBytes);
  const std::string root = bench_folder() + "/objects";
  fs::create_directories(root + "/.tmp");
  const ObjectStore store(root, root + "/.tmp");
  for (auto _ : state) {
    for (const auto& entry : fs::directory_iterator(root)) {
      if (entry.path().filename() != ".tmp") fs::remove_all(entry.path());
    }
    const auto start = std::chrono::steady_clock::now();
    auto digest = hash_file(source);
    if (!digest) std::abort();
    auto stored = store_file_object(store, source, digest->content_hash);
    if (!stored || stored->already_present) std::abort();
    record(state, "store_ours", seconds_since(start), kStoreBytes);
  }
}

void BM_StoreNewFileOnePass(benchmark::State& state) {
  const std::string source = bench_folder() + "/store-256m.bin";
  make_file(source, kStoreBytes);
  const std::string root = bench_folder() + "/objects";
  fs::create_directories(root + "/.tmp");
  const ObjectStore store(root, root + "/.tmp");
  for (auto _ : state) {
    for (const auto& entry : fs::directory_iterator(root)) {
      if (entry.path().filename() != ".tmp") fs::remove_all(entry.path());
    }
    const auto start = std::chrono::steady_clock::now();
    auto stored = store_new_file(store, source);
    if (!stored || stored->admission.already_present) std::abort();
    record(state, "store_one_pass", seconds_since(start), kStoreBytes);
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
BENCHMARK(BM_StoreNewFile)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(7);
BENCHMARK(BM_StoreNewFileOnePass)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(7);
BENCHMARK(BM_CpAndSync)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(7);

double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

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
    fmt::print("figure: storing a new 256 MiB file: ours {:.3f} s, reference {:.3f} s (cp + sync), ratio {:.2f} "
               "(goal <= 1.5)\n",
               store_ours, store_reference, store_ours / store_reference);
  }
  const double one_pass = median(g_seconds["store_one_pass"]);
  if (one_pass > 0 && store_reference > 0) {
    fmt::print("figure: storing a new 256 MiB file in one pass (hashed while staged): ours {:.3f} s, reference "
               "{:.3f} s (cp + sync), ratio {:.2f} (goal <= 1.5)\n",
               one_pass, store_reference, one_pass / store_reference);
  }
  fs::remove_all(bench_folder());
  return 0;
}
