// Comparing two recorded versions.
//
// Text: two 100,000-line files, the second made from the first by changing 1% or 20% of its
// lines (of the changes, half rewrite a line into a new one, a fifth delete a line, a fifth
// insert a line, a tenth turn a line into a line common in code such as "}" or a blank). The
// first file is code-like: most lines unique, a fifth of them drawn from a few common lines, so
// the common lines repeat as they do in source. Ours is what the command does with two text
// versions in memory: the strict UTF-8 check, the minimal line diff, the hunks and the reply's
// JSON. The reference is GNU `diff --minimal -U3` on the same two files (its output to
// /dev/null), timed in the same run; GNU diff's default (heuristic, not always minimal) is
// reported beside it. Peak RSS is measured in fresh processes: ours (this program in probe
// mode), a probe that only reads the two files, and GNU diff.
//
// Images: two 24-megapixel JPEG versions compared through compare_snapshots over a real
// archive database and object store, cold (the analysis cache row deleted first) and from the
// cache.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "compare/snapshot_comparison.hpp"
#include "compare/text_comparison.hpp"
#include "core/archive_paths.hpp"
#include "database/connection.hpp"
#include "database/record_access.hpp"
#include "image_fixtures.hpp"
#include "store/object_store.hpp"
#include "../bench_support.hpp"

extern char** environ;

namespace kelvoran {
namespace {

constexpr int kLines = 100000;

std::string scratch_folder() {
  static const std::string folder = [] {
    auto path = std::filesystem::temp_directory_path() / fmt::format("kelvoran-compare-bench-{}", ::getpid());
    std::filesystem::create_directories(path);
    return path.string();
  }();
  return folder;
}

const std::vector<std::string> kCommonLines = {"", "}", "  }", "    return result;", "  } else {", "    break;",
                                               "#include <vector>", "  return 0;", "    }", "  // ---"};

class CodeLines {
 public:
  explicit CodeLines(std::uint64_t seed) : random_(seed) {}
  std::string unique() {
    const std::uint64_t id = next_++;
    switch (random_() % 4) {
      case 0: return fmt::format("  const auto value_{} = compute_{}(input[{}], {});", id, id % 97, id % 1000, random_() % 10000);
      case 1: return fmt::format("    if (state_{}.ready() && count > {}) {{", id, random_() % 500);
      case 2: return fmt::format("  // step {}: fold the {} partial results into the total", id, random_() % 64);
      default: return fmt::format("    total += weights[{}] * sample_{};", random_() % 256, id);
    }
  }
  std::string common() { return kCommonLines[random_() % kCommonLines.size()]; }
  std::string line() { return random_() % 5 == 0 ? common() : unique(); }
  std::mt19937_64& random() { return random_; }

