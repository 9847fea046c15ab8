// Preserving and listing a large selection: 100,000 content identities with their object files.
//
//   insert_preservation_set of 100,000 members     goal: under 2 s (presence looked at inside the transaction)
//   preserve_content of the same 100,000           goal: under 5 s, with its read-back standing
//   list_preservations over that set               goal: under 5 s
// The two commands are reported with the queries they performed (lock holds counted).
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
#include "preservation/preservation_standing.hpp"
#include "preservation/preserving.hpp"
#include "bench_support.hpp"

namespace kelvoran {
namespace {

namespace fs = std::filesystem;

// BM_PreserveContent also compares its secured count with this value. The figure lines in main
// spell out 100,000 as text, so a change here has to be made there too.
constexpr int kMembers = 100000;

// One archive shared by the three benchmarks. The service is built on the same database and store
// handles that the benchmarks use directly.
struct Archive {
  std::string folder;
  DatabaseHandle db;
  std::shared_ptr<ObjectStore> store;
  std::shared_ptr<PreservationService> service;
  std::vector<std::string> hashes;
};

// Samples and query counts are keyed by "insert", "preserve" and "list", and main reads them back
// under the same keys.
std::map<std::string, std::vector<double>> g_seconds;
std::map<std::string, uint64_t> g_queries;
// Lets main tell whether archive() ever ran, since calling it just to find the folder would build
// everything.
bool g_built = false;

void must(bool ok, const char* what) {
  if (!ok) {
    fmt::print(stderr, "bench setup failed: {}\n", what);
    std::abort();
  }
}

// Identities are the SHA-256 of "member 0" to "member 99999", so they are distinct and the same on
// every run. Each object file holds the text of its own hash, not bytes that hash to its name, so
// it serves presence lookups and not content checks.
Archive build_archive() {
  Archive a;
  a.folder = bench::scratch_folder_named("preservation");
  // A failed must() aborts without cleaning up, so anything left under this folder name goes
  // first.
  fs::remove_all(a.folder);
  const ArchivePaths paths = ArchivePaths::under(a.folder + "/archive");
  auto opened = open_database(paths);
  must(opened.has_value(), "open");
  a.db = *opened;
  a.store = std::make_shared<ObjectStore>(paths.objects, paths.objects + "/.tmp");
  a.service = std::make_shared<PreservationService>(a.db, a.store, ArchiveHandles{a.db, a.store});
  for (int i = 0; i < kMembers; ++i) a.hashes.push_back(sha256_hex(fmt::format("member {}", i)));
  for (const std::string& hash : a.hashes) {
    const std::string path = *object_path(a.store->root(), hash);
    fs::create_directories(fs::path(path).parent_path());
    FILE* f = std::fopen(path.c_str(), "wb");
    must(f != nullptr, "object file");
    std::fwrite(hash.data(), 1, hash.size(), f);
    std::fclose(f);
  }
  return a;
}

// The function-local static is built on the first call and reused afterwards. Benchmarks call this
// ahead of their loops, which keeps the build out of the measured times.
Archive& archive() {
  static Archive a = build_archive();
  g_built = true;
  return a;
}

// The untyped pointer has to be an ObjectStore, as the cast is unchecked; BM_InsertPreservationSet
// passes a.store.get().
bool present_probe(const void* store, std::string_view hash) {
  return object_file_present(static_cast<const ObjectStore*>(store)->root(), hash);
}

// The lock is released on return, before the measured call starts.
void clear_sets(const Archive& a) {
  auto lock = lock_database(*a.db);
  must(lock.execute("DELETE FROM preservation_sets").has_value(), "clear");
}

// Locals of the callable are destroyed before the second clock reading, so freeing a result counts
// towards the time.
template <class F>
double timed(F&& f) {
  const auto start = std::chrono::steady_clock::now();
  f();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void BM_InsertPreservationSet(benchmark::State& state) {
  Archive& a = archive();
  std::vector<MemberAvailability> members;
  for (const std::string& hash : a.hashes) members.push_back({hash, true});
  for (auto _ : state) {
    clear_sets(a);
    // Made anew for each iteration with its own record id, outside the timed part.
    const PreservationDraft draft{new_record_id("prs"), "bench", PreservationSource::MANUAL, std::nullopt, {}, 1};
    const double s = timed([&] {
      must(insert_preservation_set(*a.db, draft, members, present_probe, a.store.get()).has_value(), "insert");
    });
    state.SetIterationTime(s);
    g_seconds["insert"].push_back(s);
  }
}

void BM_PreserveContent(benchmark::State& state) {
  Archive& a = archive();
  for (auto _ : state) {
    clear_sets(a);
    // Read after clear_sets, so the clearing DELETE stays out of the difference.
    const uint64_t before = a.db->queries_performed();
    const double s = timed([&] {
      auto result = preserve_content(*a.service, a.hashes, "bench", Completeness::AVAILABLE_MEMBERS);
      // A partly secured set aborts the run instead of passing as a fast sample.
      must(result.has_value() && result->listed.secured == kMembers, "preserve");
    });
    g_queries["preserve"] = a.db->queries_performed() - before;
    state.SetIterationTime(s);
    g_seconds["preserve"].push_back(s);
  }
}

void BM_ListPreservations(benchmark::State& state) {
  Archive& a = archive();
  clear_sets(a);
  // Listing is measured over this single set, made once before the loop; the size check of 1 below
  // relies on the clearing above.
  must(preserve_content(*a.service, a.hashes, "bench", Completeness::AVAILABLE_MEMBERS).has_value(), "set");
  for (auto _ : state) {
    const uint64_t before = a.db->queries_performed();
    const double s = timed([&] {
      auto listed = list_preservations(*a.db, *a.store);
      must(listed.has_value() && listed->size() == 1, "list");
      // Serializing the result is part of the measured time, and DoNotOptimize keeps the compiler
      // from dropping it.
      benchmark::DoNotOptimize(serialize_listed_preservations(*listed));
    });
    // Assigned, not added up, so the figure shows the last iteration's count beside a median time.
    g_queries["list"] = a.db->queries_performed() - before;
    state.SetIterationTime(s);
    g_seconds["list"].push_back(s);
  }
}

// Manual time makes the library report what SetIterationTime received, leaving out the clearing
// between iterations.
BENCHMARK(BM_InsertPreservationSet)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_PreserveContent)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_ListPreservations)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

using bench::median;

}  // namespace
}  // namespace kelvoran

int main(int argc, char** argv) {
  using namespace kelvoran;
  benchmark::Initialize(&argc, argv);
  // Initialize removes the flags it knows; a leftover argument ends the run before an archive is
  // built.
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  // A benchmark left out by a filter has no samples, and its figure is skipped.
  if (!g_seconds["insert"].empty()) {
    fmt::print("figure: insert_preservation_set of 100,000 members: ours {:.3f} s (goal < 2 s)\n",
               median(g_seconds["insert"]));
  }
  if (!g_seconds["preserve"].empty()) {
    fmt::print("figure: preserve_content of 100,000 identities with its read-back standing: ours {:.3f} s, "
               "{} queries (goal < 5 s)\n",
               median(g_seconds["preserve"]), g_queries["preserve"]);
  }
  if (!g_seconds["list"].empty()) {
    fmt::print("figure: list_preservations over a set of 100,000 members: ours {:.3f} s, {} queries (goal < 5 s)\n",
               median(g_seconds["list"]), g_queries["list"]);
  }
  if (g_built) fs::remove_all(archive().folder);
  return 0;
}
