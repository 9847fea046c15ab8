// Container analysis as the import runs it (open the file, `analyse_container_head`: read as
// much of its first 1 MiB as the walk looks at and analyse it; write the report's JSON) over a folder of 1,200 small mixed images (JPEG with EXIF and GPS,
// PNG with text chunks, APNG, GIF, lossy, lossless and animated WebP, BMP), and over a folder of
// 1,200 real-sized photographs (12 to 24 megapixel JPEGs of 3 to 7 MB with a camera's EXIF, GPS,
// thumbnail and XMP, made by ImageMagick and exiftool), each against `exiftool -j` of the same
// folder in the same run. exiftool reads every tag it knows (far more than the fixed set
// described here) and starts one Perl process for the folder; the line says so. Beside it, in
// the same rounds, the same analysis of the whole 1 MiB head of each file, read in full. Then
// the cost of analysing the head of a large JPEG next to hashing the whole file.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "archaeology/container/container_analysis.hpp"
#include "archaeology/container/container_report_json.hpp"
#include "archaeology/container_head_read.hpp"
#include "core/outside_file.hpp"
#include "image_fixtures.hpp"
#include "store/object_store.hpp"
#include "tiff_builder.hpp"
#include "../bench_support.hpp"

extern char** environ;

namespace kelvoran {
namespace {

namespace fs = std::filesystem;
constexpr int kFiles = 1200;
// Distinct photographs made once (make_photos.sh) and kept in the benchmark cache; the folder
// holds each under 100 names (hard links), which changes neither side's reading of a file.
constexpr int kDistinctPhotos = 12;

std::string be32(std::uint32_t v) {
  return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8), static_cast<char>(v)};
}

std::string png_chunk(const std::string& type, const std::string& data) {
  const std::string body = type + data;
  const auto crc = static_cast<std::uint32_t>(
      crc32(0, reinterpret_cast<const Bytef*>(body.data()), static_cast<uInt>(body.size())));
  return be32(static_cast<std::uint32_t>(data.size())) + body + be32(crc);
}

// A camera-like EXIF segment: make, model, dates, exposure, GPS and a thumbnail directory.
std::string exif_segment(int i) {
  testing::TiffBuilder b(i % 2 == 0);
  const std::uint32_t gps = b.add_directory({b.ascii(1, "N"), b.rationals(2, {{52, 1}, {i % 60, 1}, {1234, 100}}),
                                             b.ascii(3, "W"), b.rationals(4, {{1, 1}, {(i * 7) % 60, 1}, {0, 1}})});
  const std::uint32_t sub = b.add_directory({b.rationals(0x829A, {{1, 60 + static_cast<std::uint32_t>(i)}}),
                                             b.rationals(0x829D, {{28, 10}}), b.short_value(0x8827, 200),
                                             b.ascii(0x9003, "2024:05:06 07:08:09"),
                                             b.rationals(0x920A, {{35, 1}}), b.short_value(0xA001, 1)});
  const std::uint32_t thumb = b.add_directory({b.long_value(0x0201, 0), b.long_value(0x0202, 0)});
  b.set_first_directory(b.add_directory({b.ascii(0x010F, "Camera Maker"), b.ascii(0x0110, fmt::format("Model {}", i % 9)),
                                         b.short_value(0x0112, 1 + i % 8), b.rationals(0x011A, {{72, 1}}),
                                         b.rationals(0x011B, {{72, 1}}), b.ascii(0x0131, "Firmware 1.0"),
                                         b.long_value(0x8769, sub), b.long_value(0x8825, gps)},
                                        thumb));
  const std::string payload = std::string("Exif\0\0", 6) + b.bytes();
  const std::size_t length = payload.size() + 2;
  return std::string{'\xFF', '\xE1', static_cast<char>(length >> 8), static_cast<char>(length & 0xFF)} + payload;
}

