// The first pass of a memory search (index read, scalar stage, the 600 stored fingerprints'
// signal stage, the cut to 24) over a generated index of 100,000 rows; goal under 150 ms.
// Catch-up of generated 12-megapixel JPEGs on the bounded pool next to our decode alone of the
// same bytes on one thread; goal: catch-up uses every core (images per second near the decode
// rate times the cores). KELVORAN_BENCH_CATCH_UP_IMAGES sets the count (default 60).
// KELVORAN_BENCH_PRAGMA runs one statement on the generated index's connection before it is
// filled (a PRAGMA, or an extra index to compare plans with).
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "analysis/image/image_codec.hpp"
#include "analysis/image/image_resize.hpp"
#include "archaeology/fingerprint/compute_fingerprint.hpp"
#include "archaeology/fingerprint/fingerprint_json.hpp"
#include "database/connection.hpp"
#include "image_fixtures.hpp"
#include "memory/first_pass.hpp"
#include "memory/index/index_upkeep.hpp"
#include "memory/index/visual_index.hpp"
#include "memory/memory_index.hpp"
#include "memory/content_examiner.hpp"
#include "memory/memory_narrowing.hpp"
#include "memory/memory_search.hpp"
#include "store/object_store.hpp"
#include "../bench_support.hpp"

namespace kelvoran {
namespace {

// Measures memory search and index catch-up on generated archives and prints medians beside their
// goals. corpus() fills an index of random fingerprints that first_pass and index_scan read;
// search_corpus() adds real photographs to that same database for whole_search. photos() makes a
// separate archive for the catch-up runs and the lone decode they are compared with. Each archive
// is built once, on first use and outside the timed part, and any failure while building it aborts
// the program. The benchmarks leave their results in globals, which main prints before it deletes
// the scratch folders.
constexpr size_t kCorpusRows = 100000;

using bench::median;

std::vector<std::string> g_scratch_folders;  // removed at the end of the run

// Clears whatever an earlier process with the same id may have left, then notes the folder for
// removal at the end of main.
std::string scratch_folder(const std::string& name) {
  const auto folder = std::filesystem::temp_directory_path() / fmt::format("kelvoran-{}-{}", name, ::getpid());
  std::filesystem::remove_all(folder);
  std::filesystem::create_directories(folder);
  g_scratch_folders.push_back(folder.string());
  return folder.string();
}

// Padded to 16 hexadecimal digits, so a small value keeps its length: 255 becomes
// 00000000000000ff.
std::string random_hash_text(std::mt19937_64& random) { return fmt::format("{:016x}", random()); }

// A fingerprint of plausible values; every row's is different.
Fingerprint random_fingerprint(std::mt19937_64& random) {
  std::uniform_real_distribution<double> unit(0, 1);
  Fingerprint f;
  // Both sides fall between 1000 and 3999.
  f.width = 1000 + static_cast<uint32_t>(random() % 3000);
  f.height = 1000 + static_cast<uint32_t>(random() % 3000);
  // Rounded to three decimals: 1500 x 1300 gives 1.1538..., stored as 1.154.
  f.aspect_ratio = std::round(double(f.width) / f.height * 1000) / 1000;
  f.ahash = random_hash_text(random);
  f.dhash = random_hash_text(random);
  f.phash = random_hash_text(random);
  f.colour_histogram.resize(96);
  for (auto& v : f.colour_histogram) v = unit(random) / 16;
  f.edge_histogram.resize(8);
  for (auto& v : f.edge_histogram) v = unit(random) / 4;
  f.edge_density = unit(random) * 0.5;
  f.chroma_spread = unit(random) * 80;
  f.mean_luminance = unit(random) * 255;
  return f;
}

struct Corpus {
  std::string folder;
  DatabaseHandle db;
  Fingerprint subject;
};

Corpus& corpus() {
  static Corpus c = [] {
    Corpus made;
    made.folder = scratch_folder("memory-bench-index");
    auto db = open_database(ArchivePaths::under(made.folder + "/archive"));
    if (!db) std::abort();
    made.db = *db;
    if (const char* pragma = std::getenv("KELVORAN_BENCH_PRAGMA")) {
      // The lock is a temporary that is released when this condition has been evaluated, before
      // the fill takes its own.
      if (!lock_database(*made.db).execute(pragma)) std::abort();
    }
    std::mt19937_64 random(11);
    // Drawn before the rows, so the subject stays the same when kCorpusRows changes.
    made.subject = random_fingerprint(random);
    auto lock = lock_database(*made.db);
    // One transaction for all rows; otherwise SQLite would commit each insert on its own, which is
    // far slower.
    if (!lock.execute("BEGIN")) std::abort();
    auto insert = lock.prepare(
        "INSERT INTO visual_index (content_hash, index_version, indexed_at, width, height, aspect_ratio, ahash, "
        "dhash, phash, edge_density, chroma_spread, mean_luminance, fingerprint) "
        "VALUES (?1, 1, 1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11)");
    if (!insert) std::abort();
    for (size_t i = 0; i < kCorpusRows; ++i) {
      const Fingerprint f = random_fingerprint(random);
      // The last 16 digits are the row number, so no two hashes can be equal whatever the
      // generator returns.
      const std::string hash = fmt::format("{:016x}{:016x}{:016x}{:016x}", random(), random(), random(), i);
      // The one prepared statement is reset and bound afresh for each row, and the && chain stops
      // at the first call that fails.
      bool ok = insert->reset() && insert->bind_text(1, hash) && insert->bind_int(2, f.width) &&
                insert->bind_int(3, f.height) && insert->bind_double(4, f.aspect_ratio) &&
                insert->bind_text(5, f.ahash) && insert->bind_text(6, f.dhash) && insert->bind_text(7, f.phash) &&
                insert->bind_double(8, f.edge_density) && insert->bind_double(9, f.chroma_spread) &&
                insert->bind_double(10, f.mean_luminance) && insert->bind_text(11, serialize_fingerprint(f)) &&
                insert->execute();
      if (!ok) std::abort();
    }
    if (!lock.execute("COMMIT")) std::abort();
    // One transaction of 100,000 rows leaves them all in the write-ahead log; an archive filled
    // over time has had them checkpointed into the database file long since.
    if (!lock.execute("PRAGMA wal_checkpoint(TRUNCATE)")) std::abort();
    return made;
  }();
  return c;
}

std::vector<double> g_first_pass_ms;
FirstPassOutcome g_last_outcome;

void first_pass(benchmark::State& state) {
  Corpus& c = corpus();
  std::atomic<bool> cancel{false};
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    auto outcome = run_first_pass(*c.db, c.subject, std::string(64, '0'), cancel, {});
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!outcome) {
      state.SkipWithError(outcome.error().display().c_str());
      return;
    }
    // Copied after the clock has been read, so the copy is not part of the figure. Only the last
    // iteration's counts are kept for printing.
    g_last_outcome = *outcome;
    state.SetIterationTime(seconds);
    g_first_pass_ms.push_back(seconds * 1000);
  }
}