 private:
  std::mt19937_64 random_;
  std::uint64_t next_ = 0;
};

struct TextPair {
  std::string before, after;
  std::string before_path, after_path;
};

// With `reuse`, every rewritten or inserted line is a copy of another line of the file (code
// moved or duplicated), so no line of either version occurs in one version only.
TextPair make_text_pair(int lines, double changed_share, std::uint64_t seed, bool reuse) {
  CodeLines code(seed);
  std::vector<std::string> base;
  base.reserve(lines);
  for (int i = 0; i < lines; ++i) base.push_back(code.line());
  TextPair pair;
  std::uniform_real_distribution<double> chance(0, 1);
  for (const std::string& line : base) {
    pair.before += line + "\n";
    if (chance(code.random()) >= changed_share) {
      pair.after += line + "\n";
      continue;
    }
    const auto roll = code.random()() % 10;
    const auto fresh = [&] { return reuse ? base[code.random()() % base.size()] : code.unique(); };
    if (roll < 5) pair.after += fresh() + "\n";                         // rewritten
    else if (roll < 7) {}                                              // deleted
    else if (roll < 9) pair.after += (reuse ? fresh() : code.line()) + "\n" + line + "\n";  // inserted before
    else pair.after += code.common() + "\n";                           // became a common line
  }
  // Both versions stay within the diff's limit: a later version that grew past it loses its tail.
  std::size_t end = 0;
  for (int kept = 0; kept < lines && end < pair.after.size(); ++kept) end = pair.after.find('\n', end) + 1;
  pair.after.resize(end);
  const std::string stem = fmt::format("{}/text-{}-{}{}", scratch_folder(), lines, static_cast<int>(changed_share * 100),
                                       reuse ? "-reused" : "");
  pair.before_path = stem + "-before.txt";
  pair.after_path = stem + "-after.txt";
  std::ofstream(pair.before_path, std::ios::binary) << pair.before;
  std::ofstream(pair.after_path, std::ios::binary) << pair.after;
  return pair;
}

// Scenarios: "1" and "20" percent changed with new lines, "20r" with lines reused from the file.
const TextPair& text_pair(const std::string& scenario, int lines = kLines) {
  static std::map<std::pair<std::string, int>, TextPair> pairs;
  auto [it, inserted] = pairs.try_emplace({scenario, lines});
  const int percent = std::stoi(scenario);
  if (inserted) it->second = make_text_pair(lines, percent / 100.0, 1000 + percent, scenario.back() == 'r');
  return it->second;
}

std::map<std::string, std::vector<double>> g_seconds;
std::map<std::string, long> g_peak_kib;

using bench::median;

// Runs a program to its end; its peak resident set (KiB) in `peak_kib`. False when it failed.
bool run_program(std::vector<std::string> args, long* peak_kib = nullptr, int allowed_exit = 0) {
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return false;
  int status = 0;
  struct rusage usage {};
  wait4(pid, &status, 0, &usage);
  if (peak_kib) *peak_kib = usage.ru_maxrss;
  return WIFEXITED(status) && WEXITSTATUS(status) <= allowed_exit;
}

std::string read_whole(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// The work of the command on two text versions: check, diff, hunks and the reply's JSON.
std::size_t compare_texts(const std::string& before_bytes, const std::string& after_bytes) {
  auto before = decode_text_version(before_bytes);
  auto after = decode_text_version(after_bytes);
  if (!before || !after) return 0;
  auto comparison = diff_text_versions(*before, *after);
  if (!comparison) return 0;
  return dump_json(text_comparison_json(*comparison)).size();
}

void text_ours(benchmark::State& state, const std::string& percent) {
  const TextPair& pair = text_pair(percent);
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    const std::size_t reply = compare_texts(pair.before, pair.after);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (reply == 0) {
      state.SkipWithError("the comparison failed");
      return;
    }
    state.SetIterationTime(seconds);
    g_seconds[fmt::format("ours/{}", percent)].push_back(seconds);
  }
  auto comparison = diff_text_versions(pair.before, pair.after);
  state.counters["changed_lines"] = static_cast<double>(comparison->lines_added + comparison->lines_removed);
  state.counters["hunks"] = static_cast<double>(comparison->hunks.size());
}

void text_gnu_diff(benchmark::State& state, const std::string& percent, bool minimal) {
  const TextPair& pair = text_pair(percent);
  std::vector<std::string> args = {"diff", "-U3", pair.before_path, pair.after_path};
  if (minimal) args.insert(args.begin() + 1, "--minimal");
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    const bool ran = run_program(args, nullptr, 1);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!ran) {
      state.SkipWithError("GNU diff did not run");
      return;
    }
    state.SetIterationTime(seconds);
    g_seconds[fmt::format("{}/{}", minimal ? "minimal" : "default", percent)].push_back(seconds);
  }
}

// The peak RSS (KiB) of a program, measured by a small process of our own that starts it: a
// program started straight from this one would inherit this process's high-water mark across
// its exec. 0 when it failed.
long peak_rss_kib(const std::vector<std::string>& program) {
  const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  const std::string report = scratch_folder() + "/peak-rss.txt";
  std::vector<std::string> args = {self, "--peak-rss", report};
  args.insert(args.end(), program.begin(), program.end());
  if (!run_program(args)) return 0;
  return std::stol("0" + read_whole(report));
}

// Peak RSS of fresh processes on the pair: ours, the bare read of both files, GNU diff --minimal.
void measure_text_memory(const std::string& percent, int lines) {
  const TextPair& pair = text_pair(percent, lines);
  const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  const std::string tag = fmt::format("{}/{}", percent, lines);
  g_peak_kib["ours/" + tag] = peak_rss_kib({self, "--text-probe", pair.before_path, pair.after_path});
  g_peak_kib["read/" + tag] = peak_rss_kib({self, "--read-probe", pair.before_path, pair.after_path});
  g_peak_kib["minimal/" + tag] = peak_rss_kib({"diff", "--minimal", "-U3", pair.before_path, pair.after_path});
}