std::string mixed_file(int i, std::string& extension) {
  const std::uint32_t w = 40 + static_cast<std::uint32_t>(i * 37 % 160), h = 30 + static_cast<std::uint32_t>(i * 53 % 120);
  switch (i % 8) {
    case 0:
    case 1: {
      extension = "jpg";
      const std::string jpeg = testing::jpeg_file(testing::pattern_image(w, h, 3), 50 + i % 50, i % 5 == 0);
      return jpeg.substr(0, 2) + exif_segment(i) + jpeg.substr(2);
    }
    case 2: {
      extension = "png";
      std::string png = testing::png_file(testing::pattern_image(w, h, i % 3 == 0 ? 4 : 3), i % 4 == 0);
      const std::string text = png_chunk("tEXt", std::string("Software\0KELVORAN bench", 23)) +
                               png_chunk("tEXt", fmt::format("Comment{}{}", '\0', std::string(60, 'c'))) +
                               png_chunk("pHYs", be32(2835) + be32(2835) + "\x01");
      return png.insert(png.size() - 12, text);
    }
    case 3:
      extension = "png";
      return testing::apng_file(testing::pattern_image(w, h, 4), testing::solid_image(w, h, 4, {9, 8, 7, 200}));
    case 4: {
      extension = "gif";
      std::vector<testing::GifFrame> frames;
      for (int f = 0; f < 1 + i % 3; ++f) {
        frames.push_back({0, 0, w, h, std::vector<std::uint8_t>(std::size_t{w} * h, static_cast<std::uint8_t>(f % 4)),
                          f == 0 ? 3 : -1});
      }
      return testing::gif_file(w, h, {0, 0, 0, 255, 255, 255, 255, 0, 0, 0, 0, 255}, frames);
    }
    case 5:
      extension = "webp";
      return i % 2 ? testing::webp_lossy_file(testing::pattern_image(w, h, 3))
                   : testing::webp_lossless_file(testing::pattern_image(w, h, 4));
    case 6:
      extension = "webp";
      return testing::webp_animation_file({testing::pattern_image(w, h, 4), testing::solid_image(w, h, 4, {1, 2, 3, 255})});
    default:
      extension = "bmp";
      return testing::bmp_file(testing::pattern_image(w, h, i % 2 ? 4 : 3), i % 3 == 0);
  }
}

struct Folder {
  std::string path;
  std::vector<std::string> files;
  std::uint64_t total_bytes = 0;
};

struct Inputs {
  std::string folder;
  Folder mixed;
  Folder photos;
  std::string large_path;
};