// The index read through the scalar stage alone, for the record: how much of the first pass is
// SQLite's scan of the rows.
void index_scan(benchmark::State& state) {
  Corpus& c = corpus();
  // Prepared once before the loop, so the figure holds the scan alone. Its times go to the
  // benchmark library's own table; main prints no figure for them.
  const ScalarSubject subject(c.subject);
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    auto scan = scan_index_scalar_stage(*c.db, subject);
    if (!scan) {
      state.SkipWithError(scan.error().display().c_str());
      return;
    }
    benchmark::DoNotOptimize(scan);
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
}

// ---- a whole search with its full comparisons ------------------------------------------------

struct SearchCorpus {
  ObjectStoreHandle store;
  MemorySubject subject;
  std::shared_ptr<const DecodedImage> subject_pixels;
};

// The generated index plus 24 recorded 1200 x 900 photographs, each a different noise over one
// scene, so that all 24 reach the examination; the subject is the first one at half size.
SearchCorpus& search_corpus() {
  static SearchCorpus s = [] {
    SearchCorpus made;
    // Builds the generated index first if no earlier benchmark has done so, as when a filter
    // selects only the whole search.
    Corpus& c = corpus();
    const ArchivePaths paths = ArchivePaths::under(c.folder + "/archive");
    made.store = std::make_shared<ObjectStore>(paths.objects, paths.objects + "/.tmp");
    std::filesystem::create_directories(paths.objects + "/.tmp");
    {
      // The lock lives in this inner block and the one in the loop, so it is free again by the
      // time index_content is handed the database itself.
      auto lock = lock_database(*c.db);
      if (!lock.execute("INSERT INTO projects (id, name, root_path, created_at, updated_at) VALUES ('prj_s', 's', '/s', 1, 1);"
                        "INSERT INTO files (id, project_id, current_path, original_path, extension, created_at, "
                        "last_seen_at, status) VALUES ('fil_s', 'prj_s', 's.jpg', 's.jpg', 'jpg', 1, 1, 'ACTIVE')")) {
        std::abort();
      }
    }
    const testing::RawImage scene = testing::pattern_image(1200, 900, 3);
    std::string first_jpeg;
    for (int i = 0; i < 24; ++i) {
      testing::RawImage copy = scene;
      // A seed for each copy makes the 24 files differ, and with them their hashes, while the
      // scene stays recognisable: the noise is only -4 to 4 per sample.
      std::mt19937 random(100 + i);
      for (auto& v : copy.samples) v = static_cast<uint8_t>(std::clamp(int(v) + int(random() % 9) - 4, 0, 255));
      const std::string bytes = testing::jpeg_file(copy, 85);
      if (i == 0) first_jpeg = bytes;
      // Every round overwrites the same source file. It has to be closed, and so flushed, before
      // store_file_object is given its path and size.
      const std::string source = c.folder + "/photo.jpg";
      FILE* out = std::fopen(source.c_str(), "wb");
      std::fwrite(bytes.data(), 1, bytes.size(), out);
      std::fclose(out);
      // This hash ties together the stored object, its row in the database, the snapshot and the
      // index entry, so all four must use the same one.
      const std::string hash = sha256_hex(bytes);
      if (!store_file_object(*made.store, SourceFile{source, bytes.size()}, hash)) std::abort();
      {
        auto lock = lock_database(*c.db);
        if (!upsert_object_row(lock, hash, static_cast<int64_t>(bytes.size()), true, 1)) std::abort();
        auto insert = lock.prepare(
            "INSERT INTO snapshots (id, file_id, content_hash, size, mime_type, extension, stored, captured_at, "
            "created_at) VALUES (?1, 'fil_s', ?2, ?3, 'image/jpeg', 'jpg', 1, ?4, ?4)");
        if (!insert || !insert->bind_text(1, fmt::format("snp_s{}", i)) || !insert->bind_text(2, hash) ||
            !insert->bind_int(3, static_cast<int64_t>(bytes.size())) || !insert->bind_int(4, 1000 + i) ||
            !insert->execute()) {
          std::abort();
        }
      }
      // Comes last in the round: the object and its rows are in place before the content is
      // indexed.
      if (!index_content(*c.db, *made.store, hash)) std::abort();
    }
    // The subject is made from the decoded JPEG and not from the raw samples, so it carries the
    // compression loss of the first photograph.
    auto original = decode_image(byte_span(first_jpeg));
    if (!original) std::abort();
    auto half = std::make_shared<DecodedImage>(resize_triangle(*original, 600, 450));
    // The fingerprint is computed from the same half-size pixels that the examiner is given, so
    // both stages of the search judge one picture.
    made.subject = MemorySubject{"art_bench", std::string(64, '0'), compute_fingerprint(*half)};
    made.subject_pixels = half;
    return made;
  }();
  return s;
}

