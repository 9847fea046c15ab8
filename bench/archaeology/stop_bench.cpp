// How long a Stop takes to end the work it stops: the time from raising the cancel flag (as
// cancel_survey and cancel_memory_work do, from another thread) to the cancelled answer.
//
// - Survey, during the sweep: a folder of six files of 512 MiB (the largest a sweep opens; sparse,
//   so they cost no disk, but read and hashed in full like any file), the flag raised 300 ms into
//   the sweep while files are being read and hashed on the pool.
// - Survey, during the analysis: a 6000 x 4000 photograph-like JPEG (ImageMagick's plasma, as the
//   cascade benchmark makes it) against its copy resized to 3/4 and re-encoded, in a fresh
//   archive each time; the flag raised 0.6 s after the candidate is taken up, inside the import
//   or the cascade.
// - Memory work: the comparison a memory search makes of each candidate (compare_artifact_pair
//   with the search's cancel watch) of the same pair, the flag raised 0.6 s into it.
//
// The reference of each line is the same work left to run to its end, which is what a Stop waited
// for when the flag was looked at only between files and candidates. Goal: 1 s.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "archaeology/artifact_comparison.hpp"
#include "archaeology/artifact_import.hpp"
#include "archaeology/artifact_registry.hpp"
#include "archaeology/survey/source_survey.hpp"
#include "core/archive_paths.hpp"
#include "database/connection.hpp"
#include "../bench_support.hpp"

namespace kelvoran {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kLargeFiles = 6;
constexpr off_t kLargeSize = off_t{512} << 20;

void must(bool ok, const std::string& what) {
  if (!ok) {
    fmt::print(stderr, "stop_bench: {} failed\n", what);
    std::exit(1);
  }
}

double seconds_since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

struct Inputs {
  std::string folder;
  std::string large_root;  // the six large files
  std::string pair_root;   // the resized copy
  std::string original;
};

const Inputs& inputs() {
  static const Inputs made = [] {
    Inputs in;
    in.folder = bench::scratch_folder_named("stop");
    fs::remove_all(in.folder);
    in.large_root = in.folder + "/large";
    in.pair_root = in.folder + "/pair";
    fs::create_directories(in.large_root);
    fs::create_directories(in.pair_root);
    for (int i = 0; i < kLargeFiles; ++i) {
      const std::string path = fmt::format("{}/large-{}.png", in.large_root, i);
      const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
      must(fd >= 0 && ::ftruncate(fd, kLargeSize) == 0, "making " + path);
      ::close(fd);
    }
    in.original = in.folder + "/original.jpg";
    must(std::system(fmt::format("convert -seed 7 -size 6000x4000 plasma:fractal -blur 0x1.5 -modulate 100,130,100 "
                                 "-quality 90 {}",
                                 in.original)
                         .c_str()) == 0,
         "convert (the original)");
    must(std::system(fmt::format("convert {} -resize 4500x3000 -quality 85 {}/resized.jpg", in.original, in.pair_root)
                         .c_str()) == 0,
         "convert (the copy)");
    return in;
  }();
  return made;
}

// An archive of its own with the original imported (ANALYSED: read again from its source).
struct BenchArchive {
  std::string dir;
  std::shared_ptr<ArtifactRegistry> registry;
  std::string subject_id;
};

BenchArchive make_archive(const std::string& name) {
  BenchArchive made;
  made.dir = inputs().folder + "/" + name;
  fs::remove_all(made.dir);
  fs::create_directories(made.dir);
  const ArchivePaths paths = ArchivePaths::under(made.dir);
  auto database = open_database(paths);
  must(database.has_value(), "opening an archive");
  fs::create_directories(paths.objects + "/.tmp");
  fs::create_directories(paths.thumbnails);
  auto store = std::make_shared<ObjectStore>(paths.objects, paths.objects + "/.tmp");
  made.registry = std::make_shared<ArtifactRegistry>(made.dir, *database, store,
                                                     std::make_shared<ThumbnailCache>(paths.thumbnails));
  auto subject = import_file_as_artifact(*made.registry, inputs().original, false);
  must(subject.has_value(), "importing the original");
  made.subject_id = subject->id;
  return made;
}

// Raises the flag once `arm()` has been called and `delay` has passed since; notes when.
class DelayedStop {
 public:
  DelayedStop(std::atomic<bool>& flag, std::chrono::milliseconds delay) : flag_(flag), delay_(delay) {
    thread_ = std::thread([this] {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [&] { return armed_ || done_; });
      if (done_) return;
      if (wake_.wait_for(lock, delay_, [&] { return done_; })) return;
      raised_at_ = Clock::now();
      flag_.store(true);
    });
  }
  ~DelayedStop() {
    {
      std::lock_guard lock(mutex_);
      done_ = true;
    }
    wake_.notify_all();
    thread_.join();
  }
  void arm() {
    std::lock_guard lock(mutex_);
    armed_ = true;
    wake_.notify_all();
  }
  // Seconds from the raise to now; none when the work ended before the flag was raised.
  std::optional<double> since_raise() {
    std::lock_guard lock(mutex_);
    if (!raised_at_) return std::nullopt;
    return seconds_since(*raised_at_);
  }

 private:
  std::atomic<bool>& flag_;
  const std::chrono::milliseconds delay_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool armed_ = false;
  bool done_ = false;
  std::optional<Clock::time_point> raised_at_;
  std::thread thread_;  // last
};

