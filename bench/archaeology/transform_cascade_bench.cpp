// Comparing a 24-megapixel photograph with three copies of it, as the user meets it: the
// compare_artifacts command with the page's arguments ({"subjectId", "candidateId"}, the copy as
// the subject), which reads both artifacts' bytes from the archive, checks and decodes them, runs
// the transformation cascade and stores the relation. The clock covers the whole command.
//
// The pictures are photograph-like JPEGs made by ImageMagick: a fractal "plasma" landscape of
// 6000 x 4000 (blurred a little and saturated, as the end-to-end flows make their photographs),
// and three copies made from it the way another program would: resized to 3/4 and re-encoded; a
// 4000 x 3000 crop resized to 3000 x 2250; turned a quarter clockwise. Each comparison is fresh
// (the stored relations are deleted first) and runs in a child process of its own, which opens
// the archive itself, so each peak resident memory is that comparison's own.
//
// The reference, in the same run, is the comparison on one thread: compare_artifact_pair (what
// the command calls) with the two decodes in turn and the cascade on the caller's thread, without
// the command's argument reading and reply text (a few milliseconds). Each line also gives the
// decode of the two files alone, the floor of any comparison.
#include <benchmark/benchmark.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "analysis/image/image_codec.hpp"
#include "archaeology/artifact_import.hpp"
#include "archaeology/artifact_registry.hpp"
#include "archaeology/artifact_comparison.hpp"
#include "core/archive_paths.hpp"
#include "database/connection.hpp"
#include "ipc/commands/archaeology_commands.hpp"
#include "ipc/commands/command_args.hpp"
#include "ipc/state/app_state.hpp"
#include "../bench_support.hpp"

