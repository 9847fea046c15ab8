// Reads that share the large archive with everything else: the visual memory's catch-up, search
// and audit as the page runs them around every search, a continuity trace, and the standing of a
// preservation set of 5,000 members. Each runs with a probe thread beside it that takes the
// database lock once per millisecond, as a recording, a command or a history read would, and
// prints the probe's longest wait and the operation's own time.
//
// The archive is the maintenance benchmarks' one (100,000 files, 1,000,000 stored versions, 10%
// of them raster-named), its database only: no object bytes, so every comparison a search or a
// trace tries finds its candidate unreadable and the figures are those of the reads. Added to
// it once per run: an index row for every indexable content (a search finds nothing missing) and
// for others up to 100,000 rows, every row resembling one imported subject (a trace's scalar
// stage passes all of them), and a preservation set of 5,000 recorded contents.
//
// The memory round runs twice per iteration on a fresh index handle: first as the first search
// after start-up, then as every later one.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "analysis/image/image_codec.hpp"
#include "archaeology/artifact_import.hpp"
#include "archaeology/artifact_registry.hpp"
#include "archaeology/fingerprint/fingerprint_json.hpp"
#include "bench_support.hpp"
#include "set_up_guard.hpp"
#include "continuity/continuity_sources.hpp"
#include "continuity/continuity_trace.hpp"
#include "core/archive_paths.hpp"
#include "database/connection.hpp"
#include "database/record_id.hpp"
#include "lock_probe.hpp"
#include "maintenance_archive.hpp"
#include "memory/artifact_search.hpp"
#include "memory/index/index_upkeep.hpp"
#include "memory/memory_index.hpp"
#include "preservation/preservation_standing.hpp"
#include "preservation/records/preservation_store.hpp"
#include "replay/thumbnail_cache.hpp"
#include "store/object_store.hpp"

