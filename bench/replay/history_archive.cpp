/*
 * Generates a synthetic archive database by simulating years of file activity, and caches the
 * result by shape. The build opens and migrates a database, then runs the simulation inside one
 * transaction. Each simulated step moves a clock forward, picks a project and an action, changes
 * the in-memory files and writes one event, with a snapshot when content is written. File, object
 * and project rows are written last, because their paths, status and reference counts are final
 * only then. All random choices come from one generator seeded by the shape. A build happens in a
 * side folder that is renamed once complete.
 */
#include "history_archive.hpp"

#include <sqlite3.h>
#include <sys/stat.h>

#include <array>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <random>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <fmt/format.h>

#include "core/archive_paths.hpp"
#include "database/migrations.hpp"
#include "database/statement.hpp"

namespace kelvoran::bench {
namespace {

constexpr int64_t kFirstInstant = 1'640'995'200'000;  // 2022-01-01T00:00:00Z
// Content numbers 1 to 2000 are drawn again and again to create duplicates, while fresh numbers
// start above them.
constexpr int kSharedContents = 2000;

// The order is also the index into remaining_, which run() fills by position. A new action must be
// added there and counted in kActionCount.
enum class Action { NewFile, Modify, RestoreInPlace, ReviveOld, ReviveNewest, Rename, Delete, CopyRestore };
constexpr size_t kActionCount = 8;

// content is a number in place of real bytes: equal numbers give the same hash text and the same
// size.
struct Version {
  std::string snapshot_id;
  uint64_t content = 0;
};

// versions runs from oldest to newest, so its back is the current content. A deleted file keeps
// its versions and its last path, which is what lets it be revived.
struct SimFile {
  std::string id;
  std::string current_path;
  std::string original_path;
  std::string extension;
  int64_t created_at = 0;
  int64_t last_seen_at = 0;
  bool live = true;
  std::vector<Version> versions;
  size_t slot = 0;  // position in the project's live or deleted list
};

struct SimProject {
  std::string id;
  std::string name;
  std::vector<size_t> live;     // indexes into files
  std::vector<size_t> deleted;  // indexes into files
  // Holds the current_path of each file in live and no others. Paths of deleted files are absent,
  // so they can be taken again.
  std::unordered_set<std::string> live_paths;
  std::vector<size_t> recent;  // files touched lately, for a realistic "hot set"
  int64_t path_counter = 0;
};

// The SplitMix64 mix, which maps 64-bit values one to one; the unsigned arithmetic is meant to
// wrap.
uint64_t splitmix(uint64_t x) {
  x += 0x9E3779B97F4A7C15ull;
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
  return x ^ (x >> 31);
}

// Four words of 16 hex digits make the 64 characters of a content hash. Content 5 mixes the inputs
// 20 to 23 and content 6 the inputs 24 to 27, so different contents share no input and get
// different texts.
std::string content_hash_text(uint64_t content) {
  std::string out;
  out.reserve(64);
  for (uint64_t k = 0; k < 4; ++k) out += fmt::format("{:016x}", splitmix(content * 4 + k));
  return out;
}

// Repeated entries act as weights: jpg fills 3 of the 12 places, so a quarter of the draws give
// it.
const std::array<const char*, 12> kExtensions = {"png", "jpg", "jpg", "jpg", "psd", "tif",
                                                 "webp", "svg", "png", "gif", "md",  "json"};
const std::array<const char*, 10> kStems = {"IMG_", "render-", "sketch ", "logo-v", "scan_",
                                            "frame", "texture_", "mockup-", "DSC", "layer "};

// Of the extensions above only psd has no type here; the null return becomes a NULL mime_type
// column.
const char* mime_for(const std::string& ext) {
  if (ext == "png") return "image/png";
  if (ext == "jpg") return "image/jpeg";
  if (ext == "webp") return "image/webp";
  if (ext == "gif") return "image/gif";
  if (ext == "svg") return "image/svg+xml";
  if (ext == "tif") return "image/tiff";
  if (ext == "md") return "text/markdown";
  if (ext == "json") return "application/json";
  return nullptr;
}

// Expects a migrated database with foreign keys off, since events and snapshots are inserted
// before the files, objects and projects they refer to. run() is meant to be called once, and
// counts() read after it.
class Simulation {
 public:
  Simulation(sqlite3* db, const HistoryArchiveShape& shape) : db_(db), shape_(shape), rng_(shape.seed) {}

