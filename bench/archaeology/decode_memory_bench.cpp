// The memory that decoding on the program's pools costs, and the speed of an ordinary survey.
//
// Sixteen PNGs of 8944 x 8944 in 16-bit RGB (480 MB decoded, under 1 MB each on disk; one
// encode, the copies told apart by a text chunk) are swept by the survey on 32 workers (stopped
// when its analysis would begin), and
// caught up into the memory index on 16 threads followed by a search's narrowing of that index,
// each in a fresh child over an archive of its own; the figure is the child's peak resident size
// (VmHWM) above what it held before the work, against the same work on one thread. Goal: at most
// 1 GiB above idle for each.
//
// Then 240 photograph-like JPEGs (1024 x 768) are surveyed fresh, rounds alternating between
// the program's decode budget and one no decode ever waits in (as before the budget); the figure
// is the median time of the first against the second (goal: no slower).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "analysis/image/image_codec.hpp"
#include "archaeology/artifact_import.hpp"
#include "archaeology/artifact_registry.hpp"
#include "archaeology/fingerprint/compute_fingerprint.hpp"
#include "archaeology/survey/source_survey.hpp"
#include "core/archive_paths.hpp"
#include "database/connection.hpp"
#include "database/object_rows.hpp"
#include "image_fixtures.hpp"
#include "memory/index/index_upkeep.hpp"
#include "memory/memory_index.hpp"
#include "memory/memory_narrowing.hpp"
#include "store/object_store.hpp"
#include "../bench_support.hpp"

