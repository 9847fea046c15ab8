// A full-budget continuity trace: 48 fresh comparisons of 12-megapixel photographs, reached
// through a visual index of 100,000 rows, next to the same 48 comparisons made alone (the pairs
// the trace compared, in its order, each through the pair comparison) in the same run.
// Goal: the trace takes at most 1.1 times the sum of its comparisons.
//
// The archive is generated once and kept in $KELVORAN_BENCH_CACHE (default
// /tmp/kelvoran-bench-cache) under continuity-v2: 49 recorded photographs of one scene (4000 x
// 3000, JPEG, each edited a little further than the one before, with noise of its own), the
// artifacts that stand for them, 99,951 index rows of other pictures, and an outside copy of
// the scene imported as the subject. Before each trace and each round of comparisons the stored
// relations are removed, so every comparison is fresh. KELVORAN_BENCH_CONTINUITY_ROUNDS sets
// the number of rounds (default 1: a round is about three minutes here).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "archaeology/artifact_comparison.hpp"
#include "archaeology/artifact_import.hpp"
#include "archaeology/fingerprint/fingerprint_json.hpp"
#include "continuity/continuity_trace.hpp"
#include "database/connection.hpp"
#include "database/object_rows.hpp"
#include "generated_scene.hpp"
#include "image_fixtures.hpp"
#include "memory/index/visual_index.hpp"
#include "store/object_store.hpp"
#include "../bench_support.hpp"