namespace kelvoran {
namespace {

#ifndef KELVORAN_BENCH_CACHE
#define KELVORAN_BENCH_CACHE "bench-cache"
#endif

namespace fs = std::filesystem;

constexpr size_t kIndexRows = 100'000;
constexpr size_t kPreservationMembers = 5'000;

using bench::give_up;
using bench::need;

std::string scratch() {
  static const std::string folder = [] {
    std::string f = bench::scratch_folder_named("shared-archive");
    fs::create_directories(f);
    return f;
  }();
  return folder;
}

// A picture that passes the subject's scalar stage: its shape, brightness, colour and edges,
// hashes and histograms of its own.
Fingerprint resembling(const Fingerprint& subject, std::mt19937_64& random) {
  std::uniform_real_distribution<double> unit(0, 1);
  Fingerprint f = subject;
  f.ahash = fmt::format("{:016x}", random());
  f.dhash = fmt::format("{:016x}", random());
  f.phash = fmt::format("{:016x}", random());
  for (auto& v : f.colour_histogram) v = std::max(0.0, v + (unit(random) - 0.5) * 0.01);
  f.mean_luminance = subject.mean_luminance + (unit(random) - 0.5);
  return f;
}

// A small generated picture of smooth gradients, imported as the subject of searches and traces.
std::string subject_picture() {
  DecodedImage image = make_image(160, 120, ColourType::Rgb8);
  for (uint32_t y = 0; y < image.height; ++y) {
    for (uint32_t x = 0; x < image.width; ++x) {
      uint8_t* p = &image.samples8[(size_t{y} * image.width + x) * 3];
      p[0] = static_cast<uint8_t>(x * 255 / image.width);
      p[1] = static_cast<uint8_t>(y * 255 / image.height);
      p[2] = static_cast<uint8_t>((x + y) % 256);
    }
  }
  auto png = encode_png(image);
  if (!png) give_up("could not encode the subject");
  return *png;
}

struct Reads {
  std::string folder;
  DatabaseHandle db;
  ObjectStoreHandle store;
  std::shared_ptr<ArtifactRegistry> registry;
  std::string subject_id;
  PreservationSet set;
};

// Index rows for every indexable content, then for others in hash order up to kIndexRows.
void fill_index(const Database& db, const Fingerprint& subject) {
  std::mt19937_64 random(17);
  auto lock = lock_database(db);
  need(lock.execute("BEGIN"));
  auto insert = need(lock.prepare(
      "INSERT OR IGNORE INTO visual_index (content_hash, index_version, indexed_at, width, height, aspect_ratio, "
      "ahash, dhash, phash, edge_density, chroma_spread, mean_luminance, fingerprint) "
      "VALUES (?1, 1, 1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11)"));
  auto hashes = need(lock.prepare(
      "SELECT DISTINCT content_hash FROM snapshots WHERE stored = 1 AND lower(extension) IN ('png', 'jpg') "
      "UNION ALL SELECT content_hash FROM objects"));
  size_t rows = 0;
  while (rows < kIndexRows && need(hashes.step())) {
    const Fingerprint f = resembling(subject, random);
    need(insert.reset());
    need(insert.bind_text(1, hashes.column_text(0)));
    need(insert.bind_int(2, f.width));
    need(insert.bind_int(3, f.height));
    need(insert.bind_double(4, f.aspect_ratio));
    need(insert.bind_text(5, f.ahash));
    need(insert.bind_text(6, f.dhash));
    need(insert.bind_text(7, f.phash));
    need(insert.bind_double(8, f.edge_density));
    need(insert.bind_double(9, f.chroma_spread));
    need(insert.bind_double(10, f.mean_luminance));
    need(insert.bind_text(11, serialize_fingerprint(f)));
    need(insert.execute());
    rows += static_cast<size_t>(sqlite3_changes(lock.connection()));
  }
  need(lock.execute("COMMIT"));
}

std::string add_preservation(const Database& db) {
  const std::string id = new_record_id("prs");
  auto lock = lock_database(db);
  need(lock.execute("BEGIN"));
  need(lock.execute(fmt::format("INSERT INTO preservation_sets (id, label, source_kind, source_version, subject_hash, "
                                "evidence, created_at) VALUES ('{}', 'kept', 'MANUAL', 1, NULL, '[]', 1)",
                                id)));
  need(lock.execute(fmt::format("INSERT INTO preservation_members (preservation_id, content_hash, "
                                "available_at_creation, position) SELECT '{}', content_hash, 1, rowid FROM objects "
                                "ORDER BY created_at DESC LIMIT {}",
                                id, kPreservationMembers)));
  need(lock.execute("COMMIT"));
  return id;
}

Reads& reads() {
  static Reads r = [] {
    const char* root = std::getenv("KELVORAN_BENCH_CACHE");
    const auto archive =
        need(bench::cached_maintenance_archive(root ? root : KELVORAN_BENCH_CACHE, bench::MaintenanceArchiveShape{}));
    Reads made;
    made.folder = scratch() + "/archive";
    fs::create_directories(made.folder);
    fs::copy_file(archive.folder + "/kelvoran.db", made.folder + "/kelvoran.db", fs::copy_options::overwrite_existing);
    const ArchivePaths paths = ArchivePaths::under(made.folder);
    made.db = need(open_database(paths));
    fs::create_directories(paths.objects + "/.tmp");
    fs::create_directories(paths.thumbnails);
    made.store = std::make_shared<ObjectStore>(paths.objects, paths.objects + "/.tmp");
    made.registry = std::make_shared<ArtifactRegistry>(paths.data_dir, made.db, made.store,
                                                       std::make_shared<ThumbnailCache>(paths.thumbnails));
    const std::string subject_file = scratch() + "/subject.png";
    bench::write_whole(subject_file, subject_picture());
    const Artifact subject = need(import_file_as_artifact(*made.registry, subject_file, false));
    made.subject_id = subject.id;
    fill_index(*made.db, need(parse_fingerprint(subject.fingerprint)));
    const std::string set_id = add_preservation(*made.db);
    {
      auto lock = lock_database(*made.db);
      made.set = *need(load_preservation_set(lock, set_id));
      need(lock.execute("PRAGMA wal_checkpoint(TRUNCATE)"));
    }
    ::sync();
    return made;
  }();
  return r;
}

std::map<std::string, std::vector<bench::ProbedOperation>> g_runs;
std::map<std::string, std::vector<double>> g_parts_s;

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The page's round around one search: catch-up of at most 64, the search, the audit.
void memory_round(const MemoryIndex& index, const std::string& name) {
  Reads& r = reads();
  std::atomic<bool> cancel{false};
  double catch_up_s = 0, search_s = 0, audit_s = 0;
  const auto run = bench::run_probed(*r.db, [&] {
    auto start = std::chrono::steady_clock::now();
    const IndexCatchUpResult caught = need(catch_up_index(index, kCatchUpLimit, cancel, {}));
    catch_up_s = seconds_since(start);
    if (caught.examined != 0) give_up(fmt::format("the catch-up found {} contents to index", caught.examined));
    start = std::chrono::steady_clock::now();
    need(search_memory_for_artifact(r.registry, r.subject_id, MemoryScope{}, cancel, {}));
    search_s = seconds_since(start);
    start = std::chrono::steady_clock::now();
    const IndexAudit audit = need(audit_index(index));
    audit_s = seconds_since(start);
    if (audit.missing != 0) give_up(fmt::format("the audit found {} contents missing", audit.missing));
  });
  g_runs[name].push_back(run);
  g_parts_s[name + " catch-up"].push_back(catch_up_s);
  g_parts_s[name + " search"].push_back(search_s);
  g_parts_s[name + " audit"].push_back(audit_s);
}

void memory_rounds(benchmark::State& state) {
  Reads& r = reads();
  for (auto _ : state) {
    const MemoryIndex index(r.db, r.store);
    memory_round(index, "first");
    memory_round(index, "later");
    state.SetIterationTime(g_runs["first"].back().seconds + g_runs["later"].back().seconds);
  }
}

void trace(benchmark::State& state) {
  Reads& r = reads();
  std::atomic<bool> cancel{false};
  for (auto _ : state) {
    const ArchiveContinuitySources sources(r.registry);
    ContinuityAccounting accounting;
    const auto run = bench::run_probed(*r.db, [&] {
      accounting = need(run_continuity_trace(sources, r.subject_id, MemoryScope{}, cancel, {})).accounting;
    });
    if (accounting.scalar_survivors < kIndexRows - 1) {
      give_up(fmt::format("the trace's scalar stage kept {} rows", accounting.scalar_survivors));
    }
    state.SetIterationTime(run.seconds);
    g_runs["trace"].push_back(run);
  }
}

void standing(benchmark::State& state) {
  Reads& r = reads();
  for (auto _ : state) {
    ListedPreservation listed;
    const auto run = bench::run_probed(*r.db, [&] { listed = need(assess_preservation(*r.db, *r.store, r.set)); });
    if (listed.members.size() != kPreservationMembers) give_up("the standing lost members");
    state.SetIterationTime(run.seconds);
    g_runs["standing"].push_back(run);
  }
}

void print_figures() {
  const std::pair<const char*, const char*> memory[] = {
      {"first", "the first memory search after start-up (catch-up of 64, search_memory, audit) over 1,000,000 "
                "stored versions, nothing to index"},
      {"later", "a later memory search (catch-up of 64, search_memory, audit) over 1,000,000 stored versions, "
                "nothing to index"}};
  for (const auto& [key, name] : memory) {
    if (g_runs[key].empty()) continue;
    bench::print_lock_figure(name, bench::median_of(g_runs[key]), 100);
    fmt::print("  of which: catch-up {:.3f} s, search {:.3f} s, audit {:.3f} s\n",
               bench::median(g_parts_s[std::string(key) + " catch-up"]),
               bench::median(g_parts_s[std::string(key) + " search"]),
               bench::median(g_parts_s[std::string(key) + " audit"]));
  }
  if (!g_runs["trace"].empty()) {
    bench::print_lock_figure("trace_continuity with 100,000 scalar survivors", bench::median_of(g_runs["trace"]), 100);
  }
  if (!g_runs["standing"].empty()) {
    bench::print_lock_figure("assess_preservation of 5,000 members over 1,000,000 stored versions",
                             bench::median_of(g_runs["standing"]), 100);
  }
}

}  // namespace
}  // namespace kelvoran

int main(int argc, char** argv) {
  using namespace kelvoran;
  benchmark::RegisterBenchmark("memory/catch_up_search_audit_1M_versions", memory_rounds)
      ->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("continuity/trace_100k_survivors", trace)
      ->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("preservation/assess_5000_members", standing)
      ->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  print_figures();
  std::error_code ec;
  std::filesystem::remove_all(scratch(), ec);
  return 0;
}