std::vector<double> g_search_ms;
MemoryAccounting g_search_accounting;

void whole_search(benchmark::State& state) {
  SearchCorpus& s = search_corpus();
  std::atomic<bool> cancel{false};
  // Made once for all iterations, so the subject's pixels are already decoded when the clock
  // starts; the search calls on it for its full comparisons.
  const CandidateExaminer examine = stored_content_examiner(s.store, s.subject_pixels);
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    auto report = run_memory_search(*corpus().db, s.subject, MemoryScope{}, cancel, {}, examine);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!report) {
      state.SkipWithError(report.error().display().c_str());
      return;
    }
    g_search_accounting = report->accounting;
    state.SetIterationTime(seconds);
    g_search_ms.push_back(seconds * 1000);
  }
}

// ---- catch-up ---------------------------------------------------------------------------------

size_t catch_up_images() {
  const char* chosen = std::getenv("KELVORAN_BENCH_CATCH_UP_IMAGES");
  const long n = chosen ? std::atol(chosen) : 60;
  // atol returns 0 for text that is no number, so "abc", "0" and "-5" all fall back to 60.
  return n > 0 ? static_cast<size_t>(n) : 60;
}

struct Photos {
  std::string folder;
  ArchivePaths paths;
  DatabaseHandle db;
  ObjectStoreHandle store;
  std::string one_jpeg;  // for the decode alone
};