namespace kelvoran {
namespace {

// The photographs count towards this total: the filler loop in build_fixture starts at
// kPhotographs, so it adds 100000 - 49 = 99,951 rows. The closing figure in main spells out
// 100,000 as text and does not follow this constant.
constexpr size_t kIndexRows = 100000;
// The subject is not one of these. It is a further file that fixture() writes and imports from
// outside the archive.
constexpr int kPhotographs = 49;
constexpr uint32_t kWidth = 4000, kHeight = 3000;
// Names the folder under the cache root. A cached archive is reused as long as this string stays
// the same, so a change to the scene, the edits or the row counts takes effect only with a new
// value here or an emptied cache.
constexpr const char* kFixtureVersion = "continuity-v2";

using bench::median;

// Stays active in release builds, unlike assert. Aborting during the build leaves the "ready"
// marker unwritten, so the next run starts again from an empty folder.
void check(bool ok, const char* what) {
  if (!ok) {
    fmt::print(stderr, "continuity bench fixture: {} failed\n", what);
    std::abort();
  }
}

// A picture unrelated to the scene: its own hashes, histograms that sum to 1 per channel.
Fingerprint other_picture(std::mt19937_64& random) {
  // Every value is drawn from the caller's generator, so adding or moving a draw here shifts the
  // contents of the pictures that follow.
  std::uniform_real_distribution<double> unit(0, 1);
  static const std::pair<uint32_t, uint32_t> kSizes[] = {{4000, 3000}, {3000, 4000}, {6000, 4000},
                                                         {1920, 1080}, {2048, 2048}, {1200, 1600}};
  Fingerprint f;
  const auto& size = kSizes[random() % 6];
  f.width = size.first;
  f.height = size.second;
  // The cast makes this a floating-point division, rounded to three decimals: 4000 x 3000 gives
  // 1.333 and 3000 x 4000 gives 0.75.
  f.aspect_ratio = std::round(double(f.width) / f.height * 1000) / 1000;
  // Zero-padded to 16 hex digits, so a small 64-bit value keeps the full width.
  f.ahash = fmt::format("{:016x}", random());
  f.dhash = fmt::format("{:016x}", random());
  f.phash = fmt::format("{:016x}", random());
  // Three channels of 32 bins laid end to end: channel c fills bins c * 32 to c * 32 + 31.
  f.colour_histogram.resize(96);
  for (int channel = 0; channel < 3; ++channel) {
    double sum = 0;
    // Cubing pulls the draws towards 0 (0.5 becomes 0.125), so a few bins dominate each channel.
    // The sum is gathered in the same pass because the next loop needs the finished total as its
    // divisor.
    for (int i = 0; i < 32; ++i) sum += f.colour_histogram[channel * 32 + i] = std::pow(unit(random), 3);
    for (int i = 0; i < 32; ++i) f.colour_histogram[channel * 32 + i] /= sum;
  }
  f.edge_histogram.resize(8);
  double edges = 0;
  for (auto& v : f.edge_histogram) edges += v = unit(random);
  for (auto& v : f.edge_histogram) v /= edges;
  f.edge_density = unit(random) * 0.5;
  f.chroma_spread = unit(random) * 80;
  // Falls between 20 and 235, which leaves out nearly black and nearly white pictures.
  f.mean_luminance = 20 + unit(random) * 215;
  return f;
}

// Made on the first call and kept, because each photograph starts from a copy of it. Only
// photograph() asks for it, so a run on a cached archive never generates it.
const testing::RawImage& scene() {
  static const testing::RawImage made = testing::scene_image(kWidth, kHeight, 21);
  return made;
}

// The scene with `edits` of its 8 x 8 cells (in one fixed shuffled order) brightened or
// darkened in their middle, and noise of its own in every seventh sample. Each edit moves the
// perceptual hashes a little, so the photographs lie along a line: each one's closest are its
// neighbours in the series, and consecutive ones measure as the same picture re-encoded.
std::string photograph(uint32_t seed, int edits) {
  testing::RawImage image = kelvoran::scene();
  std::vector<int> order(64);
  for (int i = 0; i < 64; ++i) order[i] = i;
  // The shuffle has a fixed seed, separate from the caller's, so the edits are nested: 3 edits
  // change the cells order[0] to order[2], and 4 edits change the same cells plus order[3]. There
  // are 64 cells, so edits must not exceed 64; the largest used is 48.
  std::mt19937 shuffle(3);
  std::shuffle(order.begin(), order.end(), shuffle);
  // For 4000 x 3000 a cell is 500 x 375 pixels.
  const uint32_t w = image.width / 8, h = image.height / 8;
  for (int e = 0; e < edits; ++e) {
    // Splits a cell number into column and row: cell 19 is column 3, row 2.
    const uint32_t cx = order[e] % 8, cy = order[e] / 8;
    uint64_t sum = 0;
    for (uint32_t y = cy * h; y < (cy + 1) * h; ++y) {
      // Steps by whole pixels, so only the first of the three samples of each pixel counts towards
      // the cell's mean.
      for (uint32_t x = cx * w; x < (cx + 1) * w; ++x) sum += image.samples[(size_t{y} * image.width + x) * 3];
    }
    // A dark cell is brightened and a light one darkened, so the shift of 90 has room to show
    // instead of being lost at the end of the range.
    const bool brighten = sum / (uint64_t{w} * h) < 128;
    // Leaves a quarter of the cell untouched on each side. With h = 375, h / 4 is 93, so rows 93
    // to 281 of the cell change; with w = 500, columns 125 to 374 do.
    for (uint32_t y = cy * h + h / 4; y < (cy + 1) * h - h / 4; ++y) {
      for (uint32_t x = cx * w + w / 4; x < (cx + 1) * w - w / 4; ++x) {
        for (size_t c = 0; c < 3; ++c) {
          uint8_t& v = image.samples[(size_t{y} * image.width + x) * 3 + c];
          // The sum is computed as int, so 200 + 90 = 290 is capped to 255 before it is narrowed
          // to a byte.
          v = static_cast<uint8_t>(brighten ? std::min(255, v + 90) : std::max(0, v - 90));
        }
      }
    }
  }
  // The caller's seed affects the noise alone. Two calls with equal edits and different seeds show
  // the same picture but differ in their samples.
  std::mt19937 random(seed);
  for (size_t i = 0; i < image.samples.size(); i += 7) {
    // Adds -4 to 4. The remainder is cast to int before 4 is subtracted, since an unsigned
    // subtraction would wrap. As 7 is not a multiple of 3, successive steps fall on each of the
    // three channels in turn.
    image.samples[i] = static_cast<uint8_t>(std::clamp(int(image.samples[i]) + int(random() % 9) - 4, 0, 255));
  }
  return testing::jpeg_file(image, 88);
}

// The opened archive and the subject's id. The registry is built on the same database handle, so
// rows changed through db are the ones it works with.
struct Fixture {
  std::string folder;
  DatabaseHandle db;
  std::shared_ptr<ArtifactRegistry> registry;
  std::string subject_id;
};

// Fills an empty archive: each photograph is stored, given its rows, indexed and made an artifact,
// and then the filler rows go straight into the index. The ids are fixed and the inserts plain, so
// it must not run twice on one archive; fixture() empties the folder first.
void build_fixture(const Fixture& f, const ObjectStoreHandle& store) {
  const Database& db = *f.db;
  check(bool(lock_database(db).execute(
            "INSERT INTO projects (id, name, root_path, created_at, updated_at) VALUES ('prj_b', 'Bench', '/b', 1, 1);"
            "INSERT INTO files (id, project_id, current_path, original_path, extension, created_at, last_seen_at, "
            "status) VALUES ('fil_b', 'prj_b', 'scene.jpg', 'scene.jpg', 'jpg', 1, 1, 'ACTIVE')")),
        "project rows");
  const std::string source = f.folder + "/photo.jpg";
  for (int i = 0; i < kPhotographs; ++i) {
    // Photograph i has i edits and the seed 100 + i, so the series runs from 0 to 48 edits and
    // each file has its own noise.
    const std::string bytes = photograph(100 + i, i);
    // The same path is rewritten each time. The temporary stream closes at the end of this
    // statement, so the file is complete on disk before store_file_object is given its path.
    std::ofstream(source, std::ios::binary | std::ios::trunc).write(bytes.data(), std::streamsize(bytes.size()));
    const std::string hash = sha256_hex(bytes);
    check(bool(store_file_object(*store, SourceFile{source, bytes.size()}, hash)), "storing a photograph");
    {
      // The lock lives only in this block. It is released before index_content and
      // artifact_for_content, which are handed the database and the registry, not this lock.
      auto lock = lock_database(db);
      check(bool(upsert_object_row(lock, hash, static_cast<int64_t>(bytes.size()), true, 1)), "object row");
      auto insert = lock.prepare(
          "INSERT INTO snapshots (id, file_id, content_hash, size, mime_type, extension, stored, captured_at, "
          "created_at) VALUES (?1, 'fil_b', ?2, ?3, 'image/jpeg', 'jpg', 1, ?4, ?4)");
      // The chain stops at the first step that fails, and insert is tested before it is used.
      // Parameter 4 fills both times, so photograph 3 is captured at 1003 and the times rise with
      // the edits.
      check(insert && insert->bind_text(1, fmt::format("snp_b{}", i)) && insert->bind_text(2, hash) &&
                insert->bind_int(3, static_cast<int64_t>(bytes.size())) && insert->bind_int(4, 1000 + i) &&
                insert->execute(),
            "snapshot row");
    }
    check(bool(index_content(db, *store, hash)), "indexing a photograph");
    check(bool(artifact_for_content(*f.registry, hash)), "the artifact of a photograph");
  }
  std::mt19937_64 random(5);
  auto lock = lock_database(db);
  // One transaction for all the filler rows, so that SQLite does not commit 99,951 times.
  check(bool(lock.execute("BEGIN")), "begin");
  auto insert = lock.prepare(
      "INSERT INTO visual_index (content_hash, index_version, indexed_at, width, height, aspect_ratio, ahash, dhash, "
      "phash, edge_density, chroma_spread, mean_luminance, fingerprint) "
      "VALUES (?1, 1, 1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11)");
  check(bool(insert), "index insert");
  for (size_t i = kPhotographs; i < kIndexRows; ++i) {
    const Fingerprint p = other_picture(random);
    // 64 hex digits, the length of a SHA-256. The last 16 hold the row number, which keeps the
    // hashes distinct from each other whatever the generator returns. Row 49 ends in 31, its
    // number in hex.
    const std::string hash = fmt::format("{:016x}{:016x}{:016x}{:016x}", random(), random(), random(), i);
    // The statement is reused, so it is reset before each new binding. The separate columns and
    // the serialized fingerprint come from the same picture and so agree.
    check(insert->reset() && insert->bind_text(1, hash) && insert->bind_int(2, p.width) &&
              insert->bind_int(3, p.height) && insert->bind_double(4, p.aspect_ratio) && insert->bind_text(5, p.ahash) &&
              insert->bind_text(6, p.dhash) && insert->bind_text(7, p.phash) && insert->bind_double(8, p.edge_density) &&
              insert->bind_double(9, p.chroma_spread) && insert->bind_double(10, p.mean_luminance) &&
              insert->bind_text(11, serialize_fingerprint(p)) && insert->execute(),
          "index row");
  }
  check(bool(lock.execute("COMMIT")), "commit");
}

Fixture& fixture() {
  static Fixture made = [] {
    Fixture f;
    const char* cache = std::getenv("KELVORAN_BENCH_CACHE");
    f.folder = (std::filesystem::path(cache ? cache : "/tmp/kelvoran-bench-cache") / kFixtureVersion).string();
    // Only the marker's presence counts, not its text. A folder without it is taken for an
    // unfinished build and removed.
    const bool ready = std::filesystem::exists(f.folder + "/ready");
    if (!ready) {
      std::filesystem::remove_all(f.folder);
      std::filesystem::create_directories(f.folder);
    }
    const ArchivePaths paths = ArchivePaths::under(f.folder + "/archive");
    auto db = open_database(paths);
    check(bool(db), "opening the archive");
    f.db = *db;
    auto store = std::make_shared<ObjectStore>(paths.objects, paths.objects + "/.tmp");
    // Creating a directory that exists is not an error, so these lines serve both a new and a
    // cached archive.
    std::filesystem::create_directories(paths.objects + "/.tmp");
    std::filesystem::create_directories(paths.thumbnails);
    f.registry = std::make_shared<ArtifactRegistry>(paths.data_dir, f.db, store,
                                                    std::make_shared<ThumbnailCache>(paths.thumbnails));
    const std::string subject_file = f.folder + "/outside-copy.jpg";
    if (!ready) {
      build_fixture(f, store);
      // No edits, like photograph 0, but with other noise: the same picture under a different
      // content hash, at the unedited end of the series.
      const std::string bytes = photograph(7, 0);
      std::ofstream(subject_file, std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));
    }
    // Runs on a cached archive too, because the subject's id is not kept in the folder.
    auto subject = import_file_as_artifact(*f.registry, subject_file, false);
    check(bool(subject), "importing the subject");
    f.subject_id = subject->id;
    // Written last, once the archive is built and the subject imported, so the marker never stands
    // for a partial build.
    if (!ready) std::ofstream(f.folder + "/ready") << kFixtureVersion << "\n";
    return f;
  }();
  return made;
}

// Empties only the relations; artifacts and index rows stay. Both callers do this outside their
// timed sections.
void forget_relations() { check(bool(lock_database(*fixture().db).execute("DELETE FROM artifact_relations")), "reset"); }

// The archive's own sources, noting the pairs the trace compares.
class RecordingSources final : public ContinuitySources {
 public:
  explicit RecordingSources(std::shared_ptr<const ArtifactRegistry> registry) : inner_(std::move(registry)) {}
  // Mutable because the interface's methods are const. It is filled without a lock, as is
  // compare_seconds, so compare_pair is expected to run one call at a time.
  mutable std::vector<std::pair<std::string, std::string>> compared;

