// 10,000 new files of 100 KB, against hashing, copying and one sync of the same files
// (sha256sum, cp -r, sync: the reference reads each file twice and writes no rows):
//   the first scan of a folder holding them (reconcile_project)         goal: ratio <= 2
//   the same files copied at once into a watched folder, from the start
//   of the copy until the last one is recorded (plus the 0.9 s settle
//   time added to the reference, which a watcher must wait)            goal: ratio <= 2.5
//
// KELVORAN_BENCH_FILES (default 10000) and KELVORAN_BENCH_RUNS (default 3) change the size.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <stdexcept>
#include <thread>
#include <vector>

#include <unistd.h>

#include "analysis/ingest/reconciliation.hpp"
#include "analysis/ingest/recorder.hpp"
#include "core/clock.hpp"
#include "core/interface_notifier.hpp"
#include "database/connection.hpp"
#include "database/record_id.hpp"
#include "database/records.hpp"
#include "watcher/watcher_manager.hpp"

namespace kelvoran {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr size_t kFileBytes = 100 * 1024;

size_t env_count(const char* name, size_t fallback) {
  const char* value = std::getenv(name);
  if (!value || !*value) return fallback;
  return static_cast<size_t>(std::strtoull(value, nullptr, 10));
}

template <class T>
T must(Result<T> r) {
  if (!r) throw std::runtime_error(r.error().display());
  return std::move(*r);
}
void must(Status s) {
  if (!s) throw std::runtime_error(s.error().display());
}

// Tracks whether the watcher reports RECORDING, without sending anything anywhere.
class QuietNotifier final : public InterfaceNotifier {
 public:
  void emit_activity(const Json&) override {}
  void emit_watch_status(const Json& status) override {
    if (status["state"] == "RECORDING") recording = true;
  }
  std::atomic<bool> recording{false};
};

// Distinct content per file (the store would otherwise deduplicate them all).
void make_sources(const std::string& folder, size_t files) {
  fs::create_directories(folder);
  std::mt19937_64 random(42);
  std::vector<uint64_t> block(kFileBytes / sizeof(uint64_t));
  for (size_t i = 0; i < files; ++i) {
    for (auto& word : block) word = random();
    std::ofstream out(fmt::format("{}/img{:05}.png", folder, i), std::ios::binary);
    out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(kFileBytes));
  }
}

struct Archive {
  explicit Archive(const std::string& dir) {
    paths = ArchivePaths::under(dir);
    must(create_archive_folders(paths));
    db = must(open_database(paths));
    const std::string staging = paths.objects + "/.tmp";
    fs::create_directories(staging);
    store = std::make_shared<ObjectStore>(paths.objects, staging);
    recorder = std::make_shared<Recorder>(db, store, EngineSettings{});
  }

  ProjectRecord add_project(const std::string& root) {
    fs::create_directories(root);
    ProjectRecord project{new_record_id("prj"), "bench", fs::canonical(root).string(), unix_millis(), unix_millis(),
                          std::nullopt};
    auto lock = lock_database(*db);
    auto stmt = must(lock.prepare(
        "INSERT INTO projects (id, name, root_path, created_at, updated_at, last_scan_at) "
        "VALUES (?1, ?2, ?3, ?4, ?4, NULL)"));
    must(stmt.bind_text(1, project.id));
    must(stmt.bind_text(2, project.name));
    must(stmt.bind_text(3, project.root_path));
    must(stmt.bind_int(4, project.created_at));
    must(stmt.execute());
    return project;
  }

  int64_t recorded() {
    auto lock = lock_database(*db);
    return must(query_int(lock.connection(), "SELECT COUNT(*) FROM events WHERE event_type = 'CREATE'"));
  }

  ArchivePaths paths;
  DatabaseHandle db;
  ObjectStoreHandle store;
  std::shared_ptr<Recorder> recorder;
};