namespace kelvoran {
namespace {

constexpr int kLargeFiles = 16;
constexpr std::uint32_t kLargeSide = 8944;
constexpr int kPhotos = 240;
constexpr std::uint64_t kNoWait = std::uint64_t{1} << 62;

struct Fixture {
  std::string folder;
  std::string large_root;  // the sixteen PNGs
  std::string photo_root;  // the ordinary photographs
  std::string subject_path;
  std::vector<std::string> large_paths;
};

// A PNG chunk (checksum included: libpng checks it).
std::string png_chunk(const std::string& type, const std::string& data) {
  std::string out;
  const std::uint32_t n = static_cast<std::uint32_t>(data.size());
  out += {static_cast<char>(n >> 24), static_cast<char>(n >> 16), static_cast<char>(n >> 8), static_cast<char>(n)};
  std::uint32_t crc = 0xFFFFFFFFu;
  const std::string body = type + data;
  for (unsigned char c : body) {
    crc ^= c;
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  crc ^= 0xFFFFFFFFu;
  out += body;
  out += {static_cast<char>(crc >> 24), static_cast<char>(crc >> 16), static_cast<char>(crc >> 8), static_cast<char>(crc)};
  return out;
}

// Runs in a child of its own, so the 480 MB picture never counts in the benchmark's own size.
void write_large_files(const Fixture& f) {
  DecodedImage image = make_image(kLargeSide, kLargeSide, ColourType::Rgb16);
  for (std::uint32_t y = 0; y < kLargeSide; ++y) {
    std::uint16_t* row = image.samples16.data() + std::size_t{y} * kLargeSide * 3;
    for (std::uint32_t x = 0; x < kLargeSide; ++x) {
      row[3 * x] = static_cast<std::uint16_t>(x * 7);
      row[3 * x + 1] = static_cast<std::uint16_t>(y * 7);
      row[3 * x + 2] = static_cast<std::uint16_t>((x + y) * 3);
    }
  }
  auto png = encode_png(image);
  if (!png) std::abort();
  const std::size_t after_header = 8 + 25;  // signature and IHDR
  for (const std::string& path : f.large_paths) {
    std::string copy = png->substr(0, after_header) + png_chunk("tEXt", "Comment" + std::string(1, '\0') + path) +
                       png->substr(after_header);
    bench::write_whole(path, copy);
  }
}

testing::RawImage photo(unsigned seed) {
  testing::RawImage image = testing::pattern_image(1024, 768, 3);
  std::mt19937 random(seed);
  const int shift = static_cast<int>(random() % 60) - 30;
  for (auto& s : image.samples) s = static_cast<std::uint8_t>(std::clamp(int(s) + shift + int(random() % 13) - 6, 0, 255));
  return image;
}

Fixture make_fixture() {
  Fixture f;
  f.folder = bench::scratch_folder_named("decode-memory");
  f.large_root = f.folder + "/large";
  f.photo_root = f.folder + "/photos";
  f.subject_path = f.folder + "/subject.png";
  std::filesystem::create_directories(f.large_root);
  std::filesystem::create_directories(f.photo_root);
  for (int i = 0; i < kLargeFiles; ++i) f.large_paths.push_back(fmt::format("{}/scan-{:02}.png", f.large_root, i));
  if (bench::in_child([&] {
        write_large_files(f);
        return 0.0;
      }) != 0.0) {
    std::abort();
  }
  // An unrelated small subject: the first pass keeps none of the swept files, so the sweep is
  // what is measured.
  bench::write_whole(f.subject_path, testing::png_file(testing::solid_image(64, 48, 3, {10, 200, 30})));
  for (int i = 0; i < kPhotos; ++i) {
    bench::write_whole(fmt::format("{}/photo-{:03}.jpg", f.photo_root, i), testing::jpeg_file(photo(i), 88));
  }
  return f;
}

struct Archive {
  std::string dir;
  DatabaseHandle db;
  ObjectStoreHandle store;
  std::shared_ptr<ByteBudget> decode_budget;
  std::shared_ptr<ArtifactRegistry> registry;
};

Archive open_archive(const std::string& dir, std::uint64_t decode_budget) {
  std::filesystem::create_directories(dir);
  const ArchivePaths paths = ArchivePaths::under(dir);
  auto db = open_database(paths);
  if (!db) std::abort();
  std::filesystem::create_directories(paths.objects + "/.tmp");
  std::filesystem::create_directories(paths.thumbnails);
  Archive a{dir, *db, std::make_shared<ObjectStore>(paths.objects, paths.objects + "/.tmp"),
            make_decode_budget(decode_budget), nullptr};
  a.registry = std::make_shared<ArtifactRegistry>(dir, a.db, a.store, std::make_shared<ThumbnailCache>(paths.thumbnails),
                                                  kImportMemoryBudgetBytes, a.decode_budget);
  return a;
}

// A recorded, stored raster version of each large file, none of them indexed yet.
void record_large_files(const Fixture& f, const Archive& a) {
  auto lock = lock_database(*a.db);
  if (!lock.execute("INSERT INTO projects (id, name, root_path, created_at, updated_at) VALUES ('prj_b', 'b', '/b', 1, 1);"
                    "INSERT INTO files (id, project_id, current_path, original_path, extension, created_at, "
                    "last_seen_at, status) VALUES ('fil_b', 'prj_b', 'p.png', 'p.png', 'png', 1, 1, 'ACTIVE')")) {
    std::abort();
  }
  for (std::size_t i = 0; i < f.large_paths.size(); ++i) {
    const auto size = std::filesystem::file_size(f.large_paths[i]);
    std::ifstream in(f.large_paths[i], std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::string hash = sha256_hex(bytes);
    if (!store_file_object(*a.store, SourceFile{f.large_paths[i], size}, hash)) std::abort();
    if (!upsert_object_row(lock, hash, static_cast<int64_t>(size), true, 1)) std::abort();
    auto insert = lock.prepare(
        "INSERT INTO snapshots (id, file_id, content_hash, size, mime_type, extension, stored, captured_at, "
        "created_at) VALUES (?1, 'fil_b', ?2, ?3, 'image/png', 'png', 1, 1, 1)");
    if (!insert || !insert->bind_text(1, fmt::format("snp_{}", i)) || !insert->bind_text(2, hash) ||
        !insert->bind_int(3, static_cast<int64_t>(size)) || !insert->execute()) {
      std::abort();
    }
  }
}

std::optional<std::string> import_subject(const Fixture& f, const Archive& a) {
  auto subject = import_file_as_artifact(*a.registry, f.subject_path, false);
  if (!subject) return std::nullopt;
  return subject->id;
}

// With `sweep_only`, the survey is stopped once its analysis begins, so only the sweep counts.
Result<SurveyReport> survey(const Archive& a, const std::string& subject, const std::string& root, std::size_t workers,
                            bool sweep_only = false) {
  std::atomic<bool> cancel(false);
  SurveyOptions options;
  options.workers = workers;
  return sweep_sources(
      *a.registry, subject, {root}, cancel,
      [&](const SurveyProgress& p) {
        if (sweep_only && p.phase == "ANALYSING") cancel.store(true);
      },
      options);
}

// The work of one memory case, on a fresh archive; false when it did not do all it should.
using Work = bool (*)(const Fixture&, const Archive&, unsigned threads);

bool sweep_work(const Fixture& f, const Archive& a, unsigned threads) {
  auto subject = import_subject(f, a);
  if (!subject) return false;
  auto report = survey(a, *subject, f.large_root, threads, true);
  return report && report->sweep.files_fingerprinted == kLargeFiles;
}

bool catch_up_work(const Fixture&, const Archive& a, unsigned threads) {
  MemoryIndex index(a.db, a.store, IndexingWorker::kDefaultCapacity, a.decode_budget);
  std::atomic<bool> cancel(false);
  auto caught = catch_up_index(index, std::nullopt, cancel, {}, threads);
  if (!caught || caught->indexed != kLargeFiles) return false;
  auto subject_pixels = decode_image(byte_span(testing::png_file(testing::pattern_image(64, 48, 3))));
  if (!subject_pixels) return false;
  auto narrowed = run_first_pass(*a.db, compute_fingerprint(*subject_pixels), "", cancel, {});
  return narrowed && narrowed->corpus_size == kLargeFiles;
}

// The child's peak above its idle size, in MiB; negative when the work failed.
double child_peak_above_idle(const Fixture& f, const std::string& dir, Work work, unsigned threads, bool record) {
  const double above = bench::in_child([&] {
    Archive a = open_archive(dir, kDefaultDecodeMemoryBytes);
    if (record) record_large_files(f, a);
    const std::uint64_t idle = bench::status_kib("VmRSS:");
    return work(f, a, threads) ? double(bench::status_kib("VmHWM:") - idle) / 1024.0 : -1.0;
  });
  std::filesystem::remove_all(dir);
  return above;
}

Fixture* g_fixture = nullptr;
double g_sweep = -1, g_sweep_alone = -1, g_catch_up = -1, g_catch_up_alone = -1;
std::vector<double> g_budgeted, g_unbudgeted;
int g_round = 0;

void memory_case(benchmark::State& state, Work work, unsigned threads, bool record, double& out) {
  for (auto _ : state) {
    out = child_peak_above_idle(*g_fixture, fmt::format("{}/archive-{}", g_fixture->folder, g_round++), work, threads,
                                record);
    if (out < 0) state.SkipWithError("the work did not complete");
  }
  state.counters["peak_above_idle_MiB"] = out;
}

void BM_SweepOn32Workers(benchmark::State& s) { memory_case(s, sweep_work, 32, false, g_sweep); }
void BM_SweepOnOneWorker(benchmark::State& s) { memory_case(s, sweep_work, 1, false, g_sweep_alone); }
void BM_CatchUpOn16ThreadsThenNarrowing(benchmark::State& s) { memory_case(s, catch_up_work, 16, true, g_catch_up); }
void BM_CatchUpOnOneThreadThenNarrowing(benchmark::State& s) { memory_case(s, catch_up_work, 1, true, g_catch_up_alone); }

// Fresh surveys of the photographs, the two budgets in turn.
void BM_PhotoSurveysAlternating(benchmark::State& state) {
  for (auto _ : state) {
    for (const std::uint64_t budget : {kDefaultDecodeMemoryBytes, kNoWait}) {
      const Archive a = open_archive(fmt::format("{}/photos-{}", g_fixture->folder, g_round++), budget);
      auto subject = import_subject(*g_fixture, a);
      const auto start = std::chrono::steady_clock::now();
      auto report = subject ? survey(a, *subject, g_fixture->photo_root, 0) : Result<SurveyReport>(fail(internal_error("")));
      const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      std::filesystem::remove_all(a.dir);
      if (!report || report->sweep.files_fingerprinted != kPhotos) {
        state.SkipWithError("the survey did not fingerprint every photograph");
        return;
      }
      (budget == kNoWait ? g_unbudgeted : g_budgeted).push_back(seconds);
    }
  }
}

BENCHMARK(BM_SweepOn32Workers)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_SweepOnOneWorker)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_CatchUpOn16ThreadsThenNarrowing)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_CatchUpOnOneThreadThenNarrowing)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_PhotoSurveysAlternating)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

}  // namespace
}  // namespace kelvoran

