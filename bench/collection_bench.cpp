// Garbage collection and the memory report on a store of 100,000 objects, 10,000 of them no
// longer held (their versions released, as a retention leaves them). The collection is set next
// to `find objects -type f` (the walk of all 100,000) plus `rm` of the 10,000 unheld files, in a
// copy of the same store; the memory report next to `du -s` of the archive.
#include <benchmark/benchmark.h>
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

#include "core/archive_paths.hpp"
#include "core/clock.hpp"
#include "database/connection.hpp"
#include "maintenance/garbage_collection.hpp"
#include "maintenance/store_audit.hpp"
#include "store/object_store.hpp"
#include "bench_support.hpp"

namespace kelvoran {
namespace {

namespace fs = std::filesystem;

constexpr int kObjects = 100'000;
constexpr int kUnheld = 10'000;
constexpr int kVersionsPerFile = 10;

Status check(Status s) {
  if (!s) {
    fmt::print(stderr, "benchmark set-up failed: {}\n", s.error().display());
    std::abort();
  }
  return s;
}

std::string base_folder() {
  return bench::scratch_folder_named("gc");
}

// 10,000 files of 10 versions each, one object per version of 300 to 4,000 bytes; every tenth
// version released, so its object is recorded and held by nothing.
void generate(const std::string& dir) {
  const ArchivePaths paths = ArchivePaths::under(dir);
  auto db = open_database(paths);
  if (!db) std::abort();
  auto lock = lock_database(**db);
  check(lock.execute("BEGIN"));
  check(lock.execute("INSERT INTO projects VALUES ('prj_bench', 'bench', '/bench', 1, 1, NULL)"));
  auto file = lock.prepare("INSERT INTO files VALUES (?1, 'prj_bench', ?2, ?2, 'png', 1, 1, 'ACTIVE')");
  auto object = lock.prepare("INSERT INTO objects (content_hash, size, ref_count, stored, created_at) VALUES (?1, ?2, 1, 1, 1)");
  auto snapshot = lock.prepare(
      "INSERT INTO snapshots (id, file_id, content_hash, size, stored, captured_at, created_at) "
      "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?6)");
  if (!file || !object || !snapshot) std::abort();
  std::string bytes;
  for (int i = 0; i < kObjects; ++i) {
    const int f = i / kVersionsPerFile;
    const std::string file_id = fmt::format("fil_{:032x}", f);
    if (i % kVersionsPerFile == 0) {
      check(file->reset());
      check(file->bind_text(1, file_id));
      check(file->bind_text(2, fmt::format("shots/{}.png", f)));
      if (!file->execute()) std::abort();
    }
    const size_t size = 300 + (static_cast<size_t>(i) * 7919) % 3700;
    bytes.assign(size, static_cast<char>('a' + i % 26));
    const std::string label = fmt::format("object {}", i);
    std::copy(label.begin(), label.end(), bytes.begin());
    const std::string hash = sha256_hex(bytes);
    const std::string path = *object_path(paths.objects, hash);
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    check(object->reset());
    check(object->bind_text(1, hash));
    check(object->bind_int(2, static_cast<int64_t>(size)));
    if (!object->execute()) std::abort();
    const bool released = i % kVersionsPerFile == 3;  // never the newest of its file
    check(snapshot->reset());
    check(snapshot->bind_text(1, fmt::format("snp_{:032x}", i)));
    check(snapshot->bind_text(2, file_id));
    check(snapshot->bind_text(3, hash));
    check(snapshot->bind_int(4, static_cast<int64_t>(size)));
    check(snapshot->bind_int(5, released ? 0 : 1));
    check(snapshot->bind_int(6, i));
    if (!snapshot->execute()) std::abort();
    if (released) {
      std::ofstream(dir + "/unheld.txt", std::ios::app) << path.substr(dir.size() + 1) << '\n';
    }
  }
  check(lock.execute("COMMIT"));
  check(lock.execute("PRAGMA wal_checkpoint(TRUNCATE)"));
  fs::create_directories(paths.thumbnails);
  fs::create_directories(paths.diffs);
}

void shell(const std::string& command) {
  if (std::system(command.c_str()) != 0) {
    fmt::print(stderr, "command failed: {}\n", command);
    std::abort();
  }
}

class Fixture {
 public:
  Fixture() : dir_(base_folder()) {
    fs::remove_all(dir_);
    generate(dir_ + "/template");
  }
  ~Fixture() { fs::remove_all(dir_); }
  // A fresh copy of the template archive, its files read once so both sides start warm. A store
  // as the product has it is synced: each object was made durable when it was admitted, so its
  // blocks are allocated and removing it frees (and on a discard mount trims) real blocks. A copy
  // not yet written back is the other case measured: its files still wait for delayed allocation,
  // so a removal frees nothing on the disk.
  std::string fresh_copy(const std::string& name, bool synced = true) const {
    const std::string copy = dir_ + "/" + name;
    fs::remove_all(copy);
    shell(fmt::format("cp -a '{}/template' '{}' {}&& find '{}' -type f > /dev/null", dir_, copy,
                      synced ? fmt::format("&& sync -f '{}' ", copy) : std::string(), copy));
    return copy;
  }