struct Workspace {
  Workspace() {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/kelvoran-bench-XXXXXX";
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    dir = pattern;
    files = env_count("KELVORAN_BENCH_FILES", 10000);
    make_sources(dir + "/sources", files);
  }
  ~Workspace() {
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
  std::string dir;
  size_t files;
  int run = 0;
};

Workspace& workspace() {
  static Workspace w;
  return w;
}

std::vector<double> g_reference;
std::vector<double> g_scan;
std::vector<double> g_watched;
bool g_all_recorded = true;

// Reference: hash every file, copy them all, one sync.
void BM_HashCopyAndSync(benchmark::State& state) {
  Workspace& w = workspace();
  for (auto _ : state) {
    const std::string run = fmt::format("{}/reference{}", w.dir, w.run++);
    ::sync();
    const auto start = Clock::now();
    const std::string command = fmt::format("cd '{}/sources' && find . -type f -print0 | xargs -0 sha256sum >/dev/null"
                                            " && cp -r '{}/sources' '{}' && sync",
                                            w.dir, w.dir, run);
    if (std::system(command.c_str()) != 0) throw std::runtime_error("reference command failed");
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    state.SetIterationTime(seconds);
    g_reference.push_back(seconds);
    fs::remove_all(run);
  }
}

// Ours (1): the first reconciliation scan of a folder that already holds the files.
void BM_FirstScan(benchmark::State& state) {
  Workspace& w = workspace();
  for (auto _ : state) {
    const std::string run = fmt::format("{}/scan{}", w.dir, w.run++);
    fs::create_directories(run);
    Archive archive(run + "/archive");
    ProjectRecord project = archive.add_project(run + "/project");
    fs::copy(w.dir + "/sources", project.root_path, fs::copy_options::recursive);
    const WatchedProject watched{project.id, project.root_path};
    ::sync();  // the copy's write-back is not the recording's cost
    const auto start = Clock::now();
    auto scanned = must(reconcile_project(*archive.recorder, watched));
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    if (scanned.summary.created != w.files) g_all_recorded = false;
    state.SetIterationTime(seconds);
    g_scan.push_back(seconds);
    fs::remove_all(run);
  }
}

// Ours: the files copied into a folder whose watcher runs; done when the last one is recorded.
void BM_CopyIntoWatchedFolder(benchmark::State& state) {
  Workspace& w = workspace();
  for (auto _ : state) {
    const std::string run = fmt::format("{}/watched{}", w.dir, w.run++);
    fs::create_directories(run);
    Archive archive(run + "/archive");
    ProjectRecord project = archive.add_project(run + "/project");
    auto notifier = std::make_shared<QuietNotifier>();
    WatcherManager manager(notifier, archive.recorder, EngineSettings{});
    must(manager.start_watcher(project));
    while (!notifier->recording) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ::sync();

    const auto start = Clock::now();
    for (size_t i = 0; i < w.files; ++i) {
      const std::string name = fmt::format("img{:05}.png", i);
      fs::copy_file(w.dir + "/sources/" + name, project.root_path + "/" + name);
    }
    const auto give_up = start + std::chrono::minutes(10);
    int64_t recorded = 0;
    while ((recorded = archive.recorded()) < static_cast<int64_t>(w.files) && Clock::now() < give_up) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    state.SetIterationTime(seconds);
    state.counters["recorded"] = static_cast<double>(recorded);
    if (recorded != static_cast<int64_t>(w.files)) g_all_recorded = false;
    g_watched.push_back(seconds);
    manager.stop_all_watchers();
    fs::remove_all(run);
  }
}

double median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

}  // namespace
}  // namespace kelvoran

int main(int argc, char** argv) {
  using namespace kelvoran;
  const auto runs = static_cast<int>(env_count("KELVORAN_BENCH_RUNS", 3));
  benchmark::RegisterBenchmark("hash_copy_and_sync", BM_HashCopyAndSync)
      ->Iterations(1)->Repetitions(runs)->UseManualTime()->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("first_scan", BM_FirstScan)
      ->Iterations(1)->Repetitions(runs)->UseManualTime()->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("copy_into_watched_folder", BM_CopyIntoWatchedFolder)
      ->Iterations(1)->Repetitions(runs)->UseManualTime()->Unit(benchmark::kMillisecond);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();

  const double reference = median(g_reference);
  const double scan = median(g_scan);
  const double watched = median(g_watched);
  const size_t files = workspace().files;
  fmt::print("figure: first scan of {} new 100 KB files: ours {:.2f} s, reference {:.2f} s (sha256sum + cp -r + sync), "
             "ratio {:.2f} (goal 2)\n",
             files, scan, reference, reference > 0 ? scan / reference : 0.0);
  fmt::print("figure: {} files copied into a watched folder, all recorded: ours {:.2f} s, reference {:.2f} s "
             "(sha256sum + cp -r + sync, plus the 0.9 s settle time), ratio {:.2f} (goal 2.5); {} recorded in every "
             "run\n",
             files, watched, reference + 0.9, reference > 0 ? watched / (reference + 0.9) : 0.0,
             g_all_recorded ? "all" : "NOT all");
  return g_all_recorded ? 0 : 1;
}