// Runs a program to its end; true when it exited with 0.
bool run_program(std::vector<std::string> args) {
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return false;
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The cached folder of distinct photographs, made on first use (written aside, then renamed).
std::string cached_photos() {
  const std::string folder = std::string(KELVORAN_BENCH_CACHE) + "/container-photos-v1";
  if (fs::exists(fmt::format("{}/photo-{}.jpg", folder, kDistinctPhotos - 1))) return folder;
  const std::string building = folder + ".building";
  fs::remove_all(building);
  fs::create_directories(building);
  std::fprintf(stderr, "making %d real-sized photographs in %s (once) ...\n", kDistinctPhotos, folder.c_str());
  if (!run_program({"sh", KELVORAN_CONTAINER_PHOTOS_SCRIPT, building})) {
    std::fprintf(stderr, "make_photos.sh failed (it needs ImageMagick and exiftool: scripts/setup.sh)\n");
    std::exit(1);
  }
  fs::rename(building, folder);
  return folder;
}

Folder photo_folder(const std::string& path) {
  Folder made{path, {}, 0};
  fs::create_directories(path);
  const std::string cache = cached_photos();
  for (int i = 0; i < kFiles; ++i) {
    const std::string source = fmt::format("{}/photo-{}.jpg", cache, i % kDistinctPhotos);
    const std::string name = fmt::format("{}/{:04}.jpg", path, i);
    std::error_code ec;
    fs::create_hard_link(source, name, ec);
    if (ec) fs::copy_file(source, name);
    made.files.push_back(name);
    made.total_bytes += fs::file_size(name);
  }
  return made;
}

Inputs& inputs() {
  static Inputs in = [] {
    Inputs made;
    made.folder = (fs::temp_directory_path() / fmt::format("kelvoran-container-bench-{}", ::getpid())).string();
    made.mixed.path = made.folder + "/mixed";
    fs::create_directories(made.mixed.path);
    for (int i = 0; i < kFiles; ++i) {
      std::string extension;
      const std::string bytes = mixed_file(i, extension);
      const std::string path = fmt::format("{}/{:04}.{}", made.mixed.path, i, extension);
      std::ofstream(path, std::ios::binary) << bytes;
      made.mixed.files.push_back(path);
      made.mixed.total_bytes += bytes.size();
    }
    made.photos = photo_folder(made.folder + "/photos");
    made.large_path = made.folder + "/large.jpg";
    const std::string large = testing::jpeg_file(testing::pattern_image(4000, 3000, 3), 95);
    std::ofstream(made.large_path, std::ios::binary) << large.substr(0, 2) + exif_segment(1) + large.substr(2);
    return made;
  }();
  return in;
}

// The whole head, at most the first 1 MiB, and the file's size: the read before the import read
// only as far as the walk looks.
std::string read_whole_head(const std::string& path, std::uint64_t& size) {
  std::string head;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return head;
  size = static_cast<std::uint64_t>(::lseek(fd, 0, SEEK_END));
  ::lseek(fd, 0, SEEK_SET);
  head.resize(std::min<std::uint64_t>(size, kContainerHeadBytes));
  std::size_t got = 0;
  while (got < head.size()) {
    const ssize_t n = ::read(fd, head.data() + got, head.size() - got);
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  head.resize(got);
  ::close(fd);
  return head;
}

std::span<const std::uint8_t> span_of(const std::string& s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

std::map<std::string, std::vector<double>> g_seconds;

using bench::median;

// `set` names the folder: "mixed" or "photos".
const Folder& folder_named(const std::string& set) {
  Inputs& in = inputs();
  return set == "photos" ? in.photos : in.mixed;
}

// The import's open and head analysis of one file, and its report's JSON; empty when it failed.
std::string import_analysis(const std::string& path) {
  auto file = open_outside_file(path, FinalLink::Follow);
  if (!file) return {};
  auto report = analyse_container_head(file->fd.get(), path, file->size);
  return report ? write_container_report(*report) : std::string();
}

void ours_folder(benchmark::State& state, const std::string& set) {
  const Folder& folder = folder_named(set);
  std::size_t json_bytes = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    for (const std::string& path : folder.files) {
      const std::string json = import_analysis(path);
      if (json.empty()) {
        state.SkipWithError("the head analysis failed");
        return;
      }
      json_bytes += json.size();
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.SetIterationTime(seconds);
    g_seconds["ours " + set].push_back(seconds);
  }
  benchmark::DoNotOptimize(json_bytes);
  state.counters["files"] = kFiles;
}

// The same analysis of the whole head of each file, read in full: what reading no more than the
// walk looks at saves.
void whole_head_folder(benchmark::State& state, const std::string& set) {
  const Folder& folder = folder_named(set);
  std::size_t json_bytes = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    for (const std::string& path : folder.files) {
      std::uint64_t size = 0;
      const std::string head = read_whole_head(path, size);
      json_bytes += write_container_report(analyse_container(span_of(head), size)).size();
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.SetIterationTime(seconds);
    g_seconds["whole " + set].push_back(seconds);
  }
  benchmark::DoNotOptimize(json_bytes);
}

void exiftool_folder(benchmark::State& state, const std::string& set) {
  std::vector<std::string> args = {"exiftool", "-j", "-q", "-q", folder_named(set).path};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (auto _ : state) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = 0;
    const int spawned = posix_spawnp(&pid, "exiftool", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
      state.SkipWithError("could not run exiftool (scripts/setup.sh --test installs it)");
      return;
    }
    int status = 0;
    waitpid(pid, &status, 0);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      state.SkipWithError("exiftool failed");
      return;
    }
    state.SetIterationTime(seconds);
    g_seconds["exiftool " + set].push_back(seconds);
  }
}

void large_head_analysis(benchmark::State& state) {
  Inputs& in = inputs();
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(import_analysis(in.large_path));
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.SetIterationTime(seconds);
    g_seconds["head"].push_back(seconds);
  }
}

