// Memory held by the engine while the page asks the most of it at once: eight imports of new
// 400 MiB files started together, and an archived 1.5 GiB artifact answered by the media route
// and read to its end in 64 KiB pieces, as the shell's stream reads it. The work runs in a child
// process over an archive made beforehand, so its peak (VmHWM) is its own; the figure is that
// peak above the child's resident size before the work began.
//
// The reference is the same child doing what the engine did before it bounded these reads:
// every import reading its whole file at once, and the route reading the artifact whole. It is
// an emulation of those reads, not a run of the earlier program.
#include <benchmark/benchmark.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "archaeology/artifact_import.hpp"
#include "archaeology/artifact_registry.hpp"
#include "core/archive_paths.hpp"
#include "core/file_read.hpp"
#include "database/connection.hpp"
#include "ipc/protocol/media_scheme.hpp"
#include "bench_support.hpp"

namespace kelvoran {
namespace {

constexpr int kImports = 8;
constexpr std::uint64_t kImportBytes = std::uint64_t{400} << 20;
constexpr std::uint64_t kArtifactBytes = std::uint64_t{1536} << 20;

struct Fixture {
  std::string folder;
  std::vector<std::string> imports;
  std::string artifact_id;
};

// Written in pieces, so the parent (whose pages the child inherits) never holds a file.
void write_random_file(const std::string& path, std::uint64_t size, std::uint64_t seed) {
  std::ofstream out(path, std::ios::binary);
  std::string piece(std::size_t{8} << 20, '\0');
  for (std::uint64_t written = 0; written < size; written += piece.size()) {
    bench::xorshift_fill(piece, seed);
    out.write(piece.data(), static_cast<std::streamsize>(std::min<std::uint64_t>(piece.size(), size - written)));
  }
  if (!out) std::abort();
}

struct Archive {
  DatabaseHandle database;
  ObjectStoreHandle store;
  std::shared_ptr<ThumbnailCache> thumbnails;
  std::shared_ptr<ArtifactRegistry> registry;
};

Archive open_archive(const std::string& dir) {
  const ArchivePaths paths = ArchivePaths::under(dir);
  std::filesystem::create_directories(paths.objects + "/.tmp");
  std::filesystem::create_directories(paths.thumbnails);
  auto database = open_database(paths);
  if (!database) std::abort();
  Archive a{*database, std::make_shared<ObjectStore>(paths.objects, paths.objects + "/.tmp"),
            std::make_shared<ThumbnailCache>(paths.thumbnails), nullptr};
  a.registry = std::make_shared<ArtifactRegistry>(dir, a.database, a.store, a.thumbnails);
  return a;
}

Fixture make_fixture() {
  Fixture f;
  f.folder = bench::scratch_folder_named("import-memory");
  std::filesystem::create_directories(f.folder + "/outside");
  for (int i = 0; i < kImports; ++i) {
    f.imports.push_back(fmt::format("{}/outside/import-{}.png", f.folder, i));
    write_random_file(f.imports.back(), kImportBytes, 0x9E3779B97F4A7C15ull + i);
  }
  const std::string large = f.folder + "/outside/large.png";
  write_random_file(large, kArtifactBytes, 42);
  Archive archive = open_archive(f.folder + "/archive");
  auto artifact = import_file_as_artifact(*archive.registry, large, true);  // streams: beyond the read limit
  if (!artifact || artifact->custody != Custody::ARCHIVED) std::abort();
  f.artifact_id = artifact->id;
  return f;
}

// Reads the answer's body to its end in pieces; gives the bytes read.
std::uint64_t drain(const MediaResponse& response) {
  if (!response.file) return response.body.size();
  std::string piece(64 << 10, '\0');
  std::uint64_t at = 0;
  for (;;) {
    const ssize_t n = ::pread(response.file->fd->get(), piece.data(), piece.size(), static_cast<off_t>(at));
    if (n <= 0) return at;
    at += static_cast<std::uint64_t>(n);
  }
}

// The work of one child; true when every import and the whole artifact came through.
bool run_engine(const Fixture& f, const Archive& archive) {
  std::vector<std::future<bool>> imports;
  for (const std::string& path : f.imports) {
    imports.push_back(std::async(std::launch::async, [&archive, path] {
      return import_file_as_artifact(*archive.registry, path, false).has_value();
    }));
  }
  MediaResponse answer;
  const MediaServices services{archive.database, archive.store, archive.thumbnails, nullptr, nullptr};
  auto route = parse_media_route("kelvoran://localhost/artifact/" + f.artifact_id);
  serve_media_request(services, *route, [&](MediaResponse r) { answer = std::move(r); });
  bool ok = answer.status == 200 && drain(answer) == kArtifactBytes;
  for (auto& done : imports) ok = done.get() && ok;
  return ok;
}

bool run_whole_reads(const Fixture& f, const Archive& archive) {
  std::vector<std::future<bool>> imports;
  for (const std::string& path : f.imports) {
    imports.push_back(std::async(std::launch::async, [path] {
      auto bytes = read_file_up_to(path, kImportReadLimitBytes + 1, kImportBytes);
      return bytes && bytes->size() == kImportBytes;
    }));
  }
  auto artifact = [&] {
    auto db = lock_database(*archive.database);
    return load_artifact(db, f.artifact_id);
  }();
  auto bytes = artifact ? read_object(archive.store->root(), artifact->content_hash) : Result<std::string>(fail(internal_error("")));
  bool ok = bytes && bytes->size() == kArtifactBytes;
  for (auto& done : imports) ok = done.get() && ok;
  return ok;
}

// Runs the work in a child over a fresh copy of nothing but the archive's files; the peak of its
// resident size above what it held before the work, in MiB, or a negative value on failure.
double child_peak_above_idle(const Fixture& f, bool (*work)(const Fixture&, const Archive&)) {
  return bench::in_child([&] {
    Archive archive = open_archive(f.folder + "/archive");
    const std::uint64_t idle = bench::status_kib("VmRSS:");
    const bool ok = work(f, archive);
    return ok ? double(bench::status_kib("VmHWM:") - idle) / 1024.0 : -1;
  });
}

Fixture* g_fixture = nullptr;
double g_ours = -1, g_reference = -1;

void BM_PeakMemoryOfImportsAndAnArtifact(benchmark::State& state) {
  for (auto _ : state) g_ours = child_peak_above_idle(*g_fixture, run_engine);
  state.counters["peak_above_idle_MiB"] = g_ours;
}

void BM_PeakMemoryOfWholeReads(benchmark::State& state) {
  for (auto _ : state) g_reference = child_peak_above_idle(*g_fixture, run_whole_reads);
  state.counters["peak_above_idle_MiB"] = g_reference;
}

BENCHMARK(BM_PeakMemoryOfImportsAndAnArtifact)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_PeakMemoryOfWholeReads)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

}  // namespace
}  // namespace kelvoran

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  kelvoran::Fixture fixture = kelvoran::make_fixture();
  kelvoran::g_fixture = &fixture;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::filesystem::remove_all(fixture.folder);
  fmt::print(
      "figure: ours {:.0f} MiB, reference {:.0f} MiB (the same child reading every file whole, as before), ratio {:.2f} "
      "(goal < 1024 MiB above idle: eight 400 MiB imports at once and a 1.5 GiB archived artifact through the media "
      "route)\n",
      kelvoran::g_ours, kelvoran::g_reference, kelvoran::g_ours / kelvoran::g_reference);
  return kelvoran::g_ours >= 0 && kelvoran::g_reference >= 0 ? 0 : 1;
}