  // This and the other plain forwards leave the answers unchanged, so the trace works on the real
  // archive.
  Result<Artifact> load_artifact(std::string_view id) const override { return inner_.load_artifact(id); }
  Result<std::vector<IndexCandidate>> read_index_candidates() const override { return inner_.read_index_candidates(); }
  Result<OccurrenceList> list_occurrences(std::string_view hash,
                                          const std::optional<std::vector<std::string>>& projects) const override {
    return inner_.list_occurrences(hash, projects);
  }
  Result<std::vector<std::optional<std::string>>> read_stored_fingerprints(
      const std::vector<std::string>& hashes) const override {
    return inner_.read_stored_fingerprints(hashes);
  }
  Result<std::optional<Artifact>> artifact_for_content(std::string_view hash) const override {
    return inner_.artifact_for_content(hash);
  }
  Result<std::optional<RelationRecord>> find_stored_relation(std::string_view s, std::string_view c) const override {
    return inner_.find_stored_relation(s, c);
  }
  Result<TransformReport> compare_pair(const Artifact& subject, const Artifact& candidate) const override {
    const auto start = std::chrono::steady_clock::now();
    auto report = inner_.compare_pair(subject, candidate);
    compare_seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // Noted after the clock is read and whether or not the comparison succeeded. The order of the
    // calls is kept, since compare_alone repeats the pairs in it.
    compared.emplace_back(subject.id, candidate.id);
    return report;
  }
  bool object_file_present(std::string_view hash) const override { return inner_.object_file_present(hash); }
  Result<IntegrityState> check_object(std::string_view hash) const override { return inner_.check_object(hash); }
  Result<std::vector<std::string>> project_names(const std::vector<std::string>& ids) const override {
    return inner_.project_names(ids);
  }
  mutable double compare_seconds = 0;