void large_file_hash(benchmark::State& state) {
  Inputs& in = inputs();
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    std::ifstream file(in.large_path, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    benchmark::DoNotOptimize(sha256_hex(bytes));
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.SetIterationTime(seconds);
    g_seconds["hash"].push_back(seconds);
  }
}

}  // namespace
}  // namespace kelvoran

int main(int argc, char** argv) {
  using namespace kelvoran;
  // Rounds alternate the two sides, so a change in the machine's load falls on both alike; the
  // figures are medians over all rounds.
  constexpr int kRounds = 5;
  for (const std::string set : {"mixed", "photos"}) {
    for (int round = 0; round < kRounds; ++round) {
      benchmark::RegisterBenchmark(fmt::format("container_analysis/ours/1200_{}/round:{}", set, round).c_str(),
                                   ours_folder, set)
          ->UseManualTime()->Iterations(1)->Repetitions(3);
      benchmark::RegisterBenchmark(fmt::format("container_analysis/exiftool_j/1200_{}/round:{}", set, round).c_str(),
                                   exiftool_folder, set)
          ->UseManualTime()->Iterations(1)->Repetitions(1);
      benchmark::RegisterBenchmark(fmt::format("container_analysis/whole_head/1200_{}/round:{}", set, round).c_str(),
                                   whole_head_folder, set)
          ->UseManualTime()->Iterations(1)->Repetitions(3);
    }
  }
  benchmark::RegisterBenchmark("container_analysis/ours/head_of_large_jpeg", large_head_analysis)
      ->UseManualTime()->Iterations(20)->Repetitions(5);
  benchmark::RegisterBenchmark("container_analysis/sha256/whole_large_jpeg", large_file_hash)
      ->UseManualTime()->Iterations(5)->Repetitions(5);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  Inputs& in = inputs();
  for (const std::string set : {"mixed", "photos"}) {
    const double mine = median(g_seconds["ours " + set]), theirs = median(g_seconds["exiftool " + set]);
    if (mine <= 0 || theirs <= 0) continue;
    const char* what = set == "photos" ? "real-sized photographs" : "small mixed images";
    fmt::print("figure: {}: ours {:.0f} files/s, reference {:.0f} files/s (exiftool -j over the same {} files, {:.1f} MB; "
               "it reads every tag it knows and starts one Perl process), ratio {:.1f}x (goal >= 50x)\n",
               what, kFiles / mine, kFiles / theirs, kFiles, folder_named(set).total_bytes / 1e6, theirs / mine);
    const double whole = median(g_seconds["whole " + set]);
    if (whole > 0) {
      fmt::print("  (the same analysis reading the whole head of at most 1 MiB: {:.0f} files/s, {:.3f} ms a file, "
                 "ratio {:.1f}x)\n", kFiles / whole, whole * 1e3 / kFiles, theirs / whole);
    }
  }
  const double head = median(g_seconds["head"]), hash = median(g_seconds["hash"]);
  if (head > 0 && hash > 0) {
    fmt::print("figure: ours {:.3f} ms to open, read and analyse the head of a {:.1f} MB JPEG, reference {:.3f} ms to "
               "read and SHA-256 the whole file, ratio {:.3f} (the analysis a small share of the import's hashing)\n",
               head * 1e3, fs::file_size(in.large_path) / 1e6, hash * 1e3, head / hash);
  }
  fs::remove_all(in.folder);
  benchmark::Shutdown();
  return 0;
}