  Status run() {
    KV_TRY(prepare());
    projects_[0].id = random_id("prj");
    projects_[0].name = "main";
    projects_[1].id = random_id("prj");
    projects_[1].name = "other";
    for (int i = 0; i < 400; ++i) folders_.push_back(folder_name(i));

    // Steps still to do per action, in enum order. The first four actions write a snapshot each,
    // so their counts come from the snapshot total or the file count; the others come from events.
    // The Modify figure here is replaced just below.
    remaining_ = {shape_.files,
                  shape_.snapshots * 57 / 100,
                  shape_.snapshots * 7 / 100,
                  shape_.snapshots * 3 / 100,
                  shape_.events * 15 / 100,
                  0,
                  shape_.events * 20 / 100,
                  shape_.events * 5 / 100};
    // Modify takes whatever snapshots the other three leave. With 1,000 files, 5,000 snapshots and
    // 10,000 events that is 5,000 - 1,000 - 350 - 150 = 3,500.
    remaining_[static_cast<size_t>(Action::Modify)] =
        shape_.snapshots - shape_.files - remaining_[2] - remaining_[3];
    int64_t planned = 0;
    for (auto r : remaining_) planned += r;
    // Rename fills up the event total. In the same example the other actions plan 9,000 steps,
    // which leaves 1,000 renames. If the plan already exceeds the wanted events, the count stays
    // at zero.
    remaining_[static_cast<size_t>(Action::Rename)] = std::max<int64_t>(0, shape_.events - planned);

    int64_t total = 0;
    for (auto r : remaining_) total += r;
    // Each step writes exactly one event, whichever action ends up running, so total is also the
    // number of event rows.
    for (int64_t step = 0; step < total; ++step) {
      // The clock moves before the action, so all rows written in one step carry the same now_.
      now_ += next_gap();
      KV_TRY(act(choose_project()));
    }
    KV_TRY(write_files());
    KV_TRY(write_objects());
    KV_TRY(write_projects());
    return {};
  }

  // Counts rows actually inserted. Files and snapshots can differ a little from the shape, because
  // an action that does not fit is replaced by another.
  HistoryArchiveCounts counts() const { return counts_; }

 private:
  // Both statements are prepared once and reused for the whole run. The parameter numbers must
  // match the bind calls in write_event and write_snapshot.
  Status prepare() {
    KV_ASSIGN(ev, Statement::prepare(db_,
                                     "INSERT INTO events (id, project_id, file_id, event_type, timestamp, previous_path, "
                                     "new_path, previous_snapshot_id, snapshot_id, source_snapshot_id, evidence) "
                                     "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11)"));
    KV_ASSIGN(sn, Statement::prepare(db_,
                                     "INSERT INTO snapshots (id, file_id, content_hash, size, mime_type, extension, "
                                     "stored, captured_at, created_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)"));
    insert_event_ = std::move(ev);
    insert_snapshot_ = std::move(sn);
    return {};
  }

  // Two draws give 32 hex digits. Taking them from rng_ ties the ids to the seed as well.
  std::string random_id(const char* prefix) {
    return fmt::format("{}_{:016x}{:016x}", prefix, rng_(), rng_());
  }

  // Depends on i alone and draws nothing random: i = 4 gives textures/2024-05/work.
  std::string folder_name(int i) {
    static const std::array<const char*, 8> tops = {"shoots", "design", "clients", "archive",
                                                    "textures", "exports", "scans", "drafts"};
    return fmt::format("{}/{}-{:02}/{}", tops[static_cast<size_t>(i) % tops.size()], 2020 + i % 6, 1 + i % 12,
                       i % 3 == 0 ? "final" : (i % 3 == 1 ? "work" : "Raw Files"));
  }

  double uniform() { return std::uniform_real_distribution<double>(0.0, 1.0)(rng_); }
  // The range includes both ends. n must be at least 1, because n - 1 wraps around at zero;
  // callers check for empty lists first.
  size_t pick(size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(rng_); }