struct Figure {
  std::vector<double> stops;
  std::vector<double> whole;
};
Figure g_sweep, g_analysis, g_memory;

void BM_StopDuringSweep(benchmark::State& state) {
  BenchArchive archive = make_archive("sweep");
  std::atomic<bool> cancel(false);
  {
    const auto start = Clock::now();
    auto whole = sweep_sources(*archive.registry, archive.subject_id, {inputs().large_root}, cancel, {});
    must(whole && !whole->sweep.cancelled, "the whole sweep");
    g_sweep.whole.push_back(seconds_since(start));
  }
  for (auto _ : state) {
    DelayedStop stop(cancel, std::chrono::milliseconds(300));
    stop.arm();
    auto report = sweep_sources(*archive.registry, archive.subject_id, {inputs().large_root}, cancel, {});
    const std::optional<double> took = stop.since_raise();
    must(report && report->sweep.cancelled && took, "the stopped sweep");
    g_sweep.stops.push_back(*took);
    state.SetIterationTime(*took);
  }
  fs::remove_all(archive.dir);
}

// One survey of the copy in a fresh archive; with `stop`, the flag is raised its delay after
// the candidate is taken up. The seconds of the analysis (without a stop) or from the raise.
double survey_pair(DelayedStop* stop, std::atomic<bool>& cancel, int round) {
  BenchArchive archive = make_archive(fmt::format("analysis-{}", round));
  const auto progress = [&](const SurveyProgress& p) {
    if (stop && p.current) stop->arm();
  };
  const auto start = Clock::now();
  auto report = sweep_sources(*archive.registry, archive.subject_id, {inputs().pair_root}, cancel, progress);
  const double total = seconds_since(start);
  must(report.has_value() && report->sweep.passed_prefilter == 1, "the survey of the pair");
  fs::remove_all(archive.dir);
  if (!stop) {
    must(report->findings.size() == 1, "the finding of the whole survey");
    return total - double(report->sweep.elapsed_ms) / 1000.0;
  }
  const std::optional<double> took = stop->since_raise();
  must(report->sweep.cancelled && report->findings.empty() && took,
       fmt::format("the stopped analysis (cancelled {}, findings {}, raised {}, {:.2f} s)", report->sweep.cancelled,
                   report->findings.size(), took.has_value(), total));
  return *took;
}

void BM_StopDuringSurveyAnalysis(benchmark::State& state) {
  std::atomic<bool> cancel(false);
  int round = 0;
  g_analysis.whole.push_back(survey_pair(nullptr, cancel, round++));
  for (auto _ : state) {
    DelayedStop stop(cancel, std::chrono::milliseconds(600));
    const double took = survey_pair(&stop, cancel, round++);
    g_analysis.stops.push_back(took);
    state.SetIterationTime(took);
  }
}

void BM_StopDuringMemoryComparison(benchmark::State& state) {
  BenchArchive archive = make_archive("memory");
  auto candidate = import_file_as_artifact(*archive.registry, inputs().pair_root + "/resized.jpg", false);
  must(candidate.has_value(), "importing the copy");
  auto forget = [&] {
    auto db = lock_database(archive.registry->database());
    must(db.execute("DELETE FROM artifact_relations").has_value(), "deleting the stored relation");
  };
  std::atomic<bool> cancel(false);
  {
    const CancelWatch watch(cancel);
    const auto start = Clock::now();
    auto whole = compare_artifact_pair(*archive.registry, archive.subject_id, candidate->id, CascadeThreads::Several,
                                       watch);
    must(whole.has_value(), "the whole comparison");
    g_memory.whole.push_back(seconds_since(start));
    forget();
  }
  for (auto _ : state) {
    cancel.store(false);  // as the search does when it starts
    const CancelWatch watch(cancel);
    DelayedStop stop(cancel, std::chrono::milliseconds(600));
    stop.arm();
    auto report = compare_artifact_pair(*archive.registry, archive.subject_id, candidate->id,
                                        CascadeThreads::Several, watch);
    const std::optional<double> took = stop.since_raise();
    must(!report && watch.seen() && took, "the stopped comparison");
    g_memory.stops.push_back(*took);
    state.SetIterationTime(*took);
  }
  fs::remove_all(archive.dir);
}

BENCHMARK(BM_StopDuringSweep)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StopDuringSurveyAnalysis)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StopDuringMemoryComparison)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

void print_figure(const char* what, const Figure& f) {
  if (f.stops.empty() || f.whole.empty()) return;
  double worst = 0;
  for (double s : f.stops) worst = std::max(worst, s);
  const double whole = bench::median(f.whole);
  fmt::print("figure: ours {:.3f} s (worst of {}: {:.3f} s), reference {:.2f} s (the same work run to its end), ratio "
             "{:.3f} from Stop to the cancelled answer of {} (goal 1 s)\n",
             bench::median(f.stops), f.stops.size(), worst, whole, bench::median(f.stops) / whole, what);
}

}  // namespace
}  // namespace kelvoran

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  kelvoran::print_figure("a survey's sweep of six 512 MiB files", kelvoran::g_sweep);
  kelvoran::print_figure("a survey's analysis of a 24-megapixel pair", kelvoran::g_analysis);
  kelvoran::print_figure("a memory search's comparison of a 24-megapixel pair", kelvoran::g_memory);
  std::filesystem::remove_all(kelvoran::inputs().folder);
  return 0;
}