// Runs the program and writes its peak RSS in KiB to `report`; GNU diff's exit 1 counts as success.
int report_peak_rss(const std::string& report, std::vector<std::string> program) {
  long kib = 0;
  if (!run_program(std::move(program), &kib, 1)) return 1;
  std::ofstream(report) << kib;
  return 0;
}

// Images: a small archive with two 24-megapixel versions of one file.
struct ImageArchive {
  ArchivePaths paths;
  DatabaseHandle db;
  std::shared_ptr<ObjectStore> store;
  std::string before_id, after_id;
};

Result<std::string> add_version(const ImageArchive& archive, const std::string& file_id, const std::string& bytes,
                                std::int64_t at) {
  const std::string source = archive.paths.data_dir + "/source.jpg";
  std::ofstream(source, std::ios::binary) << bytes;
  const std::string hash = sha256_hex(bytes);
  KV_TRY(store_file_object(*archive.store, SourceFile{source, bytes.size()}, hash));
  NewSnapshot snapshot;
  snapshot.file_id = file_id;
  snapshot.content_hash = hash;
  snapshot.size = static_cast<std::int64_t>(bytes.size());
  snapshot.stored_size = snapshot.size;
  snapshot.extension = "jpg";
  snapshot.stored = true;
  snapshot.captured_at = at;
  snapshot.created_at = at;
  auto lock = lock_database(*archive.db);
  KV_ASSIGN(inserted, insert_snapshot(lock, snapshot));
  return inserted.id;
}

Result<ImageArchive> make_image_archive() {
  ImageArchive archive;
  archive.paths = ArchivePaths::under(scratch_folder() + "/archive");
  KV_TRY(create_archive_folders(archive.paths));
  KV_ASSIGN(db, open_database(archive.paths));
  archive.db = db;
  archive.store = std::make_shared<ObjectStore>(archive.paths.objects, archive.paths.data_dir + "/.staging");
  std::filesystem::create_directories(archive.store->staging());
  {
    auto lock = lock_database(*archive.db);
    KV_TRY(lock.execute("INSERT INTO projects (id, name, root_path, created_at, updated_at) "
                        "VALUES ('prj_bench', 'bench', '/nowhere', 1, 1);"
                        "INSERT INTO files (id, project_id, current_path, original_path, extension, created_at, "
                        "last_seen_at, status) VALUES ('fil_bench', 'prj_bench', 'photo.jpg', 'photo.jpg', 'jpg', 1, "
                        "1, 'ACTIVE');"));
  }
  testing::RawImage image = testing::pattern_image(6000, 4000, 3);
  std::mt19937 random(24);
  for (auto& sample : image.samples) sample = static_cast<std::uint8_t>(std::clamp(sample + static_cast<int>(random() % 17) - 8, 0, 255));
  KV_ASSIGN(before_id, add_version(archive, "fil_bench", testing::jpeg_file(image, 90), 1000));
  // The later version: a brightened region, as an edit in a photo editor leaves it.
  for (std::uint32_t y = 800; y < 2400; ++y) {
    for (std::uint32_t x = 1500; x < 4200; ++x) {
      std::uint8_t* p = image.samples.data() + (std::size_t{y} * 6000 + x) * 3;
      for (int c = 0; c < 3; ++c) p[c] = static_cast<std::uint8_t>(std::min(255, p[c] + 40));
    }
  }
  KV_ASSIGN(after_id, add_version(archive, "fil_bench", testing::jpeg_file(image, 90), 2000));
  archive.before_id = before_id;
  archive.after_id = after_id;
  return archive;
}

ImageArchive* image_archive() {
  static Result<ImageArchive> archive = make_image_archive();
  return archive ? &*archive : nullptr;
}

void image_compare(benchmark::State& state, bool cold) {
  ImageArchive* archive = image_archive();
  if (!archive) {
    state.SkipWithError("could not build the image archive");
    return;
  }
  for (auto _ : state) {
    if (cold) {
      auto lock = lock_database(*archive->db);
      (void)lock.execute("DELETE FROM analysis_cache");
    }
    const auto start = std::chrono::steady_clock::now();
    auto result = compare_snapshots(*archive->db, *archive->store, archive->before_id, archive->after_id);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!result || !result->image) {
      state.SkipWithError(result ? "no image analysis" : result.error().display().c_str());
      return;
    }
    state.SetIterationTime(seconds);
    g_seconds[cold ? "image/cold" : "image/cached"].push_back(seconds);
  }
}