  // Gaps are never negative, so event times never go backwards, but a zero gap gives neighbouring
  // events the same timestamp. The two long branches average 30 seconds and 5 minutes, which makes
  // the overall mean about 75 seconds: a million steps span some 870 days.
  int64_t next_gap() {
    const double u = uniform();
    if (u < 0.05) return 0;                                  // the same millisecond
    if (u < 0.30) return static_cast<int64_t>(pick(60));     // a burst
    if (u < 0.80) return static_cast<int64_t>(std::exponential_distribution<double>(1.0 / 30'000.0)(rng_));
    return static_cast<int64_t>(std::exponential_distribution<double>(1.0 / 300'000.0)(rng_));
  }

  SimProject& choose_project() { return uniform() < shape_.other_project_share ? projects_[1] : projects_[0]; }

  // Draws in proportion to what is left, like taking cards from a deck, so the planned mix is used
  // up by the end. With counts 2, 5, ... and x = 4, NewFile is passed, x becomes 2, and 2 < 5
  // selects Modify. The sum must be above zero, which holds because act() takes off one per step.
  Action draw_action() {
    int64_t total = 0;
    for (auto r : remaining_) total += r;
    int64_t x = static_cast<int64_t>(pick(static_cast<size_t>(total)));
    for (size_t i = 0; i < kActionCount; ++i) {
      if (x < remaining_[i]) return static_cast<Action>(i);
      x -= remaining_[i];
    }
    return Action::Modify;
  }

  // Checks only that there is a file to act on. A taken path or a missing earlier version shows up
  // later, when the action returns false.
  bool feasible(const SimProject& p, Action a) const {
    switch (a) {
      case Action::NewFile: return true;
      case Action::Modify:
      case Action::Rename:
      case Action::Delete:
      case Action::RestoreInPlace: return !p.live.empty();
      case Action::ReviveOld:
      case Action::ReviveNewest: return !p.deleted.empty();
      case Action::CopyRestore: return !p.live.empty() || !p.deleted.empty();
    }
    return false;
  }

  Status act(SimProject& p) {
    Action a = draw_action();
    // Early on most actions have nothing to work with, so the draw is repeated. After 16 failed
    // redraws NewFile steps in, which is possible in any state.
    for (int tries = 0; tries < 16 && !feasible(p, a); ++tries) a = draw_action();
    if (!feasible(p, a)) a = Action::NewFile;
    bool done = false;
    switch (a) {
      case Action::NewFile: KV_TRY(new_file(p)); done = true; break;
      case Action::Modify: { KV_ASSIGN(ok, modify(p, hot_live_file(p))); done = ok; break; }
      case Action::RestoreInPlace: { KV_ASSIGN(ok, restore_in_place(p, hot_live_file(p))); done = ok; break; }
      case Action::ReviveOld: { KV_ASSIGN(ok, revive(p, false)); done = ok; break; }
      case Action::ReviveNewest: { KV_ASSIGN(ok, revive(p, true)); done = ok; break; }
      case Action::Rename: { KV_ASSIGN(ok, rename(p, hot_live_file(p))); done = ok; break; }
      case Action::Delete: KV_TRY(remove(p, hot_live_file(p))); done = true; break;
      case Action::CopyRestore: KV_TRY(copy_restore(p)); done = true; break;
    }
    if (!done) {
      // The chosen action did not fit this file (one version only, a taken path): modify instead,
      // or create when nothing is alive.
      if (!p.live.empty()) {
        // Any live file can be modified, so this fallback writes the event that the failed action
        // did not.
        KV_ASSIGN(ok, modify(p, hot_live_file(p)));
        if (ok) a = Action::Modify;
      } else {
        KV_TRY(new_file(p));
        a = Action::NewFile;
      }
    }
    // The step is charged to the action that really ran, not to the one first drawn.
    auto& r = remaining_[static_cast<size_t>(a)];
    if (r > 0) --r;
    else {
      // Take the step from the largest remaining count so the total stays as planned.
      size_t largest = 0;
      for (size_t i = 1; i < kActionCount; ++i)
        if (remaining_[i] > remaining_[largest]) largest = i;
      if (remaining_[largest] > 0) --remaining_[largest];
    }
    return {};
  }

  // Needs at least one live file. About half the draws try the recent list, which makes a small
  // group of files busy. Entries stay there after a deletion, hence the check of live before
  // falling back to an even pick.
  size_t hot_live_file(SimProject& p) {
    if (!p.recent.empty() && uniform() < 0.5) {
      const size_t f = p.recent[pick(p.recent.size())];
      if (files_[f].live) return f;
    }
    return p.live[pick(p.live.size())];
  }

  // Once 2,000 entries are in, a new one replaces a random old one, so former favourites fade out
  // gradually. A file touched often can hold several entries, which raises its chance further.
  void touch(SimProject& p, size_t f) {
    if (p.recent.size() < 2000) p.recent.push_back(f);
    else p.recent[pick(p.recent.size())] = f;
  }

  // Removes in constant time by moving the last entry into the gap. With deleted = [7, 4, 9] and f
  // = 7 in slot 0, the list becomes [9, 4] and file 9 gets slot 0. The old slot must be used
  // before it is overwritten with the position in live. The caller makes sure no live file holds
  // the path.
  void set_live(SimProject& p, size_t f) {
    auto& file = files_[f];
    // out of the deleted list
    const size_t last = p.deleted.back();
    p.deleted[file.slot] = last;
    files_[last].slot = file.slot;
    p.deleted.pop_back();
    file.live = true;
    file.slot = p.live.size();
    p.live.push_back(f);
    p.live_paths.insert(file.current_path);
  }

  // The reverse move of set_live. Erasing the path lets another file take it while this one is
  // deleted.
  void set_deleted(SimProject& p, size_t f) {
    auto& file = files_[f];
    const size_t last = p.live.back();
    p.live[file.slot] = last;
    files_[last].slot = file.slot;
    p.live.pop_back();
    file.live = false;
    file.slot = p.deleted.size();
    p.deleted.push_back(f);
    p.live_paths.erase(file.current_path);
  }

  // The counter goes up on every attempt, so a retry does not repeat a number. The path is only
  // returned, not reserved: the caller adds it to live_paths.
  std::string fresh_path(SimProject& p, const std::string& ext) {
    for (;;) {
      const auto& folder = folders_[pick(folders_.size())];
      const char* stem = kStems[pick(kStems.size())];
      std::string path = fmt::format("{}/{}{:05}.{}", folder, stem, ++p.path_counter, ext);
      if (!p.live_paths.contains(path)) return path;
    }
  }

  uint64_t shared_content() {
    // Zipf-like: content k is chosen with weight 1/(k+1).
    static thread_local std::vector<double> cumulative;
    if (cumulative.empty()) {
      double sum = 0;
      for (int k = 0; k < kSharedContents; ++k) cumulative.push_back(sum += 1.0 / (k + 1));
    }
    // The table holds running sums 1, 1.5, 1.83 and so on. x = 1.2 lands on index 1, which is
    // content 2. The sums end near 8.18, so content 1 alone gets about 12% of the draws.
    const double x = uniform() * cumulative.back();
    const auto it = std::lower_bound(cumulative.begin(), cumulative.end(), x);
    return static_cast<uint64_t>(it - cumulative.begin()) + 1;  // contents 1..2000 are the shared ones
  }

  // The counter starts at 2000, so the first fresh content is 2001 and cannot coincide with a
  // shared one.
  uint64_t fresh_content() { return ++content_counter_; }

  // The size is drawn once per content and remembered, so all snapshots with the same hash agree
  // on it. Content 1 is the empty file; the others fall between e^9 and e^13, roughly 8 KB to 442
  // KB, with small sizes more common.
  int64_t size_of(uint64_t content) {
    auto it = sizes_.find(content);
    if (it != sizes_.end()) return it->second;
    const int64_t size = content == 1 ? 0 : static_cast<int64_t>(std::exp(9.0 + 4.0 * uniform()));
    sizes_.emplace(content, size);
    return size;
  }

  // Inserts the row, counts the reference to its object and appends the version. Since that
  // changes the newest version, callers that need the previous snapshot must read it before
  // calling.
  Result<std::string> write_snapshot(size_t f, uint64_t content) {
    auto& file = files_[f];
    std::string id = random_id("snp");
    const int64_t size = size_of(content);
    const bool stored = size < 40'000'000;
    auto& s = insert_snapshot_;
    KV_TRY(s.reset());
    KV_TRY(s.bind_text(1, id));
    KV_TRY(s.bind_text(2, file.id));
    KV_TRY(s.bind_text(3, content_hash_text(content)));
    KV_TRY(s.bind_int(4, size));
    const char* mime = mime_for(file.extension);
    if (mime) KV_TRY(s.bind_text(5, mime));
    else KV_TRY(s.bind_null(5));
    KV_TRY(s.bind_text(6, file.extension));
    KV_TRY(s.bind_int(7, stored ? 1 : 0));
    // The capture lies 0 to 899 ms before the row's creation, so the two times usually differ.
    KV_TRY(s.bind_int(8, now_ - static_cast<int64_t>(pick(900))));
    KV_TRY(s.bind_int(9, now_));
    KV_TRY(s.execute());
    auto& object = objects_[content];
    // The first reference creates the entry and sets its size and creation time. Later ones only
    // raise the count, so created_at stays at the first appearance.
    if (object.references++ == 0) {
      object.size = size;
      object.stored = stored;
      object.created_at = now_;
    }
    file.versions.push_back({id, content});
    ++counts_.snapshots;
    return id;
  }

  // Empty optionals are stored as NULL. Call sites fill the fields by position, so changing their
  // order would silently mix up snapshots and paths.
  struct EventRow {
    const char* type;
    std::optional<std::string> previous_path, new_path, previous_snapshot, snapshot, source_snapshot;
    const char* evidence;
  };

  Status write_event(const SimProject& p, size_t f, const EventRow& row) {
    auto& s = insert_event_;
    KV_TRY(s.reset());
    KV_TRY(s.bind_text(1, random_id("evt")));
    KV_TRY(s.bind_text(2, p.id));
    KV_TRY(s.bind_text(3, files_[f].id));
    KV_TRY(s.bind_text(4, row.type));
    KV_TRY(s.bind_int(5, now_));
    KV_TRY(s.bind_optional_text(6, row.previous_path));
    KV_TRY(s.bind_optional_text(7, row.new_path));
    KV_TRY(s.bind_optional_text(8, row.previous_snapshot));
    KV_TRY(s.bind_optional_text(9, row.snapshot));
    KV_TRY(s.bind_optional_text(10, row.source_snapshot));
    KV_TRY(s.bind_text(11, row.evidence));
    KV_TRY(s.execute());
    ++counts_.events;
    return {};
  }

  const char* version_evidence() { return uniform() < 0.85 ? "WATCHER" : "SCAN"; }

  // Returns a copy, so the id stays usable after write_snapshot has grown the vector.
  std::optional<std::string> newest_snapshot(size_t f) const {
    const auto& v = files_[f].versions;
    if (v.empty()) return std::nullopt;
    return v.back().snapshot_id;
  }

  // An earlier content of the file that differs from its newest, if any.
  std::optional<size_t> earlier_version(size_t f) {
    const auto& v = files_[f].versions;
    if (v.size() < 2) return std::nullopt;
    for (int tries = 0; tries < 8; ++tries) {
      // The range leaves out the last entry. Contents can recur: with contents A, B, A only index
      // 1 qualifies. After eight misses the search gives up, even if a differing version exists.
      const size_t k = pick(v.size() - 1);
      if (v[k].content != v.back().content) return k;
    }
    return std::nullopt;
  }

  Status new_file(SimProject& p) {
    SimFile file;
    file.id = random_id("fil");
    file.extension = kExtensions[pick(kExtensions.size())];
    std::string path;
    if (!p.deleted.empty() && uniform() < 0.1) {
      // A new identity takes over the path of a deleted one.
      const auto& old = files_[p.deleted[pick(p.deleted.size())]];
      // Several deleted files can share one path, and one of their successors may already be using
      // it. The extension is taken over together with the path so that both agree.
      if (!p.live_paths.contains(old.current_path)) {
        path = old.current_path;
        file.extension = old.extension;
      }
    }
    if (path.empty()) path = fresh_path(p, file.extension);
    file.current_path = file.original_path = path;
    file.created_at = file.last_seen_at = now_;
    file.slot = p.live.size();
    // The index is read before the push and serves from then on as the file's handle. Indexes stay
    // valid as files_ grows, unlike references.
    const size_t f = files_.size();
    files_.push_back(std::move(file));
    // Runs parallel to files_, so every push there needs one here; write_files() uses it to find
    // the owning project.
    file_project_.push_back(&p == &projects_[0] ? 0 : 1);
    p.live.push_back(f);
    p.live_paths.insert(path);
    ++counts_.files;
    const uint64_t content = uniform() < 0.08 ? shared_content() : fresh_content();
    KV_ASSIGN(snapshot, write_snapshot(f, content));
    touch(p, f);
    return write_event(p, f, {"CREATE", std::nullopt, path, std::nullopt, snapshot, std::nullopt, version_evidence()});
  }

  // About 6% of changes return to an earlier content, 4% take a shared one and the rest are new.
  // It works for any file with a version, which is why act() can fall back on it.
  Result<bool> modify(SimProject& p, size_t f) {
    const auto previous = newest_snapshot(f);
    const uint64_t newest = files_[f].versions.back().content;
    uint64_t content;
    const double u = uniform();
    if (u < 0.06) {
      const auto k = earlier_version(f);
      content = k ? files_[f].versions[*k].content : fresh_content();
    } else if (u < 0.10) {
      content = shared_content();
    } else {
      content = fresh_content();
    }
    // A shared draw can hit the content the file already has, and a MODIFY event has to show a
    // change.
    if (content == newest) content = fresh_content();
    KV_ASSIGN(snapshot, write_snapshot(f, content));
    files_[f].last_seen_at = now_;
    touch(p, f);
    KV_TRY(write_event(p, f, {"MODIFY", std::nullopt, files_[f].current_path, previous, snapshot, std::nullopt,
                              version_evidence()}));
    return true;
  }

  // Restoring adds a new snapshot with the old content instead of pointing back at the old row, so
  // versions only ever grow. It returns false, with nothing written, when no differing version
  // turns up.
  Result<bool> restore_in_place(SimProject& p, size_t f) {
    const auto k = earlier_version(f);
    if (!k) return false;
    const auto previous = newest_snapshot(f);
    // A copy, because write_snapshot appends to versions and may move the strings.
    const auto source = files_[f].versions[*k].snapshot_id;
    KV_ASSIGN(snapshot, write_snapshot(f, files_[f].versions[*k].content));
    files_[f].last_seen_at = now_;
    KV_TRY(write_event(p, f, {"RESTORE", std::nullopt, files_[f].current_path, previous, snapshot, source, "RESTORE"}));
    return true;
  }

  Result<bool> revive(SimProject& p, bool newest_content) {
    for (int tries = 0; tries < 8; ++tries) {
      const size_t f = p.deleted[pick(p.deleted.size())];
      // Another file may have taken the path since the deletion. Two live files on one path would
      // break live_paths, so a different candidate is tried.
      if (p.live_paths.contains(files_[f].current_path)) continue;
      if (newest_content) {
        // The content is what it was before the deletion, so no snapshot is written and the event
        // names the existing newest one.
        set_live(p, f);
        files_[f].last_seen_at = now_;
        KV_TRY(write_event(p, f, {"CREATE", std::nullopt, files_[f].current_path, std::nullopt, newest_snapshot(f),
                                  std::nullopt, version_evidence()}));
        return true;
      }
      const auto k = earlier_version(f);
      if (!k) continue;
      const auto previous = newest_snapshot(f);
      // Reached only after both checks have passed, so a rejected candidate has changed nothing.
      set_live(p, f);
      files_[f].last_seen_at = now_;
      KV_ASSIGN(snapshot, write_snapshot(f, files_[f].versions[*k].content));
      KV_TRY(write_event(p, f, {"CREATE", std::nullopt, files_[f].current_path, previous, snapshot, std::nullopt,
                                version_evidence()}));
      return true;
    }
    return false;
  }

  // A rename changes the path only, so its event carries the same snapshot as before and after.
  // original_path is left alone, which allows the move back to the start.
  Result<bool> rename(SimProject& p, size_t f) {
    auto& file = files_[f];
    std::string target;
    const double u = uniform();
    if (u < 0.1 && file.original_path != file.current_path && !p.live_paths.contains(file.original_path)) {
      target = file.original_path;  // moved back where it began
    } else if (u < 0.55) {
      const auto slash = file.current_path.rfind('/');
      const char* stem = kStems[pick(kStems.size())];
      target = fmt::format("{}/{}{:05}.{}", file.current_path.substr(0, slash), stem, ++p.path_counter,
                           file.extension);
    } else {
      const auto slash = file.current_path.rfind('/');
      // The substring begins at the slash, so the name goes along unchanged:
      // design/2021-02/work/logo-v00007.svg might become scans/2020-07/final/logo-v00007.svg.
      target = folders_[pick(folders_.size())] + file.current_path.substr(slash);
    }
    // Checked before any state changes, so act() can turn to another action after false.
    if (target == file.current_path || p.live_paths.contains(target)) return false;
    const std::string from = file.current_path;
    p.live_paths.erase(from);
    p.live_paths.insert(target);
    file.current_path = target;
    file.last_seen_at = now_;
    const double e = uniform();
    const char* evidence = e < 0.70 ? "WATCHER" : (e < 0.85 ? "SCAN" : "CONTENT_MATCH");
    const auto snapshot = newest_snapshot(f);
    touch(p, f);
    KV_TRY(write_event(p, f, {"RENAME", from, target, snapshot, snapshot, std::nullopt, evidence}));
    return true;
  }

  // The deleted file's last snapshot is recorded as the previous one, and the snapshot field stays
  // empty because nothing is there any more.
  Status remove(SimProject& p, size_t f) {
    const std::string path = files_[f].current_path;
    set_deleted(p, f);
    files_[f].last_seen_at = now_;
    return write_event(p, f, {"DELETE", path, std::nullopt, newest_snapshot(f), std::nullopt, std::nullopt,
                              uniform() < 0.8 ? "WATCHER" : "SCAN"});
  }

  // Records only an event. The copy gets no file row, no snapshot and no entry in live_paths, and
  // the source file keeps its state. act() calls this only when at least one of the two lists has
  // a file.
  Status copy_restore(SimProject& p) {
    const bool from_deleted = !p.deleted.empty() && (p.live.empty() || uniform() < 0.5);
    const size_t f = from_deleted ? p.deleted[pick(p.deleted.size())] : p.live[pick(p.live.size())];
    const auto& file = files_[f];
    const auto& source = file.versions[pick(file.versions.size())].snapshot_id;
    const auto dot = file.current_path.rfind('.');
    // The mark goes before the extension: IMG_00012.png becomes IMG_00012 (restored 57).png. The
    // counter keeps repeated copies apart.
    const std::string copy =
        fmt::format("{} (restored {}){}", file.current_path.substr(0, dot), ++p.path_counter, file.current_path.substr(dot));
    return write_event(p, f, {"RESTORE", std::nullopt, copy, newest_snapshot(f), std::nullopt, source, "RESTORE"});
  }

  Status write_files() {
    KV_ASSIGN(s, Statement::prepare(db_,
                                    "INSERT INTO files (id, project_id, current_path, original_path, extension, "
                                    "created_at, last_seen_at, status) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)"));
    // Each file gets one row with its final path and status, however many renames and deletions it
    // went through.
    for (size_t f = 0; f < files_.size(); ++f) {
      const auto& file = files_[f];
      KV_TRY(s.reset());
      KV_TRY(s.bind_text(1, file.id));
      KV_TRY(s.bind_text(2, projects_[file_project_[f]].id));
      KV_TRY(s.bind_text(3, file.current_path));
      KV_TRY(s.bind_text(4, file.original_path));
      KV_TRY(s.bind_text(5, file.extension));
      KV_TRY(s.bind_int(6, file.created_at));
      KV_TRY(s.bind_int(7, file.last_seen_at));
      KV_TRY(s.bind_text(8, file.live ? "ACTIVE" : "DELETED"));
      KV_TRY(s.execute());
    }
    return {};
  }

  // One row per distinct content, with ref_count equal to the number of snapshots that use it.
  Status write_objects() {
    KV_ASSIGN(s, Statement::prepare(db_,
                                    "INSERT INTO objects (content_hash, size, ref_count, stored, created_at) "
                                    "VALUES (?1, ?2, ?3, ?4, ?5)"));
    for (const auto& [content, object] : objects_) {
      KV_TRY(s.reset());
      KV_TRY(s.bind_text(1, content_hash_text(content)));
      KV_TRY(s.bind_int(2, object.size));
      KV_TRY(s.bind_int(3, object.references));
      KV_TRY(s.bind_int(4, object.stored ? 1 : 0));
      KV_TRY(s.bind_int(5, object.created_at));
      KV_TRY(s.execute());
    }
    return {};
  }

  Status write_projects() {
    KV_ASSIGN(s, Statement::prepare(db_,
                                    "INSERT INTO projects (id, name, root_path, created_at, updated_at, last_scan_at) "
                                    "VALUES (?1, ?2, ?3, ?4, ?5, NULL)"));
    for (const auto& p : projects_) {
      KV_TRY(s.reset());
      KV_TRY(s.bind_text(1, p.id));
      KV_TRY(s.bind_text(2, p.name));
      KV_TRY(s.bind_text(3, "/home/artist/" + p.name));
      KV_TRY(s.bind_int(4, kFirstInstant));
      // By now the clock stands at the last step, so both projects show the end of the simulation
      // as their update time.
      KV_TRY(s.bind_int(5, now_));
      KV_TRY(s.execute());
    }
    return {};
  }

  struct ObjectInfo {
    int64_t size = 0;
    int64_t references = 0;
    bool stored = true;
    int64_t created_at = 0;
  };

  // Borrowed, not owned: the connection has to outlive this object and its two prepared
  // statements.
  sqlite3* db_;
  HistoryArchiveShape shape_;
  std::mt19937_64 rng_;
  Statement insert_event_;
  Statement insert_snapshot_;
  std::array<SimProject, 2> projects_;
  std::vector<std::string> folders_;
  std::vector<SimFile> files_;
  std::vector<uint8_t> file_project_;
  std::array<int64_t, kActionCount> remaining_{};
  std::unordered_map<uint64_t, ObjectInfo> objects_;
  std::unordered_map<uint64_t, int64_t> sizes_;
  uint64_t content_counter_ = kSharedContents;
  int64_t now_ = kFirstInstant;
  HistoryArchiveCounts counts_;
};

// Closes the handle on every early return, including after a failed open, where SQLite usually
// still supplies a handle to read the error from.
struct Connection {
  sqlite3* db = nullptr;
  ~Connection() {
    if (db) sqlite3_close_v2(db);
  }
};

}  // namespace

Result<HistoryArchiveCounts> build_history_archive(const std::string& data_dir, const HistoryArchiveShape& shape) {
  const auto paths = ArchivePaths::under(data_dir);
  KV_TRY(create_archive_folders(paths));
  Connection c;
  if (sqlite3_open_v2(paths.database.c_str(), &c.db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) != SQLITE_OK)
    return fail(sqlite_error(c.db));
  KV_TRY(apply_migrations(c.db));
  // A bulk build: no journal, a large cache, foreign keys checked by construction.
  KV_TRY(execute_batch(c.db,
                       "PRAGMA journal_mode = OFF; PRAGMA synchronous = OFF; PRAGMA cache_size = -1048576; "
                       "PRAGMA foreign_keys = OFF; BEGIN;"));
  // Declared after the connection, so it is destroyed first and its statements are finalised
  // before the close.
  Simulation sim(c.db, shape);
  KV_TRY(sim.run());
  // The commit has to come first, as SQLite cannot switch to WAL inside a transaction. The mode is
  // stored in the database file, so later connections open it in WAL.
  KV_TRY(execute_batch(c.db, "COMMIT; PRAGMA journal_mode = WAL;"));
  return sim.counts();
}

Result<std::string> cached_history_archive(const std::string& cache_root, const HistoryArchiveShape& shape) {
  // The name describes the shape alone. After a change to the simulation, existing folders would
  // still be found until the v1 part is changed.
  std::string name = fmt::format("history-v1-{}f-{}s-{}e-{}", shape.files, shape.snapshots, shape.events, shape.seed);
  if (shape.other_project_share != HistoryArchiveShape{}.other_project_share) {
    name += fmt::format("-share{}", shape.other_project_share);  // the default's name stays as cached before
  }
  const std::string folder = cache_root + "/" + name;
  struct stat st {};
  // A finished build gets this name only through the rename at the end, so finding the database
  // here means it is complete.
  if (::stat((folder + "/kelvoran.db").c_str(), &st) == 0) return folder;
  const std::string building = folder + ".building";
  std::error_code ec;
  // Clears what an interrupted build left behind, so the new one does not start from a half-filled
  // database.
  std::filesystem::remove_all(building, ec);
  KV_TRY(create_folder_all(cache_root));
  std::fprintf(stderr, "building the history archive %s (once) ...\n", name.c_str());
  KV_ASSIGN(counts, build_history_archive(building, shape));
  std::fprintf(stderr, "built: %lld files, %lld snapshots, %lld events\n", static_cast<long long>(counts.files),
               static_cast<long long>(counts.snapshots), static_cast<long long>(counts.events));
  // Both folders sit in the same cache root, so this is a plain rename that shows the archive
  // whole or not at all.
  if (::rename(building.c_str(), folder.c_str()) != 0) return fail(io_error_at(folder, errno));
  return folder;
}

}  // namespace kelvoran::bench
