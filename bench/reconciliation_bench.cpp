// Reconciliation of a large unchanged tree against a plain stat walk of the same tree, and the
// recording of many new small files.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "analysis/ingest/reconciliation.hpp"
#include "analysis/ingest/recorder.hpp"
#include "core/archive_paths.hpp"
#include "core/clock.hpp"
#include "database/connection.hpp"
#include "database/record_id.hpp"
#include "database/records.hpp"
#include "store/object_store.hpp"

namespace fs = std::filesystem;
using namespace kelvoran;

namespace {

// The tree size doubles as the expected result: the reconcile benchmark fails unless exactly this
// many files come back unchanged.
constexpr int kUnchangedFiles = 100000;
constexpr int kVersionsPerFile = 5;
constexpr int kNewFiles = 10000;

// mkdtemp fills in the six X characters in place, so it needs a writable buffer. realpath then
// removes symbolic links, so the project root handed to the database and the scan is the real path
// even where the temp folder is a link.
std::string make_temp_dir() {
  std::string tmpl = (fs::temp_directory_path() / "kelvoran-bench-XXXXXX").string();
  if (!::mkdtemp(tmpl.data())) std::abort();
  char resolved[PATH_MAX];
  return ::realpath(tmpl.c_str(), resolved);
}

// The number goes into the text, so no two files of one tree hold the same bytes. A short write
// aborts too, since a truncated file would distort the figures.
void write_small_file(const std::string& path, int n) {
  const std::string bytes = fmt::format("file {} of the benchmark tree\n", n);
  const int fd = ::open(path.c_str(), O_CREAT | O_WRONLY | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0 || ::write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) std::abort();
  ::close(fd);
}

// 100 folders of n/100 files each.
std::vector<std::string> make_tree(const std::string& root, int n) {
  std::vector<std::string> keys;
  keys.reserve(n);
  for (int i = 0; i < n; ++i) {
    const std::string folder = fmt::format("folder{:03}", i % 100);
    // The first 100 values of i meet each folder once, so a folder exists before its first file: i
    // = 7 creates folder007, and i = 107 finds it there.
    if (i < 100) fs::create_directories(root + "/" + folder);
    // Keys are relative to the root, the form stored in current_path and passed to record_change.
    keys.push_back(fmt::format("{}/image{:06}.png", folder, i));
    write_small_file(root + "/" + keys.back(), i);
  }
  return keys;
}

// The archive and the project are sibling folders under one base, which keeps the database and the
// objects out of the tree being scanned.
struct Archive {
  std::string dir;
  ArchivePaths paths;
  DatabaseHandle db;
  std::shared_ptr<ObjectStore> store;
  std::shared_ptr<Recorder> recorder;
  WatchedProject project;

  explicit Archive(const std::string& base) : dir(base) {
    paths = ArchivePaths::under(base + "/archive");
    db = *open_database(paths);
    fs::create_directories(paths.objects + "/.tmp");
    store = std::make_shared<ObjectStore>(paths.objects, paths.objects + "/.tmp");
    recorder = std::make_shared<Recorder>(db, store, EngineSettings{});
    // The same id and root go into the projects row below, so the struct passed to the scan and
    // the database agree.
    project = {new_record_id("prj"), base + "/project"};
    fs::create_directories(project.root);
    auto lock = lock_database(*db);
    auto stmt =
        *lock.prepare("INSERT INTO projects (id, name, root_path, created_at, updated_at) VALUES (?1, 'b', ?2, 0, 0)");
    (void)stmt.bind_text(1, project.project_id);
    (void)stmt.bind_text(2, project.root);
    (void)stmt.execute();
  }
};

// A tree whose every file is already recorded: its rows are written directly (the objects
// themselves play no part in recognising an unchanged file).
struct UnchangedTree {
  // Members initialise in declaration order, so base must stay above archive, which is built from
  // it.
  std::string base = make_temp_dir();
  Archive archive{base};