int main(int argc, char** argv) {
  using namespace kelvoran;
  benchmark::Initialize(&argc, argv);
  Fixture fixture = make_fixture();
  g_fixture = &fixture;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::filesystem::remove_all(fixture.folder);
  fmt::print("figure: ours {:.0f} MiB, reference {:.0f} MiB (one worker), ratio {:.2f} (goal <= 1024 MiB above idle: "
             "the sweep of sixteen 8944 x 8944 16-bit PNGs on 32 workers)\n",
             g_sweep, g_sweep_alone, g_sweep / g_sweep_alone);
  fmt::print("figure: ours {:.0f} MiB, reference {:.0f} MiB (one thread), ratio {:.2f} (goal <= 1024 MiB above idle: "
             "catch-up of the same sixteen on 16 threads, then a search's narrowing)\n",
             g_catch_up, g_catch_up_alone, g_catch_up / g_catch_up_alone);
  const double ours = bench::median(g_budgeted), reference = bench::median(g_unbudgeted);
  fmt::print("figure: ours {:.3f} s, reference {:.3f} s (no decode ever waits), ratio {:.2f} (goal <= 1.05: a fresh "
             "survey of {} photographs of 1024 x 768, median of alternating rounds)\n",
             ours, reference, ours / reference, kPhotos);
  return 0;
}