// One 12-megapixel JPEG; each stored copy differs only in a comment segment, so every content
// is distinct and costs the same to decode.
Photos& photos() {
  static Photos p = [] {
    Photos made;
    made.folder = scratch_folder("memory-bench-catch-up");
    made.paths = ArchivePaths::under(made.folder + "/archive");
    auto db = open_database(made.paths);
    if (!db) std::abort();
    made.db = *db;
    made.store = std::make_shared<ObjectStore>(made.paths.objects, made.paths.objects + "/.tmp");
    std::filesystem::create_directories(made.paths.objects + "/.tmp");
    testing::RawImage image = testing::pattern_image(4000, 3000, 3);
    std::mt19937 random(5);
    for (auto& s : image.samples) s = static_cast<uint8_t>(std::clamp(int(s) + int(random() % 17) - 8, 0, 255));
    made.one_jpeg = testing::jpeg_file(image, 90);
    // Held until the lambda returns, through the storing of every copy. It is released before
    // run_catch_up takes the lock itself.
    auto lock = lock_database(*made.db);
    if (!lock.execute("INSERT INTO projects (id, name, root_path, created_at, updated_at) VALUES ('prj_b', 'b', '/b', 1, 1);"
                      "INSERT INTO files (id, project_id, current_path, original_path, extension, created_at, "
                      "last_seen_at, status) VALUES ('fil_b', 'prj_b', 'p.jpg', 'p.jpg', 'jpg', 1, 1, 'ACTIVE')")) {
      std::abort();
    }
    for (size_t i = 0; i < catch_up_images(); ++i) {
      const std::string comment = fmt::format("copy {:08}", i);
      // The first two bytes are the JPEG's start-of-image marker. The comment segment goes right
      // behind it and the rest of the file follows unchanged, so the compressed picture data is
      // the same in every copy.
      std::string bytes = made.one_jpeg.substr(0, 2);
      // FF FE is the marker that opens a JPEG comment segment.
      bytes += '\xFF';
      bytes += '\xFE';
      // The length is stored high byte first and counts its own two bytes: "copy 00000000" has 13
      // characters, so the field holds 15, written 00 0F. A wrong length would make a decoder look
      // for the next marker in the wrong place.
      bytes += static_cast<char>((comment.size() + 2) >> 8);
      bytes += static_cast<char>((comment.size() + 2) & 0xFF);
      bytes += comment;
      bytes += made.one_jpeg.substr(2);
      const std::string source = made.folder + "/source.jpg";
      FILE* out = std::fopen(source.c_str(), "wb");
      std::fwrite(bytes.data(), 1, bytes.size(), out);
      std::fclose(out);
      const std::string hash = sha256_hex(bytes);
      if (!store_file_object(*made.store, SourceFile{source, bytes.size()}, hash)) std::abort();
      if (!upsert_object_row(lock, hash, static_cast<int64_t>(bytes.size()), true, 1)) std::abort();
      auto insert = lock.prepare(
          "INSERT INTO snapshots (id, file_id, content_hash, size, mime_type, extension, stored, captured_at, "
          "created_at) VALUES (?1, 'fil_b', ?2, ?3, 'image/jpeg', 'jpg', 1, 1, 1)");
      if (!insert || !insert->bind_text(1, fmt::format("snp_{}", i)) || !insert->bind_text(2, hash) ||
          !insert->bind_int(3, static_cast<int64_t>(bytes.size())) || !insert->execute()) {
        std::abort();
      }
    }
    return made;
  }();
  return p;
}

std::vector<double> g_decode_rate;
std::vector<double> g_catch_up_rate;

void decode_alone(benchmark::State& state) {
  // Calling photos() here builds the whole catch-up archive, even when only this benchmark is
  // selected. The bytes are the original without a comment segment.
  const std::string& bytes = photos().one_jpeg;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    auto image = decode_image(byte_span(bytes));
    if (!image) {
      state.SkipWithError(image.error().message.c_str());
      return;
    }
    // Uses the pixels as far as the compiler can tell, so that the decode cannot be dropped as
    // unused work.
    benchmark::DoNotOptimize(image->samples8.data());
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.SetIterationTime(seconds);
    // Kept as a rate, to be set against the catch-up's: a decode of 0.25 s counts as 4 images/s.
    g_decode_rate.push_back(1.0 / seconds);
  }
}

std::vector<double> g_one_thread_rate;
std::vector<double> g_busy_cores;  // process CPU time over wall time while the pool runs