int probe(const std::string& mode, const std::string& before_path, const std::string& after_path) {
  const std::string before = read_whole(before_path);
  const std::string after = read_whole(after_path);
  if (mode == "--read-probe") return before.empty() || after.empty() ? 1 : 0;
  return compare_texts(before, after) > 0 ? 0 : 1;
}

}  // namespace
}  // namespace kelvoran

int main(int argc, char** argv) {
  using namespace kelvoran;
  if (argc == 4 && (std::string(argv[1]) == "--text-probe" || std::string(argv[1]) == "--read-probe")) {
    return probe(argv[1], argv[2], argv[3]);
  }
  if (argc > 3 && std::string(argv[1]) == "--peak-rss") return report_peak_rss(argv[2], {argv + 3, argv + argc});
  const std::vector<std::string> scenarios = {"1", "20", "20r"};
  for (const std::string& percent : scenarios) {
    benchmark::RegisterBenchmark(fmt::format("text_comparison/ours/100k_lines_{}pct", percent).c_str(),
                                 [percent](benchmark::State& s) { text_ours(s, percent); })
        ->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(fmt::format("text_comparison/diff_minimal/100k_lines_{}pct", percent).c_str(),
                                 [percent](benchmark::State& s) { text_gnu_diff(s, percent, true); })
        ->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(fmt::format("text_comparison/diff_default/100k_lines_{}pct", percent).c_str(),
                                 [percent](benchmark::State& s) { text_gnu_diff(s, percent, false); })
        ->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);
  }
  benchmark::RegisterBenchmark("image_comparison/24MP_jpeg/cold", [](benchmark::State& s) { image_compare(s, true); })
      ->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("image_comparison/24MP_jpeg/from_the_cache",
                               [](benchmark::State& s) { image_compare(s, false); })
      ->UseManualTime()->Iterations(7)->Unit(benchmark::kMillisecond);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();

  for (const std::string& percent : scenarios) {
    const double mine = median(g_seconds[fmt::format("ours/{}", percent)]);
    const double minimal = median(g_seconds[fmt::format("minimal/{}", percent)]);
    const double heuristic = median(g_seconds[fmt::format("default/{}", percent)]);
    if (mine > 0 && minimal > 0) {
      fmt::print("figure: ours {:.1f} ms, reference {:.1f} ms (GNU diff --minimal -U3; its default heuristic diff "
                 "{:.1f} ms), ratio {:.2f} for two 100,000-line texts with {}% of lines changed{} (goal <= 2)\n",
                 mine * 1000, minimal * 1000, heuristic * 1000, mine / minimal, std::stoi(percent),
                 percent.back() == 'r' ? ", every new line a copy of another line of the file" : ", into new lines");
    }
  }
  for (const int lines : {50000, kLines}) measure_text_memory("20r", lines);
  measure_text_memory("1", kLines);
  measure_text_memory("20", kLines);
  for (const std::string tag : {"1/100000", "20/100000", "20r/50000", "20r/100000"}) {
    fmt::print("figure: peak RSS ours {} KiB, reference {} KiB (GNU diff --minimal), ratio {:.2f}; a process that "
               "only reads the two files: {} KiB ({} lines, % changed / lines = {}) (goal: linear in the input; r: lines reused)\n",
               g_peak_kib["ours/" + tag], g_peak_kib["minimal/" + tag],
               g_peak_kib["minimal/" + tag] > 0 ? double(g_peak_kib["ours/" + tag]) / g_peak_kib["minimal/" + tag] : 0.0,
               g_peak_kib["read/" + tag], tag.substr(tag.find('/') + 1), tag);
  }
  const double cold = median(g_seconds["image/cold"]);
  const double cached = median(g_seconds["image/cached"]);
  if (cold > 0 && cached > 0) {
    fmt::print("figure: image comparison of two 24 MP JPEG versions: cold {:.0f} ms (decode both, measure, cache), "
               "from the cache {:.2f} ms (no decode), ratio {:.0f} (no reference)\n",
               cold * 1000, cached * 1000, cold / cached);
  }
  std::filesystem::remove_all(scratch_folder());
  return 0;
}