 private:
  std::string dir_;
};

const Fixture& fixture() {
  static const Fixture f;
  return f;
}

std::map<std::string, std::vector<double>> g_seconds;

template <class F>
double timed(F&& f) {
  const auto start = std::chrono::steady_clock::now();
  f();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void collection_ours(benchmark::State& state, bool synced, const std::string& label) {
  for (auto _ : state) {
    const std::string copy = fixture().fresh_copy("ours", synced);
    const ArchivePaths paths = ArchivePaths::under(copy);
    auto db = open_database(paths);
    if (!db) std::abort();
    const ObjectStore store(paths.objects, paths.objects + "/.tmp");
    GarbageCollectionResult result;
    const double seconds = timed([&] {
      auto collected = run_garbage_collection(**db, store, false);
      if (!collected) std::abort();
      result = *collected;
    });
    if (result.objects_deleted != kUnheld) {
      fmt::print(stderr, "collected {} objects, expected {}\n", result.objects_deleted, kUnheld);
      std::abort();
    }
    state.SetIterationTime(seconds);
    g_seconds["gc" + label].push_back(seconds);
  }
}

void collection_reference(benchmark::State& state, bool synced, const std::string& label) {
  for (auto _ : state) {
    const std::string copy = fixture().fresh_copy("reference", synced);
    const double seconds = timed([&] {
      shell(fmt::format("cd '{}' && find objects -type f > /dev/null && xargs rm < unheld.txt", copy));
    });
    state.SetIterationTime(seconds);
    g_seconds["gc_reference" + label].push_back(seconds);
  }
}

void report_ours(benchmark::State& state) {
  const std::string copy = fixture().fresh_copy("report");
  const ArchivePaths paths = ArchivePaths::under(copy);
  auto db = open_database(paths);
  if (!db) std::abort();
  for (auto _ : state) {
    const double seconds = timed([&] {
      auto report = build_memory_report(**db, paths, unix_millis());
      if (!report || report->object_count != kObjects) std::abort();
    });
    state.SetIterationTime(seconds);
    g_seconds["report"].push_back(seconds);
  }
}

void report_reference(benchmark::State& state) {
  const std::string copy = fixture().fresh_copy("report");
  for (auto _ : state) {
    const double seconds = timed([&] { shell(fmt::format("du -s '{}' > /dev/null", copy)); });
    state.SetIterationTime(seconds);
    g_seconds["report_reference"].push_back(seconds);
  }
}

using bench::median;

}  // namespace
}  // namespace kelvoran

int main(int argc, char** argv) {
  using namespace kelvoran;
  for (const bool synced : {true, false}) {
    const std::string label = synced ? "/synced_store" : "/copy_not_yet_written_back";
    benchmark::RegisterBenchmark(("collect_garbage/100k_objects_10k_unheld" + label).c_str(),
                                 [=](benchmark::State& s) { collection_ours(s, synced, label); })
        ->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("reference/find_walk_plus_rm_10k" + label).c_str(),
                                 [=](benchmark::State& s) { collection_reference(s, synced, label); })
        ->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
  }
  benchmark::RegisterBenchmark("get_memory_report/100k_objects", report_ours)
      ->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("reference/du_s", report_reference)
      ->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();

  for (const char* label : {"/synced_store", "/copy_not_yet_written_back"}) {
    const double gc = median(g_seconds[std::string("gc") + label]);
    const double gc_ref = median(g_seconds[std::string("gc_reference") + label]);
    if (gc > 0 && gc_ref > 0) {
      fmt::print("figure: collection{}: ours {:.3f} s, reference {:.3f} s (find of all 100,000 files plus rm of the "
                 "10,000 unheld; it reads no database and re-checks no holder), ratio {:.2f} (goal <= 2x)\n",
                 label, gc, gc_ref, gc / gc_ref);
    }
  }
  const double report = median(g_seconds["report"]);
  const double report_ref = median(g_seconds["report_reference"]);
  if (report > 0 && report_ref > 0) {
    fmt::print("figure: memory report: ours {:.3f} s, reference {:.3f} s (du -s of the archive), ratio {:.2f} (goal <= 3x)\n", report,
               report_ref, report / report_ref);
  }
  return 0;
}
