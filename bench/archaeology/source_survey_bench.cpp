// A survey of 2,000 JPEG photographs (640 x 480) in a folder tree as the command runs it: the
// walk (hash, FINGERPRINT cache, decode and fingerprint on the pool, first pass, candidate
// order) and then the analysis of the kept candidates, once on a fresh archive (nothing cached,
// no artifacts) and once again on the same archive (every fingerprint cached, every relation
// stored). Beside it in the same run, the reference: libjpeg-turbo's `djpeg` decoding each of
// the same files in turn on one thread (one process per file, as a shell loop would), and the
// codec layer's own single-threaded decode of the same bytes in memory. One fortieth of
// the files are noisy copies of the subject's picture, so the first pass keeps candidates.
// KELVORAN_DJPEG names the program (default /usr/bin/djpeg).
#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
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
#include "archaeology/survey/source_survey.hpp"
#include "core/archive_paths.hpp"
#include "database/connection.hpp"
#include "image_fixtures.hpp"
#include "../bench_support.hpp"

namespace kelvoran {
namespace {

constexpr int kFiles = 2000;
constexpr int kBases = 40;
constexpr std::uint32_t kWidth = 640;
constexpr std::uint32_t kHeight = 480;

// Smooth colour fields with fine noise, each base picture with colours, contrast and stripes of
// its own; photograph-like enough for the decoder and the fingerprint, and cheap to make. (The
// first pass's 28-bit hash window still lets about half of the unrelated ones through, as it
// would a user's photographs; the analysis takes the 60 most promising either way.)
testing::RawImage picture(unsigned base, unsigned variant) {
  testing::RawImage image{kWidth, kHeight, 3, {}};
  image.samples.resize(std::size_t{kWidth} * kHeight * 3);
  std::mt19937 shape(base * 104729 + 17);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  double mean[3], amplitude[3];
  for (unsigned c = 0; c < 3; ++c) {
    mean[c] = 40 + 175 * unit(shape);
    amplitude[c] = 8 + 30 * unit(shape);
  }
  const double angle = 3.1416 * unit(shape), frequency = 2 + 10 * unit(shape), phase = 6.283 * unit(shape);
  const double ax = std::cos(angle), ay = std::sin(angle);
  std::mt19937 random(base * 7919 + variant);
  for (std::uint32_t y = 0; y < kHeight; ++y) {
    for (std::uint32_t x = 0; x < kWidth; ++x) {
      const double t = (ax * x + ay * y) / kWidth;
      for (unsigned c = 0; c < 3; ++c) {
        const double wave = mean[c] + amplitude[c] * std::sin(phase + c + 6.283 * frequency * t);
        const int noise = variant == 0 ? 0 : int(random() % 9) - 4;
        image.samples[(std::size_t{y} * kWidth + x) * 3 + c] = std::uint8_t(std::clamp(int(wave) + noise, 0, 255));
      }
    }
  }
  return image;
}

struct Inputs {
  std::string folder;
  std::string root;
  std::string subject_path;
  std::vector<std::string> paths;
  std::vector<std::string> bytes;
};

Inputs& inputs() {
  static Inputs in = [] {
    Inputs made;
    made.folder =
        (std::filesystem::temp_directory_path() / fmt::format("kelvoran-survey-bench-{}", ::getpid())).string();
    made.root = made.folder + "/photos";
    made.subject_path = made.folder + "/subject.jpg";
    std::filesystem::create_directories(made.folder);
    std::ofstream(made.subject_path, std::ios::binary) << testing::jpeg_file(picture(0, 0), 92);
    for (int i = 0; i < kFiles; ++i) {
      const unsigned base = static_cast<unsigned>(i % kBases);
      std::string bytes = testing::jpeg_file(picture(base, 1 + static_cast<unsigned>(i / kBases)), 85);
      const std::string folder = fmt::format("{}/{:02}/{:02}", made.root, i % 10, (i / 10) % 10);
      std::filesystem::create_directories(folder);
      const std::string path = fmt::format("{}/photo-{:04}.jpg", folder, i);
      std::ofstream(path, std::ios::binary) << bytes;
      made.paths.push_back(path);
      made.bytes.push_back(std::move(bytes));
    }
    return made;
  }();
  return in;
}

// An archive of its own, with the subject imported.
struct BenchArchive {
  std::string dir;
  std::shared_ptr<ArtifactRegistry> registry;
  std::string subject_id;
};

std::optional<BenchArchive> make_archive(const std::string& dir, std::string& error) {
  std::filesystem::create_directories(dir);
  const ArchivePaths paths = ArchivePaths::under(dir);
  auto database = open_database(paths);
  if (!database) {
    error = database.error().display();
    return std::nullopt;
  }
  std::filesystem::create_directories(paths.objects + "/.tmp");
  std::filesystem::create_directories(paths.thumbnails);
  auto store = std::make_shared<ObjectStore>(paths.objects, paths.objects + "/.tmp");
  BenchArchive made{dir, std::make_shared<ArtifactRegistry>(dir, *database, store,
                                                            std::make_shared<ThumbnailCache>(paths.thumbnails)),
                    {}};
  auto subject = import_file_as_artifact(*made.registry, inputs().subject_path, false);
  if (!subject) {
    error = subject.error().display();
    return std::nullopt;
  }
  made.subject_id = subject->id;
  return made;
}

struct SurveyTimes {
  std::vector<double> walk, analysis;
  std::uint64_t candidates = 0;
  std::uint64_t findings = 0;
  std::uint64_t fingerprinted = 0;
};
SurveyTimes g_fresh, g_warm;
std::vector<double> g_djpeg, g_decode;

using bench::median;

bool run_survey(benchmark::State& state, const BenchArchive& archive, SurveyTimes& times, bool timed = true) {
  std::atomic<bool> cancel(false);
  const auto start = std::chrono::steady_clock::now();
  auto report = sweep_sources(*archive.registry, archive.subject_id, {inputs().root}, cancel, {});
  const double total = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (!report || report->sweep.files_seen != kFiles) {
    state.SkipWithError(report ? "the survey did not see every file" : report.error().display().c_str());
    return false;
  }
  const double walk = double(report->sweep.elapsed_ms) / 1000.0;
  times.walk.push_back(walk);
  times.analysis.push_back(total - walk);
  times.candidates = report->sweep.passed_prefilter;
  times.findings = report->findings.size();
  times.fingerprinted = report->sweep.files_fingerprinted;
  if (timed) state.SetIterationTime(walk);
  return true;
}

void BM_SurveyFresh(benchmark::State& state) {
  int round = 0;
  for (auto _ : state) {
    std::string error;
    auto archive = make_archive(fmt::format("{}/fresh-{}", inputs().folder, round++), error);
    if (!archive) {
      state.SkipWithError(error.c_str());
      return;
    }
    const bool ran = run_survey(state, *archive, g_fresh);
    std::filesystem::remove_all(archive->dir);
    if (!ran) return;
  }
}

void BM_SurveyWarm(benchmark::State& state) {
  std::string error;
  auto archive = make_archive(inputs().folder + "/warm", error);
  if (!archive) {
    state.SkipWithError(error.c_str());
    return;
  }
  SurveyTimes first;
  if (!run_survey(state, *archive, first, false)) return;  // fills the cache and stores the relations
  for (auto _ : state) {
    if (!run_survey(state, *archive, g_warm)) return;
  }
  std::filesystem::remove_all(archive->dir);
}

std::string djpeg_program() {
  const char* chosen = std::getenv("KELVORAN_DJPEG");
  return chosen && *chosen ? chosen : "/usr/bin/djpeg";
}

void BM_DjpegPass(benchmark::State& state) {
  const std::string program = djpeg_program();
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    for (const std::string& path : inputs().paths) {
      std::vector<std::string> args = {program, "-dct", "int", "-outfile", "/dev/null", path};
      std::vector<char*> argv;
      for (auto& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      pid_t pid = 0;
      if (posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ) != 0) {
        state.SkipWithError(("could not run " + program).c_str());
        return;
      }
      int status = 0;
      waitpid(pid, &status, 0);
      if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        state.SkipWithError((program + " failed").c_str());
        return;
      }
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    g_djpeg.push_back(seconds);
    state.SetIterationTime(seconds);
  }
}

void BM_DecodeInMemory(benchmark::State& state) {
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    for (const std::string& bytes : inputs().bytes) {
      auto image = decode_image(byte_span(bytes));
      if (!image) {
        state.SkipWithError(image.error().message.c_str());
        return;
      }
      benchmark::DoNotOptimize(image->width);
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    g_decode.push_back(seconds);
    state.SetIterationTime(seconds);
  }
}

BENCHMARK(BM_SurveyFresh)->Unit(benchmark::kMillisecond)->Iterations(3)->UseManualTime();
BENCHMARK(BM_SurveyWarm)->Unit(benchmark::kMillisecond)->Iterations(3)->UseManualTime();
BENCHMARK(BM_DjpegPass)->Unit(benchmark::kMillisecond)->Iterations(3)->UseManualTime();
BENCHMARK(BM_DecodeInMemory)->Unit(benchmark::kMillisecond)->Iterations(3)->UseManualTime();

}  // namespace
}  // namespace kelvoran

