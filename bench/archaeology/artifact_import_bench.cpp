// Import of 200 mixed real images (JPEG, PNG, WebP, GIF, BMP of 1024 x 768 and 640 x 480) as the
// command runs it: one read, hash, container analysis, decode, fingerprint, two thumbnails and
// the row. Beside it in the same run, the decode alone of the same files' bytes (no hashing,
// no thumbnails, no database), single-threaded. Each import is of new content: a fresh archive
// per repetition, so nothing is answered from an earlier artifact.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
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
#include "core/archive_paths.hpp"
#include "database/connection.hpp"
#include "image_fixtures.hpp"
#include "../bench_support.hpp"

namespace kelvoran {
namespace {

// Builds its image set once, on the first call to inputs(), holding each file both on disk and in
// memory. The import benchmark reads the paths and the decode benchmark the byte strings, so both
// work on identical content. Each complete pass adds its seconds to g_import or g_decode. main
// turns the medians of those into the printed figure once the benchmarks have run, then deletes
// the scratch folder.
constexpr int kFiles = 200;

// The seed fixes the noise, so a given index yields the same picture on every run while different
// indices differ.
testing::RawImage noisy(std::uint32_t width, std::uint32_t height, unsigned seed) {
  testing::RawImage image = testing::pattern_image(width, height, 3);
  std::mt19937 random(seed);
  // The remainder is made an int before 8 is taken off, giving noise from -8 to 8. The clamp stops
  // wrap-around in the 8-bit sample: 250 + 8 = 258 is stored as 255, not 2.
  for (auto& sample : image.samples) sample = static_cast<std::uint8_t>(std::clamp(sample + int(random() % 17) - 8, 0, 255));
  return image;
}

std::string gif_of(const testing::RawImage& image) {
  // A 256-colour palette of the grey levels, one index per pixel.
  std::vector<std::uint8_t> palette;
  // Entry i is the grey (i, i, i), so a sample value serves directly as its own palette index and
  // no colour search is needed.
  for (int i = 0; i < 256; ++i) palette.insert(palette.end(), {std::uint8_t(i), std::uint8_t(i), std::uint8_t(i)});
  testing::GifFrame frame{0, 0, image.width, image.height, {}, -1, false};
  frame.indices.resize(std::size_t{image.width} * image.height);
  // Takes the middle of the three samples of each pixel as its grey level: pixel 2 reads sample 7.
  // The image must therefore have three channels.
  for (std::size_t i = 0; i < frame.indices.size(); ++i) frame.indices[i] = image.samples[i * 3 + 1];
  return testing::gif_file(image.width, image.height, palette, {frame});
}

// paths and bytes run in parallel: entry i of each is the same file.
struct Inputs {
  std::string folder;
  std::vector<std::string> paths;
  std::vector<std::string> bytes;
};

Inputs& inputs() {
  static Inputs in = [] {
    Inputs made;
    // The process id keeps two benchmark processes running at once out of each other's files.
    made.folder = (std::filesystem::temp_directory_path() / fmt::format("kelvoran-import-bench-{}", ::getpid())).string();
    std::filesystem::create_directories(made.folder + "/files");
    for (int i = 0; i < kFiles; ++i) {
      // Size follows i % 2 and format i % 5. As 2 and 5 share no factor, all ten pairings occur,
      // 20 files each: i = 0 is a large JPEG, i = 5 a small one.
      const bool large = i % 2 == 0;
      const testing::RawImage image = noisy(large ? 1024 : 640, large ? 768 : 480, static_cast<unsigned>(i));
      std::string bytes;
      std::string extension;
      switch (i % 5) {
        case 0: bytes = testing::jpeg_file(image, 85), extension = "jpg"; break;
        case 1: bytes = testing::png_file(image), extension = "png"; break;
        case 2: bytes = testing::webp_lossy_file(image, 80), extension = "webp"; break;
        case 3: bytes = gif_of(image), extension = "gif"; break;
        default: bytes = testing::bmp_file(image), extension = "bmp"; break;
      }
      const std::string path = fmt::format("{}/files/image-{:03}.{}", made.folder, i, extension);
      // The temporary stream closes at the end of this statement, so the file is complete before
      // its path is used. It must come before the move below, which gives the bytes away.
      std::ofstream(path, std::ios::binary) << bytes;
      made.paths.push_back(path);
      made.bytes.push_back(std::move(bytes));
    }
    return made;
  }();
  return in;
}

std::vector<double> g_import, g_decode;

using bench::median;

void BM_ImportArtifacts(benchmark::State& state) {
  const Inputs& in = inputs();
  int round = 0;
  for (auto _ : state) {
    state.PauseTiming();
    // The round number gives every iteration a directory of its own under the shared folder.
    const std::string dir = fmt::format("{}/archive-{}", in.folder, round++);
    std::filesystem::create_directories(dir);
    const ArchivePaths paths = ArchivePaths::under(dir);
    auto database = open_database(paths);
    if (!database) {
      state.SkipWithError(database.error().display().c_str());
      return;
    }
    std::filesystem::create_directories(paths.objects + "/.tmp");
    std::filesystem::create_directories(paths.thumbnails);
    auto store = std::make_shared<ObjectStore>(paths.objects, paths.objects + "/.tmp");
    ArtifactRegistry registry(dir, *database, store, std::make_shared<ThumbnailCache>(paths.thumbnails));
    state.ResumeTiming();
    // A separate stopwatch around the imports alone supplies the figure in main; the benchmark
    // library's own clock is paused for the setup and the removal.
    const auto start = std::chrono::steady_clock::now();
    for (const std::string& path : in.paths) {
      auto artifact = import_file_as_artifact(registry, path, false);
      if (!artifact) {
        state.SkipWithError(artifact.error().display().c_str());
        return;
      }
    }
    // Reached only when all the files were imported, so a pass cut short by an error leaves no
    // time behind.
    g_import.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    state.PauseTiming();
    std::filesystem::remove_all(dir);
    state.ResumeTiming();
  }
  // The rate is files over all iterations divided by elapsed time: three iterations count 600
  // files.
  state.counters["files_per_s"] = benchmark::Counter(double(kFiles) * state.iterations(), benchmark::Counter::kIsRate);
}

void BM_DecodeAlone(benchmark::State& state) {
  const Inputs& in = inputs();
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    for (const std::string& bytes : in.bytes) {
      auto image = decode_image(byte_span(bytes));
      if (!image) {
        state.SkipWithError(image.error().message.c_str());
        return;
      }
      // Makes the result count as used, so the compiler can't drop the decode.
      benchmark::DoNotOptimize(image->width);
    }
    g_decode.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  state.counters["files_per_s"] = benchmark::Counter(double(kFiles) * state.iterations(), benchmark::Counter::kIsRate);
}

// Real time makes the files_per_s rate rest on wall-clock time, like the steady_clock samples,
// rather than on CPU time.
BENCHMARK(BM_ImportArtifacts)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_DecodeAlone)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace
}  // namespace kelvoran

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  // Files per pass over median seconds per pass: a median of 4 s gives 50 imports/s. Against 100
  // decodes/s the ratio is 0.50, so below 1 means importing is slower than decoding.
  const double ours = kelvoran::kFiles / kelvoran::median(kelvoran::g_import);
  const double reference = kelvoran::kFiles / kelvoran::median(kelvoran::g_decode);
  fmt::print(
      "figure: ours {:.1f} imports/s, reference {:.1f} decodes/s (decode alone of the same bytes; no hash, thumbnails or "
      "rows), ratio {:.2f} (goal none stated)\n",
      ours, reference, ours / reference);
  std::filesystem::remove_all(kelvoran::inputs().folder);
  return 0;
}
