// Fingerprints of 12-megapixel JPEG and PNG files, decode included, next to our decode alone
// of the same bytes in the same run, single-threaded; for JPEG also libjpeg-turbo's `djpeg`
// (accurate integer IDCT, PPM to /dev/null, process start included) as an outside reference.
// KELVORAN_DJPEG names the program (default /usr/bin/djpeg).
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

#include "analysis/image/image_codec.hpp"
#include "archaeology/fingerprint/compute_fingerprint.hpp"
#include "image_fixtures.hpp"
#include "../bench_support.hpp"

// Times the decoding of one synthetic picture with and without the fingerprint step, and runs an
// external decoder on the same JPEG. main registers the benchmarks by format, and each one
// measures its own iterations and reports them as manual time. The samples behind the printed
// figures also go into g_seconds under string keys, which main reads back after the run to compare
// medians. The picture is encoded once, on the first call to inputs(), and its folder is removed
// last. The declaration here lets the spawned program inherit this process's environment.
extern char** environ;

namespace kelvoran {
namespace {

// 4000 x 3000 is 12,000,000 pixels, or 36,000,000 samples in three channels.
constexpr std::uint32_t kWidth = 4000, kHeight = 3000;

// A photograph-like frame: smooth gradients, edges and sensor-like noise.
testing::RawImage photo_like() {
  testing::RawImage image = testing::pattern_image(kWidth, kHeight, 3);
  // A fixed seed gives the same noise, and so the same input, in every run.
  std::mt19937 random(7);
  for (std::size_t i = 0; i < image.samples.size(); ++i) {
    // The cast comes before the subtraction so that the noise can be negative; it lies between -8
    // and 8.
    const int v = image.samples[i] + static_cast<int>(random() % 17) - 8;
    image.samples[i] = static_cast<std::uint8_t>(std::clamp(v, 0, 255));
  }
  return image;
}

struct Inputs {
  std::string folder;
  std::map<std::string, std::string> bytes;  // format -> file bytes
  // Holds the same bytes as the "jpeg" entry, on disk because the external program reads a file.
  std::string jpeg_path;
};

Inputs& inputs() {
  static Inputs in = [] {
    Inputs made;
    made.folder =
        (std::filesystem::temp_directory_path() / fmt::format("kelvoran-fingerprint-bench-{}", ::getpid())).string();
    std::filesystem::create_directories(made.folder);
    const testing::RawImage image = photo_like();
    made.bytes["jpeg"] = testing::jpeg_file(image, 90);
    made.bytes["png"] = testing::png_file(image);
    made.jpeg_path = made.folder + "/input.jpg";
    std::ofstream(made.jpeg_path, std::ios::binary) << made.bytes["jpeg"];
    return made;
  }();
  return in;
}

// Keys are "decode/" or "fingerprint/" plus the format, and "djpeg". main must spell them the same
// way, since operator[] answers an unknown key with an empty vector.
std::map<std::string, std::vector<double>> g_seconds;

using bench::median;

void ours(benchmark::State& state, const std::string& format, bool fingerprint) {
  // Fetched before the loop, so that building the inputs on first use falls outside the timed
  // part.
  const std::string& bytes = inputs().bytes[format];
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    auto image = decode_image(byte_span(bytes));
    if (!image) {
      state.SkipWithError(image.error().message.c_str());
      return;
    }
    if (fingerprint) {
      Fingerprint f = compute_fingerprint(*image);
      benchmark::DoNotOptimize(f);
    }
    benchmark::DoNotOptimize(image->samples8.data());
    // Read while the image is still alive: freeing its pixels is not in the measured time, with or
    // without the fingerprint.
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // Benchmarks registered with UseManualTime take their time from this call, so each completed
    // iteration must make it.
    state.SetIterationTime(seconds);
    g_seconds[(fingerprint ? "fingerprint/" : "decode/") + format].push_back(seconds);
  }
}

// The measurement alone, of an image decoded once beforehand (for the record; no goal).
void measurement_alone(benchmark::State& state, const std::string& format) {
  // Decoded once outside the loop, so only the fingerprint is timed. These times go to the
  // library's report and not to g_seconds.
  auto image = decode_image(byte_span(inputs().bytes[format]));
  if (!image) {
    state.SkipWithError(image.error().message.c_str());
    return;
  }
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    Fingerprint f = compute_fingerprint(*image);
    benchmark::DoNotOptimize(f);
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
}

std::string djpeg_program() {
  const char* chosen = std::getenv("KELVORAN_DJPEG");
  // An empty variable counts as unset.
  return chosen && *chosen ? chosen : "/usr/bin/djpeg";
}

void djpeg(benchmark::State& state) {
  const std::string program = djpeg_program();
  std::vector<std::string> args = {program, "-dct", "int", "-outfile", "/dev/null", inputs().jpeg_path};
  std::vector<char*> argv;
  // The pointers lead into the strings of args, so args must outlive argv and must not change
  // after this.
  for (auto& a : args) argv.push_back(a.data());
  // posix_spawn finds the end of the argument list by this null pointer.
  argv.push_back(nullptr);
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = 0;
    // Returns an error number instead of setting errno, and takes a path without searching PATH,
    // so a bare program name is looked for in the current directory.
    if (posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ) != 0) {
      state.SkipWithError(("could not run " + program).c_str());
      return;
    }
    int status = 0;
    // Waits for the program to end before the clock is read, and reaps it so that no zombie
    // remains.
    waitpid(pid, &status, 0);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // The exit code means something only after a normal exit, so that is tested first; death by a
    // signal counts as failure too.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      state.SkipWithError((program + " failed").c_str());
      return;
    }
    state.SetIterationTime(seconds);
    g_seconds["djpeg"].push_back(seconds);
  }
}

}  // namespace
}  // namespace kelvoran

