// A burst of 10,000 new photographs of about 100 KB (PNG, distinct pixels), against a plain
// program in this file that reads each file, hashes it (SHA-256), writes a copy and syncs once
// at the end. The sides alternate within the run:
//   the files copied into a watched folder of a running archive (set up as the window sets it
//   up: real inotify watcher, the memory index's hook live, the history mirror attached,
//   activity serialised for the page), from the first byte copied until the last file is
//   recorded; then every recorded version checked against its source        goal: ratio <= 2.5
//   the lag from the end of the copy to the last file recorded, and the largest block of
//   versions that reached the page at once
//   the first scan of a folder that already holds the files (reconcile_project)  goal: ratio <= 2
//
// KELVORAN_BENCH_FILES (default 10000) and KELVORAN_BENCH_RUNS (default 3) change the size.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include "analysis/image/image_codec.hpp"
#include "analysis/ingest/reconciliation.hpp"
#include "analysis/ingest/recorder.hpp"
#include "bench_support.hpp"
#include "core/clock.hpp"
#include "database/connection.hpp"
#include "database/record_id.hpp"
#include "database/records.hpp"
#include "ipc/state/setup.hpp"
#include "store/object_store.hpp"
#include "watcher/watcher_manager.hpp"

namespace kelvoran {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// 184 x 184 RGB of noise over a gradient: about 100 KB as PNG.
constexpr uint32_t kImageEdge = 184;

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

std::string read_whole(const std::string& path) {
  std::string bytes;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw std::runtime_error("cannot open " + path);
  char buffer[1 << 16];
  for (;;) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0) throw std::runtime_error("cannot read " + path);
    if (got == 0) break;
    bytes.append(buffer, static_cast<size_t>(got));
  }
  ::close(fd);
  return bytes;
}

void sync_file_system_of(const std::string& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0 || ::syncfs(fd) != 0) throw std::runtime_error("syncfs failed on " + folder);
  ::close(fd);
}

std::string image_name(size_t i) { return fmt::format("IMG_{:05}.png", i); }

// One photograph-like PNG per file, each with its own pixels (the store would otherwise
// deduplicate them), made on a few threads. Their hashes, by name, for the check.
std::map<std::string, std::string> make_sources(const std::string& folder, size_t files) {
  fs::create_directories(folder);
  std::vector<std::string> hashes(files);
  const size_t threads = 4;
  std::vector<std::thread> makers;
  for (size_t t = 0; t < threads; ++t) {
    makers.emplace_back([&, t] {
      uint64_t state = 0x9E3779B97F4A7C15ull ^ (t + 1);
      std::string noise(kImageEdge * kImageEdge * 3, '\0');
      for (size_t i = t; i < files; i += threads) {
        bench::xorshift_fill(noise, state);
        DecodedImage image = make_image(kImageEdge, kImageEdge, ColourType::Rgb8);
        for (size_t p = 0; p < image.samples8.size(); ++p) {
          const size_t pixel = p / 3;
          const auto gradient = static_cast<uint8_t>((pixel % kImageEdge + pixel / kImageEdge + i) & 0xFF);
          image.samples8[p] = static_cast<uint8_t>(gradient / 2 + (static_cast<uint8_t>(noise[p]) >> 1));
        }
        auto png = encode_png(image);
        if (!png) std::abort();
        bench::write_whole(folder + "/" + image_name(i), *png);
        hashes[i] = sha256_hex(*png);
      }
    });
  }
  for (auto& maker : makers) maker.join();
  std::map<std::string, std::string> by_name;
  for (size_t i = 0; i < files; ++i) by_name[image_name(i)] = hashes[i];
  return by_name;
}

// Copies the files one by one as a file manager does: read, write, close; no sync.
void copy_files(const std::string& from, const std::string& to, size_t files) {
  for (size_t i = 0; i < files; ++i) {
    const std::string bytes = read_whole(from + "/" + image_name(i));
    bench::write_whole(to + "/" + image_name(i), bytes);
  }
}

