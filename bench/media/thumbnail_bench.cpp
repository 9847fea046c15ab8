// Card thumbnails (480 px) of 24-megapixel JPEG and PNG files: our decode, area-average shrink,
// PNG encode and cache write, against ImageMagick's `convert FILE -thumbnail 480x480 OUT.png`
// on the same files, timed in the same run. KELVORAN_CONVERT names the convert program
// (default /usr/bin/convert, Debian's ImageMagick).
#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "image_fixtures.hpp"
#include "replay/thumbnail_cache.hpp"
#include "store/object_store.hpp"
#include "../bench_support.hpp"

// Times render_thumbnail in this process against a spawned convert process per thumbnail, on the
// same generated JPEG and PNG. inputs() builds both files on first use, and the benchmarks of each
// format share them. Each successful iteration stores its wall time in g_seconds under a
// "variant/format" key, and main turns the medians into rates and ratios once the runs are over.
// main looks those keys up by their text, so a key changed in ours or imagemagick has to change
// there too.
extern char** environ;

namespace kelvoran {
namespace {

constexpr std::uint32_t kWidth = 6000, kHeight = 4000;

// A photograph-like frame: smooth gradients, edges and sensor-like noise, so both codecs have
// realistic work to do.
testing::RawImage photo_like() {
  testing::RawImage image = testing::pattern_image(kWidth, kHeight, 3);
  // The fixed seed gives the same noise on every run, so figures of different runs come from the
  // same picture.
  std::mt19937 random(42);
  for (std::size_t i = 0; i < image.samples.size(); ++i) {
    // random() % 17 is 0 to 16, so the noise is -8 to 8. The sum is kept in an int so that 250 + 8
    // = 258 is clamped to 255; in a byte it would wrap to 2.
    const int v = image.samples[i] + static_cast<int>(random() % 17) - 8;
    image.samples[i] = static_cast<std::uint8_t>(std::clamp(v, 0, 255));
  }
  return image;
}

struct Inputs {
  std::string folder;
  std::map<std::string, std::string> bytes;  // format -> file bytes
  std::map<std::string, std::string> paths;  // format -> file path
};

Inputs& inputs() {
  // Built on the first call only. The benchmarks call inputs() before their timing loops, so the
  // encoding of the two files is in no figure.
  static Inputs in = [] {
    Inputs made;
    made.folder = (std::filesystem::temp_directory_path() / fmt::format("kelvoran-thumb-bench-{}", ::getpid())).string();
    std::filesystem::create_directories(made.folder);
    const testing::RawImage image = photo_like();
    made.bytes["jpeg"] = testing::jpeg_file(image, 90);
    made.bytes["png"] = testing::png_file(image);
    for (const auto& [format, data] : made.bytes) {
      const std::string path = made.folder + "/input." + (format == "jpeg" ? "jpg" : "png");
      // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
      // file before any child process opens it.
      std::ofstream(path, std::ios::binary) << data;
      made.paths[format] = path;
    }
    return made;
  }();
  return in;
}

std::map<std::string, std::vector<double>> g_seconds;

using bench::median;

void ours(benchmark::State& state, const std::string& format) {
  Inputs& in = inputs();
  // Our side starts from the bytes in memory and hashes them once before the loop; convert reads
  // its input file within its measured time.
  const std::string& bytes = in.bytes[format];
  const std::string hash = sha256_hex(bytes);
  const std::string cache = in.folder + "/thumbnails-" + format;
  for (auto _ : state) {
    // Emptied before the clock starts, so no iteration can be served the thumbnail that an earlier
    // one wrote.
    std::filesystem::remove_all(cache);
    const auto start = std::chrono::steady_clock::now();
    auto png = render_thumbnail(cache, hash, bytes, ThumbnailVariant::card);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!png) {
      state.SkipWithError(png.error().display().c_str());
      return;
    }
    state.SetIterationTime(seconds);
    g_seconds["ours/" + format].push_back(seconds);
  }
}

std::string convert_program() {
  const char* chosen = std::getenv("KELVORAN_CONVERT");
  // An empty variable counts as unset.
  return chosen && *chosen ? chosen : "/usr/bin/convert";
}

// size_hint: ImageMagick's own best form for a JPEG, `-define jpeg:size=960x960`, which lets
// libjpeg decode at a reduced scale as ours does.
void imagemagick(benchmark::State& state, const std::string& format, bool one_thread, bool size_hint = false) {
  Inputs& in = inputs();
  const std::string program = convert_program();
  const std::string out = in.folder + "/convert-" + format + ".png";
  std::vector<std::string> env_strings;
  for (char** e = environ; *e; ++e) env_strings.emplace_back(*e);
  // Added to the child's copy of the environment only; this process's own stays as it was.
  if (one_thread) env_strings.emplace_back("MAGICK_THREAD_LIMIT=1");
  // The pointers are taken only after the last string has been added: a growing vector moves its
  // strings and would leave earlier pointers dangling. The same holds for args and argv below, and
  // both arrays must end in a null pointer.
  std::vector<char*> env;
  for (auto& s : env_strings) env.push_back(s.data());
  env.push_back(nullptr);
  std::vector<std::string> args = {program, in.paths[format], "-thumbnail", "480x480", out};
  // The define stands before the input file because ImageMagick applies such a setting to the
  // reads that follow it.
  if (size_hint) args = {program, "-define", "jpeg:size=960x960", in.paths[format], "-thumbnail", "480x480", out};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = 0;
    // posix_spawn does not search PATH, so the program has to be given as a path. The measured
    // time covers starting the process, its work and its exit.
    if (posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv.data(), env.data()) != 0) {
      state.SkipWithError(("could not run " + program).c_str());
      return;
    }
    int status = 0;
    waitpid(pid, &status, 0);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // The exit status means something only if the child exited by itself, so WIFEXITED is tested
    // first. A failed run returns before its time is recorded.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      state.SkipWithError((program + " failed").c_str());
      return;
    }
    state.SetIterationTime(seconds);
    // size_hint decides the key before one_thread does.
    g_seconds[(size_hint ? "convert_sized/" : one_thread ? "convert1/" : "convert/") + format].push_back(seconds);
  }
}

}  // namespace
}  // namespace kelvoran

