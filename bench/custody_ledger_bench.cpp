// The held test and the storage ledger on a large archive: 100,000 objects with their files and
// 1,000,000 stored snapshot rows (100,000 files of 10 versions each, every content named by ten
// versions of different files), plus archived artifacts and preservation sets.
//
//   compute_storage_ledger                     goal: under 2 s
//   the build_storage_ledger command's reply   reported beside it (ledger + JSON text)
//   is_content_held, one identity              goal: under 50 us; the union form measured beside it
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "core/archive_paths.hpp"
#include "core/clock.hpp"
#include "database/connection.hpp"
#include "database/record_id.hpp"
#include "ipc/commands/custody_commands.hpp"
#include "maintenance/holders.hpp"
#include "maintenance/storage_ledger.hpp"
#include "bench_support.hpp"

namespace kelvoran {
namespace {

namespace fs = std::filesystem;

// Kept equal to kFiles, because the spread of contents over snapshots and the ref_count of 10 in
// build_archive both rest on it.
constexpr int kObjects = 100000;
constexpr int kFiles = 100000;
constexpr int kVersionsPerFile = 10;
constexpr int kArtifacts = 1000;
constexpr int kSets = 100;
constexpr int kMembersPerSet = 10;

// One archive serves all the benchmarks here. The position of a hash in hashes is its object
// number, which the row formulas and held_test use to pick a content.
struct Archive {
  std::string folder;
  DatabaseHandle db;
  std::shared_ptr<ObjectStore> store;
  std::vector<std::string> hashes;
};

// Seconds per iteration under the keys "ledger", "reply", "held" and "union". main takes medians
// from them, and an empty list tells it that a benchmark was filtered out.
std::map<std::string, std::vector<double>> g_seconds;
std::string g_reply_size;

void must(bool ok, const char* what) {
  if (!ok) {
    fmt::print(stderr, "bench setup failed: {}\n", what);
    std::abort();
  }
}

// The statement's own text serves as the failure message.
void exec(const DatabaseLock& lock, const std::string& sql) { must(lock.execute(sql).has_value(), sql.c_str()); }

// Writes the object files first, then all rows in one transaction, because committing over a
// million inserts singly would dominate the setup.
Archive build_archive() {
  Archive a;
  a.folder = bench::scratch_folder_named("custody");
  fs::remove_all(a.folder);
  const ArchivePaths paths = ArchivePaths::under(a.folder + "/archive");
  auto opened = open_database(paths);
  must(opened.has_value(), "open");
  a.db = *opened;
  a.store = std::make_shared<ObjectStore>(paths.objects, paths.objects + "/.tmp");

  for (int i = 0; i < kObjects; ++i) a.hashes.push_back(sha256_hex(fmt::format("object {}", i)));
  // The files are written directly to their object paths, not through the store. Each holds the 64
  // characters of its hash, which matches the size of 64 given in the rows.
  for (const std::string& hash : a.hashes) {
    const std::string path = *object_path(a.store->root(), hash);
    fs::create_directories(fs::path(path).parent_path());
    FILE* f = std::fopen(path.c_str(), "wb");
    must(f != nullptr, "object file");
    std::fwrite(hash.data(), 1, hash.size(), f);
    std::fclose(f);
  }

  auto lock = lock_database(*a.db);
  exec(lock, "BEGIN");
  const std::string project = new_record_id("prj");
  exec(lock, fmt::format("INSERT INTO projects (id, name, root_path, created_at, updated_at) "
                         "VALUES ('{}', 'Studio', '/bench/studio', 1, 1)", project));
  {
    // The ref_count of 10 is a literal that has to match the snapshots below. For a fixed version,
    // the files map one to one onto the contents, so ten versions name each content ten times.
    auto object = *lock.prepare("INSERT INTO objects (content_hash, size, ref_count, stored, created_at) "
                                "VALUES (?1, 64, 10, 1, 1)");
    for (const std::string& hash : a.hashes) {
      must(object.bind_text(1, hash) && object.execute() && object.reset(), "object row");
    }
  }
  auto file = *lock.prepare("INSERT INTO files (id, project_id, current_path, original_path, extension, created_at, "
                            "last_seen_at, status) VALUES (?1, ?2, ?3, ?3, 'png', 1, 1, 'ACTIVE')");
  auto snapshot = *lock.prepare("INSERT INTO snapshots (id, file_id, content_hash, size, mime_type, extension, stored, "
                                "captured_at, created_at) VALUES (?1, ?2, ?3, 64, 'image/png', 'png', 1, ?4, ?4)");
  for (int f = 0; f < kFiles; ++f) {
    const std::string file_id = new_record_id("fil");
    // Spreads the files over 500 folders: file 1234 becomes shoots/234/frame-001234.png. Parameter
    // 3 fills both the current and the original path.
    must(file.bind_text(1, file_id) && file.bind_text(2, project) &&
             file.bind_text(3, fmt::format("shoots/{:03}/frame-{:06}.png", f % 500, f)) && file.execute() &&
             file.reset(),
         "file row");
    for (int v = 0; v < kVersionsPerFile; ++v) {
      // Version v of file f names content (f + v * 10007) mod N: ten files per content.
      const std::string& hash = a.hashes[(f + v * 10007) % kObjects];
      // The time is different for every snapshot because v stays below 10: file 2, version 3 gets
      // 1000 + 20 + 3 = 1023.
      must(snapshot.bind_text(1, new_record_id("snp")) && snapshot.bind_text(2, file_id) &&
               snapshot.bind_text(3, hash) && snapshot.bind_int(4, 1000 + f * 10 + v) && snapshot.execute() &&
               snapshot.reset(),
           "snapshot row");
    }
  }
  // This text does not pass through fmt::format, so the braces are stored as they stand, as an
  // empty JSON object.
  auto artifact = *lock.prepare(
      "INSERT INTO artifacts (id, content_hash, display_name, source_path, byte_size, custody, format, extension, "
      "width, height, discovered_at, analysed_at, analysis_version, fingerprint, container, snapshot_id) "
      "VALUES (?1, ?2, ?3, NULL, 64, 'ARCHIVED', NULL, NULL, NULL, NULL, 1, 1, 1, '', '{}', NULL)");
  for (int i = 0; i < kArtifacts; ++i) {
    // The largest product is 999 * 97 = 96,903, below kObjects, so every artifact has a content of
    // its own.
    must(artifact.bind_text(1, new_record_id("art")) && artifact.bind_text(2, a.hashes[i * 97 % kObjects]) &&
             artifact.bind_text(3, fmt::format("found-{}.png", i)) && artifact.execute() && artifact.reset(),
         "artifact row");
  }
  for (int s = 0; s < kSets; ++s) {
    const std::string set = new_record_id("prs");
    // No column list is given, so the values must follow the order of the table's columns.
    exec(lock, fmt::format("INSERT INTO preservation_sets VALUES ('{}', 'Kept {}', 'MANUAL', 1, NULL, '[]', {})", set,
                           s, 5000 + s));
    for (int m = 0; m < kMembersPerSet; ++m) {
      // Set 2, member 3 names content 2018 + 93 = 2111. The remainder matters only for the last
      // set, whose later members pass 100,000 and wrap to the start.
      exec(lock, fmt::format("INSERT INTO preservation_members VALUES ('{}', '{}', 1, {})", set,
                             a.hashes[(s * 1009 + m * 31) % kObjects], m));
    }
  }
  exec(lock, "COMMIT");
  // Comes after the rows are in, so that the planner's statistics describe the full tables. The
  // checkpoint then moves the write-ahead log into the database file and truncates it, so the
  // timed reads do not have to go through a large log.
  exec(lock, "ANALYZE");
  exec(lock, "PRAGMA wal_checkpoint(TRUNCATE)");
  return a;
}

// Lets main clean up without calling archive() needlessly: if the filter selected no benchmark,
// that call would build the whole archive just to learn its folder.
bool g_built = false;

Archive& archive() {
  // The first benchmark to run pays for the build, before its loop and outside the manually
  // reported time.
  static Archive a = [] {
    g_built = true;
    return build_archive();
  }();
  return a;
}

double seconds_since(MonotonicInstant start) {
  return std::chrono::duration<double>(MonotonicClock::now() - start).count();
}

void BM_StorageLedger(benchmark::State& state) {
  Archive& a = archive();
  for (auto _ : state) {
    const auto start = MonotonicClock::now();
    auto ledger = compute_storage_ledger(*a.db, *a.store, unix_millis());
    const double s = seconds_since(start);
    // Checked after the clock is read. A ledger that lacks entries aborts the run, so it cannot
    // pass for a fast one.
    must(ledger.has_value() && ledger->entries.size() == kObjects, "ledger");
    state.SetIterationTime(s);
    g_seconds["ledger"].push_back(s);
  }
}

void BM_StorageLedgerReply(benchmark::State& state) {
  Archive& a = archive();
  auto app = std::make_shared<AppState>();
  app->custody = std::make_shared<CustodyLedger>(ArchiveHandles{a.db, a.store});
  const CommandArgs args("build_storage_ledger", "{}", false);
  for (auto _ : state) {
    const auto start = MonotonicClock::now();
    // Timed up to the finished reply text, so this covers the serialization as well as the ledger.
    auto reply = commands::build_storage_ledger(app, args);
    const double s = seconds_since(start);
    must(reply.has_value() && reply->text.has_value(), "reply");
    g_reply_size = fmt::format("{:.0f} MB", static_cast<double>(reply->text->size()) / 1e6);
    state.SetIterationTime(s);
    g_seconds["reply"].push_back(s);
  }
}

// Half the asked identities are held, half are not known at all.
template <bool kUnionForm>
void held_test(benchmark::State& state, const char* key) {
  Archive& a = archive();
  // The reference form: it joins the three kinds of holder first and filters by hash outside the
  // union. The text is built once, before any timing.
  const std::string union_sql =
      "SELECT COUNT(*) FROM (" +
      held_content_query({HolderKind::SNAPSHOT, HolderKind::ARCHIVED_ARTIFACT, HolderKind::PRESERVATION}) +
      ") AS live WHERE live.content_hash = ?1";
  // Both forms start from the same seed, so the union form is asked the first identities of the
  // same sequence.
  std::mt19937 random(7);
  for (auto _ : state) {
    const uint32_t pick = random();
    // An odd pick asks for a known content, an even one for the hash of a text no object was made
    // from. Pick 200,003 gives object 3; as kObjects is even, only odd-numbered objects are asked
    // for. The hash is ready before the clock starts.
    const std::string hash = pick % 2 ? a.hashes[pick % kObjects] : sha256_hex(fmt::format("unknown {}", pick));
    const auto start = MonotonicClock::now();
    bool held = false;
    if constexpr (kUnionForm) {
      a.db->count_query();
      auto lock = lock_database(*a.db);
      auto stmt = *lock.prepare(union_sql);
      // COUNT returns a row even when nothing matches, so a step without a row is a failure, not a
      // "not held" answer. Preparing the statement is part of the measured time.
      must(stmt.bind_text(1, hash).has_value() && *stmt.step(), "union form");
      held = stmt.column_int(0) > 0;
    } else {
      held = *is_content_held(*a.db, hash);
    }
    const double s = seconds_since(start);
    // Every object is named by ten snapshots, so the parity of the pick alone decides the right
    // answer.
    must(held == (pick % 2 == 1), "held answer");
    state.SetIterationTime(s);
    g_seconds[key].push_back(s);
  }
}

void BM_IsContentHeld(benchmark::State& state) { held_test<false>(state, "held"); }
void BM_IsContentHeldUnionForm(benchmark::State& state) { held_test<true>(state, "union"); }

// The counts are fixed, so the framework does not search for its own, and each median in main
// rests on exactly that many samples.
BENCHMARK(BM_StorageLedger)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_StorageLedgerReply)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_IsContentHeld)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(2000);
BENCHMARK(BM_IsContentHeldUnionForm)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(6);

using bench::median;

}  // namespace
}  // namespace kelvoran

int main(int argc, char** argv) {
  using namespace kelvoran;
  benchmark::Initialize(&argc, argv);
  // Leaves before anything runs, so a mistyped option does not cost an archive build.
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (!g_seconds["ledger"].empty()) {
    fmt::print("figure: storage ledger of 100,000 objects and 1,011,000 holders: ours {:.3f} s (goal < 2 s); the "
               "whole build_storage_ledger reply {:.3f} s ({})\n",
               median(g_seconds["ledger"]), median(g_seconds["reply"]), g_reply_size);
  }
  // The ratio needs both forms, so nothing is printed when the filter left one out.
  if (!g_seconds["held"].empty() && !g_seconds["union"].empty()) {
    const double ours = median(g_seconds["held"]) * 1e6;
    const double reference = median(g_seconds["union"]) * 1e6;
    fmt::print("figure: is_content_held: ours {:.1f} us, reference {:.1f} us (the union of the holder sub-queries "
               "with an outer WHERE), ratio {:.5f} (goal < 50 us)\n",
               ours, reference, ours / reference);
  }
  if (g_built) fs::remove_all(archive().folder);
  return 0;
}