// What the page would be sent: counts the versions created and the size of each block.
class CountingShell final : public ShellPort {
 public:
  Status emit_event(std::string_view name, const std::string& payload) override {
    if (name == "kelvoran://watch-status") {
      if (payload.find("\"RECORDING\"") != std::string::npos) recording = true;
      return {};
    }
    if (name != "kelvoran://activity") return {};
    size_t created = 0;
    for (size_t at = payload.find("\"CREATE\""); at != std::string::npos; at = payload.find("\"CREATE\"", at + 1)) {
      ++created;
    }
    std::lock_guard guard(mutex);
    largest_block = std::max(largest_block, created);
    last_at = Clock::now();
    created_count += created;
    return {};
  }
  void show_message(MessageKind, const std::string&, const std::string&) override {}
  std::optional<std::string> choose_folder(const std::string&) override { return std::nullopt; }
  std::vector<std::string> choose_folders(const std::string&) override { return {}; }
  std::optional<std::string> choose_file(const std::string&) override { return std::nullopt; }
  std::optional<std::string> choose_save_path(const std::string&, const std::string&) override { return std::nullopt; }

  size_t created() {
    std::lock_guard guard(mutex);
    return created_count;
  }
  Clock::time_point last_recorded() {
    std::lock_guard guard(mutex);
    return last_at;
  }
  size_t largest() {
    std::lock_guard guard(mutex);
    return largest_block;
  }

  std::atomic<bool> recording{false};

 private:
  std::mutex mutex;
  size_t created_count = 0;
  size_t largest_block = 0;
  Clock::time_point last_at{};
};

ProjectRecord insert_project(const Database& db, const std::string& root) {
  fs::create_directories(root);
  ProjectRecord project{new_record_id("prj"), "bench", fs::canonical(root).string(), unix_millis(), unix_millis(),
                        std::nullopt};
  auto lock = lock_database(db);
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

// Every source has one CREATE whose snapshot names its bytes, and the object holds them.
bool recorded_exactly(const AppState& state, const std::map<std::string, std::string>& sources) {
  std::map<std::string, std::string> recorded;
  {
    auto lock = lock_database(*state.database);
    auto stmt = must(lock.prepare(
        "SELECT e.new_path, s.content_hash FROM events e JOIN snapshots s ON s.id = e.snapshot_id "
        "WHERE e.event_type = 'CREATE'"));
    while (must(stmt.step())) recorded[stmt.column_text(0)] = stmt.column_text(1);
  }
  if (recorded != sources) return false;
  for (const auto& [name, hash] : sources) {
    auto digest = hash_file(must(object_path(state.paths.objects, hash)));
    if (!digest || digest->content_hash != hash) return false;
  }
  return true;
}

struct Workspace {
  Workspace() {
    dir = bench::scratch_folder_named("watch-ingest");
    fs::create_directories(dir);
    files = env_count("KELVORAN_BENCH_FILES", 10000);
    sources = make_sources(dir + "/sources", files);
  }
  ~Workspace() {
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
  std::string dir;
  size_t files;
  std::map<std::string, std::string> sources;
  int run = 0;
};

Workspace& workspace() {
  static Workspace w;
  return w;
}

std::vector<double> g_reference;
std::vector<double> g_scan;
std::vector<double> g_burst;
std::vector<double> g_lag;
size_t g_largest_block = 0;
bool g_all_recorded = true;

// Reference: each file read, hashed and written as a copy; one sync at the end.
void BM_HashCopyAndSync(benchmark::State& state) {
  Workspace& w = workspace();
  for (auto _ : state) {
    const std::string run = fmt::format("{}/reference{}", w.dir, w.run++);
    fs::create_directories(run);
    ::sync();
    const auto start = Clock::now();
    for (size_t i = 0; i < w.files; ++i) {
      const std::string bytes = read_whole(w.dir + "/sources/" + image_name(i));
      benchmark::DoNotOptimize(sha256_hex(bytes));
      bench::write_whole(run + "/" + image_name(i), bytes);
    }
    sync_file_system_of(run);
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    state.SetIterationTime(seconds);
    g_reference.push_back(seconds);
    fs::remove_all(run);
  }
}

// Ours: the files copied into a watched folder; done when the last one reaches the page.
void BM_CopyIntoWatchedFolder(benchmark::State& state) {
  Workspace& w = workspace();
  for (auto _ : state) {
    const std::string run = fmt::format("{}/watched{}", w.dir, w.run++);
    fs::create_directories(run);
    auto shell = std::make_shared<CountingShell>();
    {
      auto started = setup_archive(shell, run + "/archive");
      if (!started) throw std::runtime_error("setup_archive failed: " + started.error().text);
      const AppState& app = *started->state;
      const ProjectRecord project = insert_project(*app.database, run + "/project");
      must(app.watchers->start_watcher(project));
      while (!shell->recording) std::this_thread::sleep_for(std::chrono::milliseconds(5));
      ::sync();

      const auto start = Clock::now();
      copy_files(w.dir + "/sources", project.root_path, w.files);
      const auto copied = Clock::now();
      const auto give_up = start + std::chrono::minutes(10);
      while (shell->created() < w.files && Clock::now() < give_up) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
      }
      const auto last = shell->created() >= w.files ? shell->last_recorded() : Clock::now();
      const double seconds = std::chrono::duration<double>(last - start).count();
      const double lag = std::chrono::duration<double>(last - copied).count();
      app.watchers->stop_all_watchers();
      const bool exact = recorded_exactly(app, w.sources);
      if (!exact) {
        g_all_recorded = false;
        // The archive's log says why; it is kept beside the scratch folder.
        const std::string kept = fmt::format("{}-logs-{}", w.dir, w.run);
        std::error_code ec;
        fs::copy(app.paths.logs, kept, fs::copy_options::recursive, ec);
        fmt::print(stderr, "not every file was recorded; the archive's log is in {}\n", kept);
      }
      state.SetIterationTime(seconds);
      state.counters["recorded"] = static_cast<double>(shell->created());
      state.counters["lag_s"] = lag;
      state.counters["largest_block"] = static_cast<double>(shell->largest());
      g_burst.push_back(seconds);
      g_lag.push_back(lag);
      g_largest_block = std::max(g_largest_block, shell->largest());
    }
    fs::remove_all(run);
  }
}

// Ours: the first reconciliation scan of a folder that already holds the files.
void BM_FirstScan(benchmark::State& state) {
  Workspace& w = workspace();
  for (auto _ : state) {
    const std::string run = fmt::format("{}/scan{}", w.dir, w.run++);
    fs::create_directories(run);
    {
      const ArchivePaths paths = ArchivePaths::under(run + "/archive");
      must(create_archive_folders(paths));
      DatabaseHandle db = must(open_database(paths));
      fs::create_directories(paths.objects + "/.tmp");
      auto store = std::make_shared<ObjectStore>(paths.objects, paths.objects + "/.tmp");
      Recorder recorder(db, store, EngineSettings{});
      const ProjectRecord project = insert_project(*db, run + "/project");
      fs::copy(w.dir + "/sources", project.root_path, fs::copy_options::recursive);
      const WatchedProject watched{project.id, project.root_path};
      ::sync();  // the copy's write-back is not the recording's cost
      const auto start = Clock::now();
      auto scanned = must(reconcile_project(recorder, watched));
      const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
      if (scanned.summary.created != w.files) g_all_recorded = false;
      state.SetIterationTime(seconds);
      g_scan.push_back(seconds);
    }
    fs::remove_all(run);
  }
}

double ratio(double ours, double reference) { return reference > 0 ? ours / reference : 0.0; }

}  // namespace
}  // namespace kelvoran