namespace kelvoran {
namespace {

namespace fs = std::filesystem;

struct Copy {
  const char* name;         // the benchmark's name
  const char* description;  // in its figure line
  const char* file;         // in the scratch folder
  const char* magick;       // the ImageMagick operations that make it from the original
};

constexpr Copy kCopies[] = {
    {"resized_3_4_reencoded", "resized to 3/4 and re-encoded", "resized.jpg", "-resize 4500x3000 -quality 85"},
    {"cropped_then_resized", "cropped to 4000x3000 and resized to 3000x2250", "cropped.jpg",
     "-crop 4000x3000+1100+500 +repage -resize 3000x2250 -quality 85"},
    {"rotated_90", "turned a quarter clockwise", "rotated.jpg", "-rotate 90 -quality 90"},
};

struct Archive {
  std::string folder;
  ArchivePaths paths;
  std::string original_id;
  std::vector<std::string> copy_ids;  // in the order of kCopies
};

void must(bool ok, const std::string& what) {
  if (!ok) {
    fmt::print(stderr, "transform_cascade_bench: {} failed\n", what);
    std::exit(1);
  }
}

void magick(const std::string& arguments) {
  must(std::system(("convert " + arguments).c_str()) == 0, "convert " + arguments);
}

std::string read_whole(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::shared_ptr<AppState> open_state(const ArchivePaths& paths, const std::string& dir) {
  auto database = open_database(paths);
  must(database.has_value(), "opening the archive");
  auto state = std::make_shared<AppState>();
  state->paths = paths;
  state->database = *database;
  state->store = std::make_shared<ObjectStore>(paths.objects, paths.objects + "/.tmp");
  state->thumbnails = std::make_shared<ThumbnailCache>(paths.thumbnails);
  state->artifacts = std::make_shared<ArtifactRegistry>(dir, state->database, state->store, state->thumbnails);
  return state;
}

const Archive& archive() {
  static const Archive made = [] {
    Archive a;
    a.folder = bench::scratch_folder_named("cascade");
    fs::remove_all(a.folder);
    fs::create_directories(a.folder + "/archive");
    const std::string original = a.folder + "/original.jpg";
    magick(fmt::format("-seed 7 -size 6000x4000 plasma:fractal -blur 0x1.5 -modulate 100,130,100 -quality 90 {}",
                       original));
    for (const Copy& copy : kCopies) magick(fmt::format("{} {} {}/{}", original, copy.magick, a.folder, copy.file));
    a.paths = ArchivePaths::under(a.folder + "/archive");
    fs::create_directories(a.paths.objects + "/.tmp");
    fs::create_directories(a.paths.thumbnails);
    auto state = open_state(a.paths, a.folder + "/archive");
    // Archived: each comparison reads both files' bytes back from the object store.
    auto import = [&](const std::string& path) {
      auto artifact = import_file_as_artifact(*state->artifacts, path, true);
      must(artifact.has_value(), "importing " + path);
      return artifact->id;
    };
    a.original_id = import(original);
    for (const Copy& copy : kCopies) a.copy_ids.push_back(import(a.folder + "/" + copy.file));
    return a;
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
  double peak_mib = 0;
};

void forget_relations(const Archive& a) {
  auto state = open_state(a.paths, a.folder + "/archive");
  auto db = lock_database(*state->database);
  must(db.execute("DELETE FROM artifact_relations").has_value(), "deleting the stored relations");
}

// One compare_artifacts call in a fresh child; the archive is opened before the clock starts.
ChildResult compare_in_child(const Archive& a, std::size_t copy, CascadeThreads threads) {
  forget_relations(a);
  int fds[2];
  if (pipe(fds) != 0) return {};
  const pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    auto state = open_state(a.paths, a.folder + "/archive");
    const CommandArgs args("compare_artifacts",
                           fmt::format(R"({{"subjectId":"{}","candidateId":"{}"}})", a.copy_ids[copy], a.original_id),
                           false);
    std::ofstream("/proc/self/clear_refs") << "5";  // the peak from here on
    const auto start = std::chrono::steady_clock::now();
    const bool replied = threads == CascadeThreads::Several
                             ? commands::compare_artifacts(state, args).has_value()
                             : compare_artifact_pair(*state->artifacts, a.copy_ids[copy], a.original_id,
                                                     CascadeThreads::One).has_value();
    ChildResult r;
    r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    r.peak_mib = status_kib("VmHWM:") / 1024.0;
    if (!replied) r.seconds = 0;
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

std::map<std::string, std::vector<ChildResult>> g_results;

std::string key(std::size_t copy, CascadeThreads threads) {
  return fmt::format("{}/{}", kCopies[copy].name, threads == CascadeThreads::Several ? "threads" : "one_thread");
}

void compare(benchmark::State& state, std::size_t copy, CascadeThreads threads) {
  const Archive& a = archive();
  for (auto _ : state) {
    const ChildResult r = compare_in_child(a, copy, threads);
    if (r.seconds <= 0) {
      state.SkipWithError("the comparison child failed");
      return;
    }
    state.SetIterationTime(r.seconds);
    state.counters["peak_MiB"] = r.peak_mib;
    g_results[key(copy, threads)].push_back(r);
  }
}

// The two JPEGs decoded one after the other, single-threaded: what any comparison must pay.
double decode_seconds(const Archive& a, std::size_t copy) {
  const std::string files[] = {a.folder + "/" + kCopies[copy].file, a.folder + "/original.jpg"};
  std::vector<double> runs;
  for (int run = 0; run < 3; ++run) {
    const auto start = std::chrono::steady_clock::now();
    for (const std::string& file : files) {
      const std::string bytes = read_whole(file);
      auto image = decode_image(byte_span(bytes));
      must(static_cast<bool>(image), "decoding " + file);
      benchmark::DoNotOptimize(image->width);
    }
    runs.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  return bench::median(runs);
}

double median_of(std::vector<ChildResult> v, double ChildResult::*field) {
  std::vector<double> values;
  for (const ChildResult& r : v) values.push_back(r.*field);
  return bench::median(values);
}

}  // namespace
}  // namespace kelvoran

int main(int argc, char** argv) {
  using namespace kelvoran;
  for (std::size_t copy = 0; copy < std::size(kCopies); ++copy) {
    for (const CascadeThreads threads : {CascadeThreads::Several, CascadeThreads::One}) {
      benchmark::RegisterBenchmark(("compare_artifacts/24MP/" + key(copy, threads)).c_str(),
                                   [copy, threads](benchmark::State& s) { compare(s, copy, threads); })
          ->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);
    }
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();

  const Archive& a = archive();
  for (std::size_t copy = 0; copy < std::size(kCopies); ++copy) {
    const auto& ours = g_results[key(copy, CascadeThreads::Several)];
    const auto& one = g_results[key(copy, CascadeThreads::One)];
    if (ours.empty() || one.empty()) continue;
    const double t = median_of(ours, &ChildResult::seconds), t1 = median_of(one, &ChildResult::seconds);
    const double m = median_of(ours, &ChildResult::peak_mib), m1 = median_of(one, &ChildResult::peak_mib);
    fmt::print("figure: ours {:.2f} s, reference {:.2f} s (the same comparison on one thread), ratio {:.2f} for "
               "compare_artifacts of a 24 MP photograph and a copy {}, decode included (the two decodes alone: "
               "{:.2f} s) (goal < 4 s)\n",
               t, t1, t / t1, kCopies[copy].description, decode_seconds(a, copy));
    fmt::print("figure: ours {:.0f} MiB, reference {:.0f} MiB (one thread), ratio {:.2f} in peak resident memory of "
               "that comparison, both decoded images included (goal < 700 MiB)\n",
               m, m1, m / m1);
  }
  fs::remove_all(a.folder);
  return 0;
}
