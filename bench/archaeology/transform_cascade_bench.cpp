// One transformation cascade of a 24-megapixel pair (a JPEG of 6000 x 4000 and a copy resized
// to 3/4 and re-encoded), single-threaded, with its time and peak resident memory, next to the
// straightforward form of the same cascade (all five turned and mirrored copies held at once,
// every needle size resized afresh) in the same run. Each iteration runs in a child process of
// its own, so each form's peak is its own: the child decodes the pair, then runs the cascade.
#include <benchmark/benchmark.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "analysis/image/image_codec.hpp"
#include "analysis/image/image_resize.hpp"
#include "archaeology/transform/transform_cascade.hpp"
#include "generated_scene.hpp"
#include "image_fixtures.hpp"

namespace kelvoran {
namespace {

constexpr std::uint32_t kWidth = 6000, kHeight = 4000;

struct Pair {
  std::string original;  // JPEG bytes
  std::string copy;
};

const Pair& pair() {
  static const Pair made = [] {
    Pair p;
    testing::RawImage scene = testing::scene_image(kWidth, kHeight, 17);
    p.original = testing::jpeg_file(scene, 90);
    auto decoded = decode_image(byte_span(p.original));
    const DecodedImage smaller = resize_triangle(*decoded, kWidth * 3 / 4, kHeight * 3 / 4);
    p.copy = testing::jpeg_file(testing::RawImage{smaller.width, smaller.height, 3, smaller.samples8}, 85);
    return p;
  }();
  return made;
}

std::uint64_t status_kib(const char* field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind(field, 0) == 0) return std::stoull(line.substr(std::string(field).size()));
  }
  return 0;
}

struct ChildResult {
  double seconds = 0;
  double peak_mib = 0;   // VmHWM of the child, inputs included
  double inputs_mib = 0; // resident once the two images are decoded
};

std::map<std::string, std::vector<ChildResult>> g_results;

ChildResult run_in_child(bool straightforward) {
  const Pair& p = pair();
  int fds[2];
  if (pipe(fds) != 0) return {};
  const pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    auto copy = decode_image(byte_span(p.copy));
    auto original = decode_image(byte_span(p.original));
    ChildResult r;
    if (copy && original) {
      std::ofstream("/proc/self/clear_refs") << "5";  // the peak from here on
      r.inputs_mib = status_kib("VmRSS:") / 1024.0;
      const auto start = std::chrono::steady_clock::now();
      TransformReport report = straightforward
                                   ? cascade_detail::run_transform_cascade_straightforward(*copy, *original, false)
                                   : run_transform_cascade(*copy, *original, false);
      r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      benchmark::DoNotOptimize(report);
      r.peak_mib = status_kib("VmHWM:") / 1024.0;
    }
    const ssize_t written = write(fds[1], &r, sizeof r);
    _exit(written == sizeof r ? 0 : 1);
  }
  close(fds[1]);
  ChildResult r;
  const ssize_t got = read(fds[0], &r, sizeof r);
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  return got == sizeof r ? r : ChildResult{};
}

void cascade(benchmark::State& state, bool straightforward) {
  pair();
  for (auto _ : state) {
    const ChildResult r = run_in_child(straightforward);
    if (r.seconds <= 0) {
      state.SkipWithError("the cascade child failed");
      return;
    }
    state.SetIterationTime(r.seconds);
    state.counters["peak_MiB"] = r.peak_mib;
    g_results[straightforward ? "straightforward" : "ours"].push_back(r);
  }
}

double median_of(std::vector<ChildResult> v, double ChildResult::*field) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end(), [&](const ChildResult& a, const ChildResult& b) { return a.*field < b.*field; });
  return v[v.size() / 2].*field;
}

}  // namespace
}  // namespace kelvoran

int main(int argc, char** argv) {
  using namespace kelvoran;
  benchmark::RegisterBenchmark("transform_cascade/24MP_resized_reencoded", [](benchmark::State& s) { cascade(s, false); })
      ->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("transform_cascade/24MP_resized_reencoded/straightforward",
                               [](benchmark::State& s) { cascade(s, true); })
      ->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();

  const auto& ours = g_results["ours"];
  const auto& plain = g_results["straightforward"];
  if (!ours.empty() && !plain.empty()) {
    const double t = median_of(ours, &ChildResult::seconds), tr = median_of(plain, &ChildResult::seconds);
    const double m = median_of(ours, &ChildResult::peak_mib), mr = median_of(plain, &ChildResult::peak_mib);
    fmt::print("figure: ours {:.2f} s, reference {:.2f} s (the straightforward form, same pair), ratio {:.2f} in time "
               "for one cascade of a 24 MP pair (goal < 5 s single-threaded)\n", t, tr, t / tr);
    fmt::print("figure: ours {:.0f} MiB, reference {:.0f} MiB (the straightforward form), ratio {:.2f} in peak "
               "resident memory, the {:.0f} MiB of the two decoded inputs included (goal < 700 MiB)\n",
               m, mr, m / mr, median_of(ours, &ChildResult::inputs_mib));
  }
  return 0;
}
