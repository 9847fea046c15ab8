// Explaining a preservation claim whose members total 2 GiB, against the system's own tool on
// the same files in the same run, warm cache.
//
//   explain_claim PRESERVATION of 10,000 members, 2 GiB
//     vs  xargs openssl dgst -sha256 over the same 10,000 object files (one thread)
//     goals: <= 1.1x its time single-threaded; >= 4x faster on 8 cores (run under taskset -c 0-7)
// The explanation does more than the reference: per member a ledger lookup under the database
// lock and a status of the object file, and the reply written.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "core/archive_paths.hpp"
#include "database/connection.hpp"
#include "database/object_rows.hpp"
#include "integrity/ordered_checks.hpp"
#include "preservation/records/preservation_store.hpp"
#include "provenance/explanation_builder.hpp"
#include "store/object_store.hpp"
#include "bench_support.hpp"

namespace kelvoran {
namespace {

namespace fs = std::filesystem;

constexpr uint64_t kMembers = 10000;
constexpr uint64_t kTotalBytes = 2ull << 30;
constexpr const char* kSetId = "prs_bench";

std::map<std::string, std::vector<double>> g_seconds;

std::string bench_folder() {
  static const std::string folder = bench::scratch_folder_named("explain");
  return folder;
}

using bench::write_whole;
using bench::xorshift_fill;

struct BenchArchive {
  ArchivePaths paths;
  DatabaseHandle db;
  ObjectStoreHandle store;
  std::unique_ptr<ProvenanceExplainer> explainer;
  std::string file_list;  // the object files, NUL-separated, for xargs
};

BenchArchive& archive() {
  static BenchArchive a = [] {
    BenchArchive out{ArchivePaths::under(bench_folder() + "/archive"), nullptr, nullptr, nullptr, ""};
    auto db = open_database(out.paths);
    if (!db) std::abort();
    out.db = *db;
    out.store = std::make_shared<ObjectStore>(out.paths.objects, out.paths.objects + "/.tmp");
    fs::create_directories(out.store->staging());
    uint64_t state = 0x9E3779B97F4A7C15ull;
    std::string bytes(kTotalBytes / kMembers, '\0');
    std::vector<MemberAvailability> members;
    std::string list;
    {
      const DatabaseLock lock = lock_database(*out.db);
      (void)lock.execute("BEGIN");
      for (uint64_t i = 0; i < kMembers; ++i) {
        xorshift_fill(bytes, state);
        const std::string hash = sha256_hex(bytes);
        const std::string path = *object_path(out.store->root(), hash);
        fs::create_directories(fs::path(path).parent_path());
        write_whole(path, bytes);
        if (!upsert_object_row(lock, hash, static_cast<int64_t>(bytes.size()), true, 1)) std::abort();
        members.push_back({hash, true});
        list += path;
        list += '\0';
      }
      (void)lock.execute("COMMIT");
    }
    const PreservationDraft draft{kSetId, "Two gibibytes", PreservationSource::MANUAL, std::nullopt, {}, 1};
    if (!insert_preservation_set(*out.db, draft, members)) std::abort();
    out.file_list = bench_folder() + "/objects.list";
    std::ofstream(out.file_list, std::ios::binary) << list;
    out.explainer = std::make_unique<ProvenanceExplainer>(out.db, out.store, ArchiveHandles{out.db, out.store});
    return out;
  }();
  return a;
}

double run_command(const std::string& command) {
  const auto start = std::chrono::steady_clock::now();
  if (std::system(command.c_str()) != 0) std::abort();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void record(benchmark::State& state, const std::string& key, double seconds) {
  state.SetIterationTime(seconds);
  g_seconds[key].push_back(seconds);
  state.SetBytesProcessed(state.bytes_processed() + static_cast<int64_t>(kTotalBytes));
}

// Arg 0: the threads the command would use (the processors this process may run on, at most 8).
void BM_ExplainPreservation(benchmark::State& state) {
  BenchArchive& a = archive();
  const size_t workers = state.range(0) > 0 ? static_cast<size_t>(state.range(0)) : default_check_workers();
  const std::string key = state.range(0) == 1 ? "ours_single" : "ours_all";
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    auto e = build_provenance_explanation(*a.explainer, Claim{ClaimKind::PRESERVATION, kSetId}, workers);
    if (!e || e->inputs.size() != kMembers || !e->reproducible.reproducible()) std::abort();
    const std::string reply = serialize_provenance_explanation(*e);
    benchmark::DoNotOptimize(reply.data());
    record(state, key, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
}

void BM_XargsOpenssl(benchmark::State& state) {
  BenchArchive& a = archive();
  for (auto _ : state) {
    record(state, "reference", run_command("xargs -0 -a '" + a.file_list + "' openssl dgst -sha256 >/dev/null"));
  }
}

// What this machine gives eight hashing processes at the moment: the ceiling any threaded pass
// meets when the cores are shared.
void BM_XargsOpensslEight(benchmark::State& state) {
  BenchArchive& a = archive();
  for (auto _ : state) {
    record(state, "reference_eight",
           run_command("xargs -0 -P8 -n1250 -a '" + a.file_list + "' openssl dgst -sha256 >/dev/null"));
  }
}

// Alternating, so that a noisy neighbour weighs on both sides alike.
BENCHMARK(BM_XargsOpenssl)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_ExplainPreservation)->Arg(1)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_ExplainPreservation)->Arg(0)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_XargsOpenssl)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(4);
BENCHMARK(BM_ExplainPreservation)->Arg(1)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_XargsOpensslEight)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

using bench::median;

}  // namespace
}  // namespace kelvoran

int main(int argc, char** argv) {
  using namespace kelvoran;
  fs::create_directories(bench_folder());
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  const double reference = median(g_seconds["reference"]);
  const double single = median(g_seconds["ours_single"]);
  const double all = median(g_seconds["ours_all"]);
  if (reference > 0 && single > 0) {
    fmt::print("figure: explain_claim PRESERVATION, 10,000 members in 2 GiB, one thread: ours {:.3f} s, reference "
               "{:.3f} s (xargs openssl dgst -sha256, hashing only), ratio {:.2f}x its time (goal <= 1.1x)\n",
               single, reference, single / reference);
  }
  if (reference > 0 && all > 0) {
    fmt::print("figure: explain_claim PRESERVATION, 10,000 members in 2 GiB, {} threads: ours {:.3f} s, reference "
               "{:.3f} s (xargs openssl dgst -sha256, one thread), ratio {:.2f}x faster (goal >= 4x on 8 cores)\n",
               default_check_workers(), all, reference, reference / all);
  }
  const double eight = median(g_seconds["reference_eight"]);
  if (reference > 0 && eight > 0) {
    fmt::print("note: eight openssl processes over the same files (xargs -P8) took {:.3f} s here, {:.2f}x faster than "
               "one; the cores are shared\n",
               eight, reference / eight);
  }
  fs::remove_all(bench_folder());
  return 0;
}