int main(int argc, char** argv) {
  using namespace kelvoran;
  const auto runs = static_cast<int>(env_count("KELVORAN_BENCH_RUNS", 3));
  // Registered in turn, so the sides alternate and share the machine's state of the moment.
  for (int i = 0; i < runs; ++i) {
    benchmark::RegisterBenchmark("hash_copy_and_sync", BM_HashCopyAndSync)
        ->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("copy_into_watched_folder", BM_CopyIntoWatchedFolder)
        ->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("first_scan", BM_FirstScan)
        ->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();

  const double reference = bench::median(g_reference);
  const double scan = bench::median(g_scan);
  const double burst = bench::median(g_burst);
  const size_t files = workspace().files;
  if (!g_scan.empty()) {
    fmt::print("figure: first scan of {} new 100 KB photographs: ours {:.2f} s, reference {:.2f} s (read, SHA-256, "
               "copy each, one sync), ratio {:.2f} (goal 2)\n",
               files, scan, reference, ratio(scan, reference));
  }
  if (!g_burst.empty()) {
    fmt::print("figure: {} 100 KB photographs copied into a watched folder, all recorded: ours {:.2f} s, reference "
               "{:.2f} s (read, SHA-256, copy each, one sync), ratio {:.2f} (goal 2.5); the last recorded {:.2f} s "
               "after the copy ended (median); largest block at once {}; {}\n",
               files, burst, reference, ratio(burst, reference), bench::median(g_lag), g_largest_block,
               g_all_recorded ? "every version holds its source's bytes" : "NOT every version holds its bytes");
  }
  return g_all_recorded ? 0 : 1;
}