 private:
  ArchiveContinuitySources inner_;
};

// Entry k of each list belongs to the same round. They are globals because each repetition enters
// the benchmark function afresh.
std::vector<double> g_trace_s, g_alone_s, g_inside_s;
ContinuityAccounting g_accounting;

// The pairs of the first trace, for rounds that compare them before tracing.
std::vector<std::pair<std::string, std::string>> g_pairs;

// Returns the summed seconds of the comparisons in g_pairs, which must already be filled; with no
// pairs the result is 0. Only the calls themselves are timed, not the reset or the loop.
double compare_alone(benchmark::State& state) {
  Fixture& f = fixture();
  forget_relations();
  double alone_s = 0;
  for (const auto& [subject, candidate] : g_pairs) {
    const auto one = std::chrono::steady_clock::now();
    auto compared = compare_artifact_pair(*f.registry, subject, candidate);
    alone_s += std::chrono::duration<double>(std::chrono::steady_clock::now() - one).count();
    // SkipWithError marks the run as failed but does not leave the loop, so the remaining pairs
    // are still compared.
    if (!compared) state.SkipWithError(compared.error().display().c_str());
  }
  return alone_s;
}

// Each round: the trace and its pairs compared alone, both from no stored relations; the order
// alternates between rounds so that neither side always runs on a machine warmed by the other.
void trace_and_its_comparisons(benchmark::State& state) {
  Fixture& f = fixture();
  std::atomic<bool> cancel{false};
  for (auto _ : state) {
    // The first round has to trace first, because its trace supplies the pairs. The second then
    // finds one finished round and compares alone first, the third traces first, and so on.
    const bool alone_first = !g_pairs.empty() && g_trace_s.size() % 2 == 1;
    double alone_s = alone_first ? compare_alone(state) : 0;
    // Needed even when compare_alone has just emptied the table, since its comparisons may have
    // stored relations the trace would otherwise reuse.
    forget_relations();
    RecordingSources sources(f.registry);
    const auto start = std::chrono::steady_clock::now();
    auto report = run_continuity_trace(sources, f.subject_id, MemoryScope{}, cancel, {});
    const double trace_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!report) {
      state.SkipWithError(report.error().display().c_str());
      return;
    }
    g_accounting = report->accounting;
    if (g_pairs.empty()) g_pairs = sources.compared;
    // Compares the pairs in order, so the same pairs in another sequence count as a difference
    // too. Without this check the two times could cover different work.
    if (sources.compared != g_pairs) state.SkipWithError("the trace compared other pairs than in the first round");
    if (!alone_first) alone_s = compare_alone(state);
    g_trace_s.push_back(trace_s);
    g_alone_s.push_back(alone_s);
    g_inside_s.push_back(sources.compare_seconds);
    fmt::print("round {}: trace {:.2f} s, its comparisons inside it {:.2f} s, the same comparisons alone {:.2f} s "
               "({}), ratio {:.3f}\n",
               g_trace_s.size(), trace_s, sources.compare_seconds, alone_s,
               alone_first ? "measured first" : "measured after", trace_s / std::max(alone_s, 1e-9));
    // Only the trace is reported to the framework; the time spent in compare_alone appears in the
    // printed lines alone.
    state.SetIterationTime(trace_s);
  }
}