int main(int argc, char** argv) {
  using namespace kelvoran;
  // The lambdas capture format by value: they run in RunSpecifiedBenchmarks, when this loop
  // variable is long gone.
  for (const std::string format : {"jpeg", "png"}) {
    benchmark::RegisterBenchmark(("card_thumbnail/ours/24MP_" + format).c_str(),
                                 [format](benchmark::State& s) { ours(s, format); })
        ->UseManualTime()->Iterations(7)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("card_thumbnail/imagemagick/24MP_" + format).c_str(),
                                 [format](benchmark::State& s) { imagemagick(s, format, false); })
        ->UseManualTime()->Iterations(7)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("card_thumbnail/imagemagick_one_thread/24MP_" + format).c_str(),
                                 [format](benchmark::State& s) { imagemagick(s, format, true); })
        ->UseManualTime()->Iterations(7)->Unit(benchmark::kMillisecond);
  }
  benchmark::RegisterBenchmark("card_thumbnail/imagemagick_jpeg_size/24MP_jpeg",
                               [](benchmark::State& s) { imagemagick(s, "jpeg", false, true); })
      ->UseManualTime()->Iterations(7)->Unit(benchmark::kMillisecond);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();

  for (const std::string format : {"jpeg", "png"}) {
    // A benchmark that a filter left out has no times, and operator[] then yields an empty list. A
    // figure is printed only when both medians are above zero, which also guards the divisions.
    // With 0.05 s for ours and 0.40 s for convert it shows 20 and 2.5 thumbnails/s, ratio 8.
    const double mine = median(g_seconds["ours/" + format]);
    const double theirs = median(g_seconds["convert/" + format]);
    const double single = median(g_seconds["convert1/" + format]);
    if (mine > 0 && theirs > 0) {
      fmt::print("figure: ours {:.2f} thumbnails/s, reference {:.2f} thumbnails/s (ImageMagick convert -thumbnail "
                 "480x480, all threads), ratio {:.2f} for 24 MP {} (goal > 1)\n",
                 1 / mine, 1 / theirs, theirs / mine, format);
    }
    if (mine > 0 && single > 0) {
      fmt::print("figure: ours {:.2f} thumbnails/s, reference {:.2f} thumbnails/s (ImageMagick, one thread), "
                 "ratio {:.2f} for 24 MP {} (goal > 1)\n",
                 1 / mine, 1 / single, single / mine, format);
    }
  }
  const double mine = median(g_seconds["ours/jpeg"]);
  const double sized = median(g_seconds["convert_sized/jpeg"]);
  if (mine > 0 && sized > 0) {
    fmt::print("figure: ours {:.2f} thumbnails/s, reference {:.2f} thumbnails/s (ImageMagick convert -define "
               "jpeg:size=960x960 -thumbnail 480x480), ratio {:.2f} for 24 MP jpeg (goal >= 2)\n",
               1 / mine, 1 / sized, sized / mine);
  }
  std::filesystem::remove_all(inputs().folder);
  return 0;
}
