// The history reads on a large archive (100,000 files, 300,000 versions, 1,000,000 events in
// one project beside a small one), built once and kept under the build folder. Each read is
// timed as its command does it: the body under the database lock, then the JSON text.
//
// figure lines compare against the statements as first written for the database (reference),
// where those differ from what the command runs.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <random>
#include <thread>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "core/json.hpp"
#include "database/connection.hpp"
#include "database/records.hpp"
#include "history_archive.hpp"
#include "ipc/commands/command_runtime.hpp"
#include "ipc/commands/dispatcher.hpp"
#include "ipc/state/app_state.hpp"
#include "replay/project_stats.hpp"
#include "replay/project_stats_ahead.hpp"
#include "replay/event_timeline.hpp"
#include "replay/history_cache.hpp"
#include "replay/history_search.hpp"
#include "replay/project_evolution.hpp"
#include "replay/project_state.hpp"
#include "replay/relationships.hpp"
#include "replay/version_details.hpp"

namespace kelvoran {
namespace {

#ifndef KELVORAN_BENCH_CACHE
#define KELVORAN_BENCH_CACHE "bench-cache"
#endif

struct Archive {
  std::string folder;
  DatabaseHandle db;
  std::shared_ptr<HistoryCache> cache;
  std::string project;
  int64_t first = 0;
  int64_t last = 0;
  std::string busy_file;  // the file with the most events
};

Archive& archive() {
  static Archive a = [] {
    Archive x;
    const char* root = std::getenv("KELVORAN_BENCH_CACHE");
    auto folder = bench::cached_history_archive(root ? root : KELVORAN_BENCH_CACHE, bench::HistoryArchiveShape{});
    if (!folder) {
      std::fprintf(stderr, "%s\n", folder.error().display().c_str());
      std::exit(1);
    }
    x.folder = *folder;
    auto db = open_database(ArchivePaths::under(x.folder));
    if (!db) {
      std::fprintf(stderr, "%s\n", db.error().display().c_str());
      std::exit(1);
    }
    x.db = *db;
    x.cache = HistoryCache::attach(x.db);
    auto lock = lock_database(*x.db);
    auto s = lock.prepare("SELECT id FROM projects WHERE name = 'main'");
    (void)*s->step();
    x.project = s->column_text(0);
    auto span = lock.prepare("SELECT (SELECT MIN(timestamp) FROM events WHERE project_id = ?1), "
                             "(SELECT MAX(timestamp) FROM events WHERE project_id = ?1)");
    (void)span->bind_text(1, x.project);
    (void)*span->step();
    x.first = span->column_int(0);
    x.last = span->column_int(1);
    auto busy = lock.prepare("SELECT file_id FROM events INDEXED BY idx_events_file_time WHERE file_id IS NOT NULL "
                             "GROUP BY file_id ORDER BY COUNT(*) DESC LIMIT 1");
    (void)*busy->step();
    x.busy_file = busy->column_text(0);
    return x;
  }();
  return a;
}

double now_ms() {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

double median_ms(const std::function<void()>& run, int times) {
  std::vector<double> samples;
  for (int i = 0; i < times; ++i) {
    const double t0 = now_ms();
    run();
    samples.push_back(now_ms() - t0);
  }
  std::sort(samples.begin(), samples.end());
  return samples[samples.size() / 2];
}

// The 95th percentile of `times` runs of `run(instant)` at instants drawn at random (a fixed
// seed) between `first` and `last`.
double p95_ms(const std::function<void(int64_t)>& run, int times, int64_t first, int64_t last) {
  std::mt19937_64 rng(16);
  std::uniform_int_distribution<int64_t> pick(first, last);
  std::vector<double> samples;
  for (int i = 0; i < times; ++i) {
    const int64_t instant = pick(rng);
    const double t0 = now_ms();
    run(instant);
    samples.push_back(now_ms() - t0);
  }
  std::sort(samples.begin(), samples.end());
  return samples[std::min(samples.size() - 1, samples.size() * 95 / 100)];
}

// A read that runs past the deadline is stopped by SQLite and reported as "over".
struct Deadline {
  explicit Deadline(sqlite3* c, double ms) : connection(c), until(now_ms() + ms) {
    sqlite3_progress_handler(connection, 10000, &Deadline::check, this);
  }
  ~Deadline() { sqlite3_progress_handler(connection, 0, nullptr, nullptr); }
  static int check(void* self) { return now_ms() > static_cast<Deadline*>(self)->until ? 1 : 0; }
  sqlite3* connection;
  double until;
};

template <class T>
void must(const Result<T>& r) {
  if (!r) {
    std::fprintf(stderr, "%s\n", r.error().display().c_str());
    std::exit(1);
  }
}

// --- the reads, as the commands run them ---

std::string timeline_reply(HistoryCache* cache, std::optional<int64_t> from = std::nullopt,
                           std::optional<int64_t> to = std::nullopt) {
  auto& a = archive();
  if (cache) (void)cache->warm(a.project);  // as the command does before it takes the lock
  auto lock = lock_database(*a.db);
  auto t = build_timeline(lock, cache, {a.project, 180, from, to}, a.last + 60'000);
  must(t);
  return write_timeline(*t);
}

// The page loads 400 events, joined from the mirror once it holds the project (as the command).
constexpr int64_t kPageEvents = 400;

std::string events_page_reply(std::optional<int64_t> before) {
  auto& a = archive();
  auto lock = lock_database(*a.db);
  auto mirror = a.cache->ready(lock, a.project);
  must(mirror);
  auto page = list_project_events(lock, a.project, kPageEvents, before, *mirror);
  must(page);
  return dump_json(serialize_event_records(*page));
}

std::string stats_reply(bool mirror) {
  auto& a = archive();
  auto lock = lock_database(*a.db);
  if (!mirror) {
    auto r = project_stats_from_database(lock, a.project);
    must(r);
    return dump_json(serialize_project_stats(*r));
  }
  // As after a batch of activity: a version row rewritten (its stored flag, as retention and
  // collection write it; here to the value it has), which the mirror takes in before the counts.
  static uint64_t state = 0x9E3779B97F4A7C15ull;
  state ^= state << 13;
  state ^= state >> 7;
  state ^= state << 17;
  auto highest = query_int(lock.connection(), "SELECT MAX(rowid) FROM snapshots");
  must(highest);
  must(lock.execute(fmt::format("UPDATE snapshots SET stored = stored WHERE rowid = {}",
                                1 + static_cast<int64_t>(state % static_cast<uint64_t>(*highest)))));
  auto m = a.cache->detailed(lock, a.project);
  must(m);
  auto r = project_stats_from_mirror(**m);
  must(r);
  return dump_json(serialize_project_stats(*r));
}

// The page with the event query as first written: a count of every earlier copy of the content.
constexpr const char* kCountingEventSelect =
    "SELECT e.id, e.project_id, e.file_id, e.event_type, e.timestamp, e.previous_path, e.new_path, "
    "e.previous_snapshot_id, e.snapshot_id, e.source_snapshot_id, e.evidence, "
    "COALESCE(e.new_path, f.current_path, e.previous_path, '(unknown)') AS path, f.extension, s.size, s.content_hash, "
    "CASE WHEN s.content_hash IS NULL THEN 0 ELSE (SELECT COUNT(*) FROM snapshots s2 "
    "WHERE s2.content_hash = s.content_hash AND (s2.created_at < s.created_at "
    "OR (s2.created_at = s.created_at AND s2.rowid < s.rowid))) END AS earlier_with_same_content "
    "FROM events e LEFT JOIN files f ON f.id = e.file_id LEFT JOIN snapshots s ON s.id = e.snapshot_id";

std::string counting_events_reply(const std::string& where, int64_t a2, int64_t a3, int64_t a4) {
  auto& a = archive();
  auto lock = lock_database(*a.db);
  auto s = lock.prepare(std::string(kCountingEventSelect) + where);
  must(s);
  (void)s->bind_text(1, a.project);
  (void)s->bind_int(2, a2);
  (void)s->bind_int(3, a3);
  (void)s->bind_int(4, a4);
  std::vector<HistoryEvent> events;
  while (*s->step()) events.push_back(map_event_row(*s));
  return dump_json(serialize_event_records(events));
}

std::string state_reply(bool mirror, int64_t t) {
  auto& a = archive();
  if (mirror) (void)a.cache->warm(a.project);
  auto lock = lock_database(*a.db);
  if (mirror) {
    auto text = write_project_state_at(lock, *a.cache, a.project, t);
    must(text);
    return std::move(*text);
  }
  auto r = project_state_at(lock, a.project, t);
  must(r);
  return write_files_at_instant(*r);
}

std::string search_reply(HistoryCache* cache, const std::string& text, int64_t limit) {
  auto& a = archive();
  auto lock = lock_database(*a.db);
  auto r = search_history(lock, cache, {a.project, text, std::nullopt, std::nullopt, std::nullopt, std::nullopt, true,
                                        limit});
  must(r);
  return dump_json(serialize_search_result(*r));
}

std::string relationships_reply(HistoryCache* cache) {
  auto& a = archive();
  auto lock = lock_database(*a.db);
  auto r = project_relationships(lock, cache, a.project);
  must(r);
  return write_project_relationships(*r);
}

std::string evolution_reply() {
  auto& a = archive();
  auto lock = lock_database(*a.db);
  auto r = build_project_evolution(lock, a.project, a.last + 60'000);
  must(r);
  return write_project_evolution(std::move(*r));
}

// --- Google Benchmark entries ---

void BM_Timeline180(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(timeline_reply(archive().cache.get()));
}
BENCHMARK(BM_Timeline180)->Unit(benchmark::kMillisecond);

void BM_ProjectEventsPage(benchmark::State& state) {
  const int64_t mid = (archive().first + archive().last) / 2;
  for (auto _ : state) {
    benchmark::DoNotOptimize(events_page_reply(std::nullopt));
    benchmark::DoNotOptimize(events_page_reply(mid));
  }
  state.SetLabel("two pages: newest, and before the middle");
}
BENCHMARK(BM_ProjectEventsPage)->Unit(benchmark::kMillisecond);

void BM_ProjectStats(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(stats_reply(true));
}
BENCHMARK(BM_ProjectStats)->Unit(benchmark::kMillisecond);

// The count of a project not yet mirrored in full, as the page's first look gets it while the
// mirror loads: files and versions by readers side by side (the instants already loaded).
void BM_ProjectStatsApart(benchmark::State& state) {
  auto& a = archive();
  for (auto _ : state) {
    auto r = project_stats_apart(*a.db, *a.cache, a.project);
    must(r);
    benchmark::DoNotOptimize(r->snapshot_count);
  }
}
BENCHMARK(BM_ProjectStatsApart)->Unit(benchmark::kMillisecond);

// The project's whole mirror loaded apart from the lock, as start-up's background load does it.
// Each load's mirror is kept to the end: freeing one just before the next load slows the next
// one's allocations, which start-up never meets.
void BM_MirrorWarm(benchmark::State& state) {
  auto& a = archive();
  std::vector<std::shared_ptr<HistoryCache>> loaded;
  for (auto _ : state) {
    loaded.push_back(HistoryCache::attach(a.db));
    must(loaded.back()->warm(a.project));
  }
}
BENCHMARK(BM_MirrorWarm)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_EventTimestamps(benchmark::State& state) {
  for (auto _ : state) {
    auto lock = lock_database(*archive().db);
    auto r = list_event_timestamps(lock, archive().cache.get(), archive().project);
    benchmark::DoNotOptimize(dump_json(Json(*r)));
  }
}
BENCHMARK(BM_EventTimestamps)->Unit(benchmark::kMillisecond);

void BM_StateAt(benchmark::State& state) {
  const auto& a = archive();
  int k = 0;
  for (auto _ : state) {
    const int64_t t = a.first + (a.last - a.first) * (1 + (k++ % 9)) / 10;
    benchmark::DoNotOptimize(state_reply(true, t));
  }
}
BENCHMARK(BM_StateAt)->Unit(benchmark::kMillisecond);

void BM_SearchHistory(benchmark::State& state) {
  const std::vector<std::string> texts = {"IMG_0", "logo", "png", "final/sketch", "restored 12"};
  int k = 0;
  for (auto _ : state) benchmark::DoNotOptimize(search_reply(archive().cache.get(), texts[k++ % texts.size()], 100));
}
BENCHMARK(BM_SearchHistory)->Unit(benchmark::kMillisecond);

void BM_Relationships(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(relationships_reply(archive().cache.get()));
}
BENCHMARK(BM_Relationships)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_ProjectFilesAndHistory(benchmark::State& state) {
  for (auto _ : state) {
    auto files = project_files(*archive().db, archive().project);
    benchmark::DoNotOptimize(dump_json(serialize_file_records(*files)));
    auto history = file_history(*archive().db, archive().busy_file);
    benchmark::DoNotOptimize(dump_json(serialize_file_history(*history)));
  }
  state.SetLabel("every file of the project, then the busiest file's history");
}
BENCHMARK(BM_ProjectFilesAndHistory)->Unit(benchmark::kMillisecond);

void BM_Evolution(benchmark::State& state) {
  size_t bytes = 0;
  for (auto _ : state) bytes = evolution_reply().size();
  state.counters["reply_MB"] = static_cast<double>(bytes) / 1e6;
}
BENCHMARK(BM_Evolution)->Unit(benchmark::kMillisecond)->Iterations(2);

// --- figures ---

void figure(const char* what, double ours, double reference, const char* goal, const char* unit = "ms") {
  std::printf("figure: %s: ours %.1f %s, reference %.1f %s, ratio %.3f (goal %s)\n", what, ours, unit, reference, unit,
              reference > 0 ? ours / reference : 0.0, goal);
}

// Peak resident growth of a child that runs `work`, in bytes.
long peak_growth_in_child(const std::function<size_t()>& work, size_t* reply_bytes) {
  int pipefd[2];
  if (pipe(pipefd) != 0) return -1;
  const pid_t pid = fork();
  if (pid == 0) {
    close(pipefd[0]);
    struct rusage before {};
    getrusage(RUSAGE_SELF, &before);
    const size_t bytes = work();
    struct rusage after {};
    getrusage(RUSAGE_SELF, &after);
    long out[2] = {(after.ru_maxrss - before.ru_maxrss) * 1024, static_cast<long>(bytes)};
    (void)!write(pipefd[1], out, sizeof out);
    _exit(0);
  }
  close(pipefd[1]);
  long in[2] = {-1, 0};
  (void)!read(pipefd[0], in, sizeof in);
  close(pipefd[0]);
  waitpid(pid, nullptr, 0);
  *reply_bytes = static_cast<size_t>(in[1]);
  return in[0];
}

// The page's first load of the project right after start-up, through the dispatcher and the
// command handlers with the page's own arguments: start-up's background load of the mirror is
// under way, the page sends its five loads at once and a quick list_projects beside them. Times
// are from the page's calls. As start-up does, the mirror's load and the count start while the
// database's pages are checked apart, and the page can call only once the check has passed. With
// `delay_ms` 0 the worst case, the page taken to be ready at that very moment; in the real window
// it is ready a few hundred milliseconds after.
struct FirstLoad {
  double page = 0;         // the longest of the page's five calls, from their sending
  double quick = 0;        // list_projects sent beside them
  double mirror_done = 0;  // the background load's end, from start-up
  double checked = 0;      // the pages' check's end, from start-up
};

FirstLoad first_load(int delay_ms, bool verbose) {
  auto& a = archive();
  a.cache.reset();
  a.cache = HistoryCache::attach(a.db);
  auto state = std::make_shared<AppState>();
  state->paths = ArchivePaths::under(a.folder);
  state->database = a.db;
  state->history = a.cache;
  state->runtime = std::make_shared<CommandRuntime>();
  const double started = now_ms();
  // As start-up does: the pages' check begun by the open, then the project's figures counted
  // beside the background load of its mirror.
  PageCheck check = PageCheck::started(a.db->path());
  state->stats_ahead = std::make_shared<ProjectStatsAhead>(a.db, a.cache);
  state->stats_ahead->start(a.project);
  state->history->warm_in_background(a.project);
  // When the background load ends, watched from t0 on its own.
  std::atomic<double> loaded{-1};
  std::thread watch([&] {
    while (state->history->loading_in_background()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    loaded = now_ms() - started;
  });
  const Status pages = check.wait();
  const double checked = now_ms() - started;
  if (!pages) throw std::runtime_error("the archive's pages do not read back: " + pages.error().display());
  std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms));
  const double t0 = now_ms();
  struct Call {
    const char* name;
    Json args;
    double answered = -1;
    bool ok = false;
  };
  std::vector<Call> calls = {
      {"get_timeline", Json{{"projectId", a.project}, {"buckets", 180}}},
      {"get_event_timestamps", Json{{"projectId", a.project}}},
      {"get_project_events", Json{{"projectId", a.project}, {"limit", kPageEvents}}},
      {"get_project_stats", Json{{"projectId", a.project}}},
      {"get_storage_stats", Json::object()},
      {"list_projects", Json::object()},
  };
  std::mutex mutex;
  std::condition_variable all_done;
  size_t done = 0;
  for (auto& c : calls) {
    dispatch_command(state, {c.name, dump_json(c.args), false, [&, call = &c](CommandReply r) {
                               std::lock_guard guard(mutex);
                               call->answered = now_ms() - t0;
                               call->ok = r.kind == ReplyKind::Success;
                               ++done;
                               all_done.notify_all();
                             }});
  }
  {
    std::unique_lock guard(mutex);
    all_done.wait(guard, [&] { return done == calls.size(); });
  }
  watch.join();
  FirstLoad result;
  result.mirror_done = loaded.load();
  result.checked = checked;
  if (verbose) {
    std::printf("note: first load: the pages' check ended after %.0f ms, the mirror's full load in the background after %.0f ms\n",
                result.checked, result.mirror_done);
  }
  for (const auto& c : calls) {
    if (verbose) std::printf("note: first load: %s answered after %.0f ms%s\n", c.name, c.answered, c.ok ? "" : " (failed)");
    if (std::string_view(c.name) != "list_projects") result.page = std::max(result.page, c.answered);
  }
  result.quick = calls.back().answered;
  state.reset();
  return result;
}

void first_load_figures() {
  const FirstLoad worst = first_load(0, true);
  figure("first load of the project: the longest of the page's five calls (reference: the mirror's own load)",
         worst.page, worst.mirror_done, "under 250 ms");
  figure("first load of the project: list_projects sent beside them (reference: the mirror's own load)", worst.quick,
         worst.mirror_done, "under 250 ms");
  // The page sends its loads a little after start-up (its pages checked) in the real window: how the
  // answer depends on when.
  for (const int delay : {100, 200, 300, 400, 600, 800}) {
    const FirstLoad at = first_load(delay, std::getenv("KELVORAN_BENCH_FIRST_LOAD_ONLY") != nullptr);
    std::printf("note: first load sent %d ms after start-up's check: the page's five calls within %.0f ms, list_projects %.0f ms\n",
                delay, at.page, at.quick);
  }
}

void print_figures() {
  auto& a = archive();
  const int64_t mid = (a.first + a.last) / 2;
  sqlite3* connection = lock_database(*a.db).connection();

  {
    const double ours = median_ms([] { timeline_reply(archive().cache.get()); }, 9);
    const double reference = median_ms([] { timeline_reply(nullptr); }, 3);
    figure("get_timeline, 180 buckets over the whole history", ours, reference, "under 50 ms");
    // The playhead's window around a random instant: a tenth of the history either side.
    const int64_t reach = (a.last - a.first) / 10;
    auto window = [&](HistoryCache* cache, int64_t t) { timeline_reply(cache, t - reach, t + reach); };
    const double ours_p95 = p95_ms([&](int64_t t) { window(a.cache.get(), t); }, 60, a.first, a.last);
    const double reference_p95 = p95_ms([&](int64_t t) { window(nullptr, t); }, 10, a.first, a.last);
    figure("get_timeline p95 over random instants, 180 buckets", ours_p95, reference_p95, "under 50 ms");
  }
  {
    const double ours = median_ms([] { events_page_reply(std::nullopt); }, 15);
    const double reference = median_ms(
        [] { counting_events_reply(" WHERE e.project_id = ?1 ORDER BY e.timestamp DESC, e.rowid DESC LIMIT ?4", 0, 0, kPageEvents); },
        5);
    figure("get_project_events, newest page of 400", ours, reference, "under 10 ms");
    const double ours_p95 = p95_ms([](int64_t t) { events_page_reply(t); }, 60, a.first, a.last);
    figure("get_project_events p95 over random cursors, pages of 400", ours_p95, reference, "under 10 ms");
    const double ours_mid = median_ms([&] { events_page_reply(mid); }, 15);
    const double reference_mid = median_ms(
        [&] {
          counting_events_reply(
              " WHERE e.project_id = ?1 AND e.timestamp < ?2 ORDER BY e.timestamp DESC, e.rowid DESC LIMIT ?4", mid, 0,
              kPageEvents);
        },
        5);
    figure("get_project_events, page of 400 before the middle", ours_mid, reference_mid, "under 10 ms");
  }
  {
    // After a version row changed each time, as after a batch of activity (the page asks again
    // then and on every project switch): the mirror takes the change in, then counts.
    const double ours = p95_ms([](int64_t) { stats_reply(true); }, 40, 0, 1);
    const double reference = median_ms([] { stats_reply(false); }, 3);
    figure("get_project_stats p95 after a version changed (reference: the four statements, median)", ours, reference,
           "under 50 ms");
  }
  {
    const double cold = median_ms([] { state_reply(true, 0); }, 1);  // already loaded by the benchmarks above
    (void)cold;
    const double ours = median_ms([&] { state_reply(true, mid); }, 9);
    const double reference = median_ms([&] { state_reply(false, mid); }, 3);
    figure("get_project_state_at, middle of the history", ours, reference, "under 300 ms");
    const double ours_p95 = p95_ms([](int64_t t) { state_reply(true, t); }, 40, a.first, a.last);
    const double reference_p95 = p95_ms([](int64_t t) { state_reply(false, t); }, 6, a.first, a.last);
    figure("get_project_state_at p95 over random instants", ours_p95, reference_p95, "under 300 ms");
  }
  {
    const double ours = median_ms([] { search_reply(archive().cache.get(), "IMG_0", 100); }, 9);
    const double reference = median_ms([] { search_reply(nullptr, "IMG_0", 100); }, 3);
    figure("search_history \"IMG_0\", limit 100", ours, reference, "under 100 ms");
    const double ours_png = median_ms([] { search_reply(archive().cache.get(), "png", 500); }, 9);
    const double reference_png = median_ms([] { search_reply(nullptr, "png", 500); }, 3);
    figure("search_history \"png\", limit 500", ours_png, reference_png, "under 100 ms");
  }
  {
    const double ours = median_ms([] { relationships_reply(archive().cache.get()); }, 3);
    double reference = -1;
    {
      Deadline stop(connection, 20'000);
      const double t0 = now_ms();
      auto lock = lock_database(*a.db);
      auto r = project_relationships(lock, nullptr, a.project);
      reference = now_ms() - t0;
      if (!r) std::printf("note: the reference relationships statements were stopped after %.0f ms\n", reference);
    }
    figure("get_project_relationships", ours, reference, "under 1000 ms");
  }
  {
    // Cold loads of the mirror: what the first read of a project after start-up pays.
    a.cache.reset();
    a.cache = HistoryCache::attach(a.db);
    const double instants = median_ms([&] { (void)a.cache->instants(lock_database(*a.db), a.project); }, 1);
    const double detailed = median_ms([&] { (void)a.cache->detailed(lock_database(*a.db), a.project); }, 1);
    std::printf("note: first read after start-up loads the mirror: instants %.0f ms, then the rest %.0f ms\n", instants,
                detailed);
    // The same first load as the commands run it, apart from the lock: the longest another
    // thread's statement waits meanwhile (the reference: the load under the lock).
    auto longest_wait_during = [&](const std::function<void()>& load) {
      a.cache.reset();
      a.cache = HistoryCache::attach(a.db);
      std::atomic<bool> done{false};
      double longest = 0;
      std::thread other([&] {
        while (!done.load()) {
          const double t0 = now_ms();
          {
            auto lock = lock_database(*a.db);
            auto s = lock.prepare("SELECT COUNT(*) FROM projects");
            must(s);
            (void)s->step();
          }
          longest = std::max(longest, now_ms() - t0);
          std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
      });
      const double t0 = now_ms();
      load();
      const double took = now_ms() - t0;
      done = true;
      other.join();
      return std::pair{longest, took};
    };
    const auto [apart, apart_took] = longest_wait_during([&] { must(a.cache->warm(a.project)); });
    const auto [under, under_took] =
        longest_wait_during([&] { (void)a.cache->detailed(lock_database(*a.db), a.project); });
    std::printf("note: first load apart from the lock took %.0f ms, under the lock %.0f ms\n", apart_took, under_took);
    figure("longest wait of another statement during the first load of the mirror", apart, under, "under 50 ms");
  }
  first_load_figures();
  {
    size_t ours_bytes = 0, dom_bytes = 0;
    const long ours = peak_growth_in_child([] { return evolution_reply().size(); }, &ours_bytes);
    const long dom = peak_growth_in_child(
        [] {
          // The same reply built as a JSON tree first and then written out.
          auto text = evolution_reply();
          Json tree = Json::parse(text);
          text.clear();
          text.shrink_to_fit();
          return dump_json(tree).size();
        },
        &dom_bytes);
    std::printf("note: get_project_evolution reply %.1f MB\n", static_cast<double>(ours_bytes) / 1e6);
    figure("get_project_evolution peak memory per reply byte", static_cast<double>(ours) / static_cast<double>(ours_bytes),
           static_cast<double>(dom) / static_cast<double>(dom_bytes), "no second copy of the reply: below 2", "x");
  }
}

}  // namespace
}  // namespace kelvoran

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  // The mirror is loaded once, as by the first read after start-up (reported separately).
  auto& a = kelvoran::archive();
  (void)a.cache->detailed(kelvoran::lock_database(*a.db), a.project);
  benchmark::RunSpecifiedBenchmarks();
  // KELVORAN_BENCH_NO_FIGURES=1 runs the chosen benchmarks alone (for a profiler).
  // KELVORAN_BENCH_FIRST_LOAD_ONLY=1 prints the first load's figures alone.
  if (std::getenv("KELVORAN_BENCH_FIRST_LOAD_ONLY") != nullptr) {
    kelvoran::first_load_figures();
  } else if (std::getenv("KELVORAN_BENCH_NO_FIGURES") == nullptr) {
    kelvoran::print_figures();
  }
  benchmark::Shutdown();
  return 0;
}