// atoi gives 0 for text that is not a number, so "abc", "0" and "-2" all end up as one round.
int iterations() {
  const char* chosen = std::getenv("KELVORAN_BENCH_CONTINUITY_ROUNDS");
  const int n = chosen ? std::atoi(chosen) : 1;
  return n > 0 ? n : 1;
}

}  // namespace
}  // namespace kelvoran

int main(int argc, char** argv) {
  using namespace kelvoran;
  // Each round is a repetition of a single iteration, so the framework reports the rounds
  // separately and does not choose a count of its own.
  benchmark::RegisterBenchmark("continuity_trace/full_budget", trace_and_its_comparisons)
      ->Iterations(1)
      ->Repetitions(iterations())
      ->UseManualTime()
      ->Unit(benchmark::kSecond);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  // The final ratio divides these two medians, which with several rounds may come from different
  // rounds; it is not the median of the per-round ratios.
  const double ours = median(g_trace_s), reference = median(g_alone_s);
  fmt::print("trace: {} fresh comparisons, {} cached, {} index rows, {} scalar and {} signal survivors, {} nodes, {} "
             "edges, budget exhausted: {}\n",
             g_accounting.investigations, g_accounting.cascade_cache_hits, g_accounting.corpus_size,
             g_accounting.scalar_survivors, g_accounting.signal_survivors, g_accounting.graph_nodes,
             g_accounting.graph_edges, g_accounting.investigation_budget_exhausted);
  // The counts printed above come from the last successful trace, while this difference is taken
  // between medians over all recorded rounds.
  fmt::print("trace time outside its comparisons: median {:.2f} s ({:.1f}% of the trace)\n",
             median(g_trace_s) - median(g_inside_s),
             100.0 * (median(g_trace_s) - median(g_inside_s)) / std::max(median(g_trace_s), 1e-9));
  fmt::print(
      "figure: ours {:.2f} s (a full-budget trace over 100,000 index rows), reference {:.2f} s (the sum of its "
      "{} comparisons of 12-megapixel photographs made alone, artifacts already made for both), ratio {:.3f} "
      "(goal <= 1.1)\n",
      ours, reference, g_accounting.investigations, reference > 0 ? ours / reference : 0.0);
  return 0;
}