  UnchangedTree() {
    const auto keys = make_tree(archive.project.root, kUnchangedFiles);
    // One transaction holds 100,000 file rows and 500,000 snapshot rows; without it each INSERT
    // would commit separately.
    auto lock = lock_database(*archive.db);
    (void)lock.execute("BEGIN");
    // Every snapshot uses this one invented hash, so a single objects row is enough for them to
    // refer to.
    const std::string hash(64, 'a');
    (void)lock.execute("INSERT INTO objects (content_hash, size, ref_count, stored, created_at) VALUES ('" + hash +
                       "', 1, 0, 0, 0)");
    auto file = *lock.prepare("INSERT INTO files (id, project_id, current_path, original_path, extension, created_at, "
                              "last_seen_at, status) VALUES (?1, ?2, ?3, ?3, 'png', 0, 0, 'ACTIVE')");
    auto snap = *lock.prepare("INSERT INTO snapshots (id, file_id, content_hash, size, extension, stored, captured_at, "
                              "created_at) VALUES (?1, ?2, ?3, ?4, 'png', 0, ?5, ?6)");
    for (const auto& key : keys) {
      struct stat st {};
      ::stat((archive.project.root + "/" + key).c_str(), &st);
      const std::string id = new_record_id("fil");
      (void)file.reset();
      (void)file.bind_text(1, id);
      (void)file.bind_text(2, archive.project.project_id);
      (void)file.bind_text(3, key);
      (void)file.execute();
      // Several versions per file, as a worked-on folder has; the newest matches the disk.
      for (int version = 1; version <= kVersionsPerFile; ++version) {
        // Only version 5 takes the size and modification time from stat. For a 29-byte file,
        // versions 1 to 4 get sizes 30 to 33 and capture times 1 to 4, so none of them matches the
        // disk.
        const bool newest = version == kVersionsPerFile;
        (void)snap.reset();
        (void)snap.bind_text(1, new_record_id("snp"));
        (void)snap.bind_text(2, id);
        (void)snap.bind_text(3, hash);
        (void)snap.bind_int(4, newest ? st.st_size : st.st_size + version);
        (void)snap.bind_int(5, newest ? unix_millis(st.st_mtim) : version);
        (void)snap.bind_int(6, version);
        (void)snap.execute();
      }
    }
    (void)lock.execute("COMMIT");
  }
  // The error_code overload keeps a failed cleanup from throwing out of the destructor, which
  // would end the program.
  ~UnchangedTree() {
    std::error_code ec;
    fs::remove_all(base, ec);
  }
};

// Built on the first call and then shared by both 100k benchmarks and all their repetitions. The
// callers fetch it before their timed loop, so the setup is not measured.
UnchangedTree& unchanged_tree() {
  static UnchangedTree tree;
  return tree;
}

void BM_ReconcileUnchanged100k(benchmark::State& state) {
  auto& tree = unchanged_tree();
  for (auto _ : state) {
    auto result = reconcile_project(*tree.archive.recorder, tree.archive.project);
    // A scan that saw any file as changed would have done different work, so its time is thrown
    // out instead of reported.
    if (!result || result->summary.unchanged != kUnchangedFiles) {
      state.SkipWithError("the scan did not find every file unchanged");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations() * kUnchangedFiles);
}

void BM_FindStatWalk100k(benchmark::State& state) {
  auto& tree = unchanged_tree();
  // Printing size and modification time makes find stat each file, the least a scan must do. The
  // doubled backslash leaves \n for find itself to interpret.
  const std::string command = "find '" + tree.archive.project.root + "' -type f -printf '%s %T@\\n' > /dev/null";
  for (auto _ : state) {
    if (std::system(command.c_str()) != 0) state.SkipWithError("find failed");
  }
  state.SetItemsProcessed(state.iterations() * kUnchangedFiles);
}

void BM_RecordNewSmallFiles10k(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    // Each iteration needs an empty archive and a fresh tree, because a file recorded earlier
    // would no longer be new. Building both happens while the clock is paused.
    const std::string base = make_temp_dir();
    auto archive = std::make_unique<Archive>(base);
    const auto keys = make_tree(archive->project.root, kNewFiles);
    state.ResumeTiming();
    for (const auto& key : keys) {
      auto events = record_change(*archive->recorder, archive->project, key, false);
      if (!events || events->size() != 1) {
        state.SkipWithError("a file was not recorded");
        break;
      }
    }
    state.PauseTiming();
    // The archive goes first, so its handles are released before its folder is deleted.
    archive.reset();
    std::error_code ec;
    fs::remove_all(base, ec);
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kNewFiles);
}

// One iteration per repetition times a single full pass, and the repetitions are what make the
// library compute the median that FigureReporter collects.
BENCHMARK(BM_ReconcileUnchanged100k)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(5);
BENCHMARK(BM_FindStatWalk100k)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(5);
BENCHMARK(BM_RecordNewSmallFiles10k)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3);

// Keeps the median of every benchmark so the comparison can be printed at the end.
class FigureReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& run : runs) {
      // Keyed by the bare function name, without the iteration and repetition suffixes, so main
      // can look it up. The time is in the benchmark's own unit, here milliseconds.
      if (run.aggregate_name == "median") medians[run.run_name.function_name] = run.GetAdjustedRealTime();
    }
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, double> medians;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  FigureReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const auto& m = reporter.medians;
  // A benchmark filter on the command line can leave either one out, so the ratio is printed only
  // when both medians exist.
  if (m.contains("BM_ReconcileUnchanged100k") && m.contains("BM_FindStatWalk100k")) {
    const double ours = m.at("BM_ReconcileUnchanged100k");
    const double reference = m.at("BM_FindStatWalk100k");
    std::printf("figure: ours %.0f ms, reference %.0f ms, ratio %.2f (goal 3): reconciling 100k unchanged files "
                "with %d versions each against a find stat walk\n",
                ours, reference, ours / reference, kVersionsPerFile);
  }
  if (m.contains("BM_RecordNewSmallFiles10k")) {
    const double ms = m.at("BM_RecordNewSmallFiles10k");
    // For example, 2,000 ms gives 10,000 / 2 = 5,000 files per second.
    std::printf("recording 10,000 new small files: %.0f ms, %.0f files/s\n", ms, kNewFiles / (ms / 1000.0));
  }
  benchmark::Shutdown();
  return 0;
}