int main(int argc, char** argv) {
  using namespace kelvoran;
  for (const std::string format : {"jpeg", "png"}) {
    // The lambda copies format, because it runs later, when the loop variable is gone.
    benchmark::RegisterBenchmark(("fingerprint/decode_alone/12MP_" + format).c_str(),
                                 [format](benchmark::State& s) { ours(s, format, false); })
        ->UseManualTime()->Iterations(9)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("fingerprint/with_decode/12MP_" + format).c_str(),
                                 [format](benchmark::State& s) { ours(s, format, true); })
        ->UseManualTime()->Iterations(9)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("fingerprint/measurement_alone/12MP_" + format).c_str(),
                                 [format](benchmark::State& s) { measurement_alone(s, format); })
        ->UseManualTime()->Iterations(9)->Unit(benchmark::kMillisecond);
  }
  benchmark::RegisterBenchmark("fingerprint/djpeg/12MP_jpeg", [](benchmark::State& s) { djpeg(s); })
      ->UseManualTime()->Iterations(9)->Unit(benchmark::kMillisecond);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();

  // Upper limits for time with the fingerprint over time without it: 0.30 s against 0.20 s is a
  // ratio of 1.50, within the JPEG goal of 2.0 but over the PNG goal of 1.25.
  const std::map<std::string, double> goals = {{"jpeg", 2.0}, {"png", 1.25}};
  for (const std::string format : {"jpeg", "png"}) {
    const double with = median(g_seconds["fingerprint/" + format]);
    const double alone = median(g_seconds["decode/" + format]);
    // Both medians are divisors below, so the line is printed only when both are positive.
    if (with > 0 && alone > 0) {
      fmt::print("figure: ours {:.2f} fingerprints/s including the decode, reference {:.2f} decodes/s (our decode "
                 "alone, same bytes), ratio {:.2f} in time for 12 MP {} (goal <= {})\n",
                 1 / with, 1 / alone, with / alone, format, goals.at(format));
    }
  }
  const double djpeg_seconds = median(g_seconds["djpeg"]);
  const double our_jpeg = median(g_seconds["decode/jpeg"]);
  // The ratio is in time although the speeds are printed as rates: above 1 means our decode takes
  // longer than djpeg.
  if (djpeg_seconds > 0 && our_jpeg > 0) {
    fmt::print("figure: ours {:.2f} decodes/s, reference {:.2f} decodes/s (djpeg -dct int to /dev/null, process "
               "start and PPM writing included), ratio {:.2f} in time for 12 MP jpeg (no goal; beside the above)\n",
               1 / our_jpeg, 1 / djpeg_seconds, our_jpeg / djpeg_seconds);
  }
  std::filesystem::remove_all(inputs().folder);
  return 0;
}