int main(int argc, char** argv) {
  using namespace kelvoran;
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  const double djpeg = median(g_djpeg);
  const double fresh = median(g_fresh.walk);
  const double warm = median(g_warm.walk);
  fmt::print(
      "figure: ours {:.2f} s (survey walk of {} JPEGs 640x480 up to the analysis, fresh archive: hash, decode, "
      "fingerprint, cache row), reference {:.2f} s (djpeg -dct int of each file in turn, one thread, one process per "
      "file), ratio {:.2f} (goal below 1)\n",
      fresh, kFiles, djpeg, djpeg > 0 ? fresh / djpeg : 0.0);
  fmt::print(
      "figure: ours {:.2f} s (the same walk again, every fingerprint cached), reference {:.2f} s (the same djpeg "
      "pass), "
      "ratio {:.2f} (goal below 1)\n",
      warm, djpeg, djpeg > 0 ? warm / djpeg : 0.0);
  // djpeg's pass includes starting a process per file; the codec's own decode of the bytes in
  // memory is the stricter reference, so it is shown beside it.
  const double decode = median(g_decode);
  fmt::print(
      "figure: ours {:.2f} s (the fresh walk), reference {:.2f} s (the codec layer's decode of the same bytes already "
      "in memory, one thread, no hash or fingerprint), ratio {:.2f} (goal none stated)\n",
      fresh, decode, decode > 0 ? fresh / decode : 0.0);
  fmt::print(
      "survey: analysis {:.2f} s fresh, {:.2f} s warm; {} candidates passed the first pass ({} files fingerprinted), "
      "{} findings\n",
      median(g_fresh.analysis), median(g_warm.analysis), g_fresh.candidates, g_fresh.fingerprinted, g_fresh.findings);
  std::filesystem::remove_all(inputs().folder);
  return 0;
}