double process_cpu_seconds() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  // User and system time of all the process's threads together, so it can grow faster than the
  // wall clock.
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// threads 0: the product's pool (one per core, at most 16); 1: the same work on one thread.
void run_catch_up(benchmark::State& state, unsigned threads, std::vector<double>& rates) {
  Photos& p = photos();
  MemoryIndex index(p.db, p.store);
  std::atomic<bool> cancel{false};
  for (auto _ : state) {
    {
      auto lock = lock_database(*p.db);
      // Makes every image pending again. Without it the second iteration would find the rows of
      // the first and have nothing to index. The block releases the lock before the catch-up
      // starts, and the deletion is not timed.
      if (!lock.execute("DELETE FROM visual_index")) std::abort();
    }
    const double cpu_before = process_cpu_seconds();
    const auto start = std::chrono::steady_clock::now();
    // No limit is passed, since each iteration has to index the whole set in one call; the check
    // below relies on that.
    auto result = catch_up_index(index, std::nullopt, cancel, {}, threads);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // 12 s of CPU time within 3 s of wall time means 4 cores were busy. Recorded for the pool
    // only, so the one-thread run does not pull the median down.
    if (threads == 0) g_busy_cores.push_back((process_cpu_seconds() - cpu_before) / seconds);
    // A catch-up that left out even one image would give a rate for less work, so it ends the
    // benchmark and is not recorded.
    if (!result || result->indexed != catch_up_images()) {
      state.SkipWithError("catch-up did not index every image");
      return;
    }
    state.SetIterationTime(seconds);
    rates.push_back(static_cast<double>(result->indexed) / seconds);
  }
}

void catch_up(benchmark::State& state) { run_catch_up(state, 0, g_catch_up_rate); }
void catch_up_one_thread(benchmark::State& state) { run_catch_up(state, 1, g_one_thread_rate); }

// The order matters: the library runs benchmarks as registered, and the first call of whole_search
// adds 24 rows to the shared index. first_pass and index_scan therefore come before it, to read
// exactly 100,000.
BENCHMARK(first_pass)->Name("memory/first_pass/100000_rows")->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(15);
BENCHMARK(index_scan)->Name("memory/index_scan/100000_rows")->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(15);
BENCHMARK(whole_search)->Name("memory/search/100024_rows_24_cascades")->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(decode_alone)->Name("memory/decode_alone/jpeg_12mp")->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(catch_up_one_thread)->Name("memory/catch_up_one_thread/jpeg_12mp")->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(catch_up)->Name("memory/catch_up/jpeg_12mp")->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
}  // namespace kelvoran

int main(int argc, char** argv) {
  // The BENCHMARK lines above have registered everything before main begins, so only the command
  // line is left to read.
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  using namespace kelvoran;
  // Each list is empty if a filter left its benchmark out, and its figure is then skipped. The
  // figures that divide two medians need both lists.
  if (!g_first_pass_ms.empty()) {
    fmt::print("first pass: corpus {}, scalar survivors {}, signal survivors {}, kept {}\n",
               g_last_outcome.corpus_size, g_last_outcome.scalar_survivors, g_last_outcome.signal_survivors,
               g_last_outcome.kept.size());
    fmt::print("figure: memory first pass over 100,000 rows, ours {:.1f} ms median (goal under 150 ms)\n",
               median(g_first_pass_ms));
  }
  if (!g_search_ms.empty()) {
    fmt::print("figure: memory search over {} rows with {} full comparisons, ours {:.0f} ms median (no goal)\n",
               g_search_accounting.corpus_size, g_search_accounting.cascade_comparisons, median(g_search_ms));
  }
  if (!g_decode_rate.empty() && !g_catch_up_rate.empty()) {
    // hardware_concurrency may return 0 when the count is unknown; it is then taken as one core.
    const double cores = std::max(1u, std::thread::hardware_concurrency());
    // A decode rate of 4 images/s and a catch-up of 28 give 7.00, to be read against the number of
    // cores printed beside it.
    const double ratio = median(g_catch_up_rate) / median(g_decode_rate);
    fmt::print(
        "figure: catch-up of {} 12-megapixel JPEGs, ours {:.2f} images/s, reference decode alone on one thread "
        "{:.2f} images/s, ratio {:.2f} (goal: every core, {} cores)\n",
        catch_up_images(), median(g_catch_up_rate), median(g_decode_rate), ratio, cores);
  }
  if (!g_one_thread_rate.empty() && !g_catch_up_rate.empty()) {
    fmt::print("catch-up on one thread {:.2f} images/s: the pool runs {:.2f} times as fast, keeping {:.1f} cores busy "
               "(CPU time over wall time)\n",
               median(g_one_thread_rate), median(g_catch_up_rate) / median(g_one_thread_rate), median(g_busy_cores));
  }
  // The archives are static and still hold their databases open here. POSIX lets open files be
  // unlinked, and their space is freed when the process closes them.
  for (const auto& folder : g_scratch_folders) std::filesystem::remove_all(folder);
  return 0;
}
