#include "replay/history_load.hpp"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "database/statement.hpp"
#include "replay/history_rows.hpp"

namespace kelvoran {
namespace {

using namespace history_rows;

using RowidRange = std::pair<int64_t, int64_t>;

// Instants of [from, to] only, ascending (the project index hands them newest first).
Status load_instant_range(sqlite3* db, const std::string& project_id, int64_t from, int64_t to,
                          std::vector<int64_t>& instants) {
  KV_ASSIGN(s, Statement::prepare(db, "SELECT timestamp FROM events WHERE project_id = ?1 AND timestamp BETWEEN ?2 AND ?3"));
  KV_TRY(s.bind_text(1, project_id));
  KV_TRY(s.bind_int(2, from));
  KV_TRY(s.bind_int(3, to));
  for (;;) {
    KV_ASSIGN(row, s.step());
    if (!row) break;
    instants.push_back(s.column_int(0));
  }
  if (std::is_sorted(instants.rbegin(), instants.rend())) std::reverse(instants.begin(), instants.end());
  else std::sort(instants.begin(), instants.end());
  return {};
}

// The one value `sql` answers for the project (?1) when it is an integer, else nullopt.
Result<std::optional<int64_t>> integer_answer(sqlite3* db, const char* sql, const std::string& project_id) {
  KV_ASSIGN(s, Statement::prepare(db, sql));
  KV_TRY(s.bind_text(1, project_id));
  KV_ASSIGN(row, s.step());
  if (!row || sqlite3_column_type(s.raw(), 0) != SQLITE_INTEGER) return std::nullopt;
  return s.column_int(0);
}

// The project's earliest and latest instants when every instant is an integer; nullopt when
// some are not (a null, text or blob sorts outside the integers, so no range of them holds it)
// or there are none. Each is one seek in the project index.
Result<std::optional<std::pair<int64_t, int64_t>>> integer_span(sqlite3* db, const std::string& project_id) {
  KV_ASSIGN(earliest, integer_answer(db, "SELECT MIN(timestamp) FROM events WHERE project_id = ?1", project_id));
  KV_ASSIGN(latest, integer_answer(db, "SELECT MAX(timestamp) FROM events WHERE project_id = ?1", project_id));
  KV_ASSIGN(nulls, integer_answer(db, "SELECT EXISTS (SELECT 1 FROM events WHERE project_id = ?1 AND timestamp IS NULL)",
                                  project_id));
  if (!earliest || !latest || nulls.value_or(1) != 0) return std::nullopt;
  return std::make_pair(*earliest, *latest);
}

// The lowest and highest rowid of a table; an empty range for an empty table. Two statements:
// each is one seek, where one statement asking both passes over the whole table.
Result<RowidRange> rowid_span(sqlite3* db, const char* table) {
  KV_ASSIGN(lowest, Statement::prepare(db, std::string("SELECT MIN(rowid) FROM ") + table));
  KV_ASSIGN(row, lowest.step());
  if (!row || sqlite3_column_type(lowest.raw(), 0) == SQLITE_NULL) return RowidRange{1, 0};
  KV_ASSIGN(highest, highest_rowid(db, table));
  return RowidRange{lowest.column_int(0), highest};
}

void clear_details(ProjectHistory& project) {
  project.files.clear();
  project.file_index.clear();
  project.renames.clear();
  std::fill(project.copies.begin(), project.copies.end(), ContentCopies{});
  project.outside_known = false;
}

// Indexes the project's files by id.
void index_files(ProjectHistory& project) {
  project.file_index.reserve(project.files.size());
  for (size_t i = 0; i < project.files.size(); ++i) project.file_index.emplace(project.files[i].id, static_cast<uint32_t>(i));
}

// The project's files in the order of its index: by status, then rowid.
Status load_files(sqlite3* db, ProjectHistory& project) {
  KV_ASSIGN(s, Statement::prepare(db, std::string("SELECT ") + kFileColumns +
                                          " FROM files WHERE project_id = ?1 ORDER BY status, rowid"));
  KV_TRY(s.bind_text(1, project.project_id));
  for (;;) {
    KV_ASSIGN(row, s.step());
    if (!row) break;
    MirroredFile file;
    read_file_columns(s.raw(), 0, file);
    project.files.push_back(std::move(file));
  }
  index_files(project);
  return {};
}

Status read_file_range(sqlite3* db, const std::string& project_id, RowidRange rowids, std::vector<MirroredFile>& files) {
  KV_ASSIGN(s, Statement::prepare(db, std::string("SELECT ") + kFileColumns +
                                          " FROM files NOT INDEXED WHERE project_id = ?1 AND rowid BETWEEN ?2 AND ?3"));
  KV_TRY(s.bind_text(1, project_id));
  KV_TRY(s.bind_int(2, rowids.first));
  KV_TRY(s.bind_int(3, rowids.second));
  for (;;) {
    KV_ASSIGN(row, s.step());
    if (!row) return {};
    files.emplace_back();
    read_file_columns(s.raw(), 0, files.back());
  }
}

// The project's files read by the team in ranges of rowids, then put in load_files' order;
// returns how many ranges were read.
Result<size_t> load_files_side_by_side(ReaderTeam& team, ProjectHistory& project, const LoadPartCheck& before_part) {
  KV_ASSIGN(rowids, rowid_span(team.connection(0), "files"));
  const auto ranges = split_range(rowids.first, rowids.second, team.size() * 2);
  std::vector<std::vector<MirroredFile>> parts(ranges.size());
  KV_TRY(team.run(ranges.size(), [&](size_t part, sqlite3* db) -> Status {
    if (before_part) KV_TRY(before_part(part));
    return read_file_range(db, project.project_id, ranges[part], parts[part]);
  }));
  const auto other = [](const MirroredFile& f) { return f.status == StoredStatus::OTHER; };
  size_t total = 0;
  bool any_other = false;
  for (const auto& part : parts) {
    total += part.size();
    any_other = any_other || std::any_of(part.begin(), part.end(), other);
  }
  if (any_other) {
    // A status of neither name sorts by its text, which the mirror does not keep: as one reads them.
    KV_TRY(load_files(team.connection(0), project));
    return ranges.size();
  }
  // 'ACTIVE' sorts before 'DELETED'; each keeps the order of its rowids. Each range's files are
  // moved to their places on the thread that read them, and the range freed there.
  std::vector<size_t> active_before(parts.size()), deleted_before(parts.size());
  size_t active = 0, deleted = 0;
  for (size_t i = 0; i < parts.size(); ++i) {
    active_before[i] = active;
    deleted_before[i] = deleted;
    const auto in_part = static_cast<size_t>(std::count_if(
        parts[i].begin(), parts[i].end(), [](const MirroredFile& f) { return f.status == StoredStatus::ACTIVE; }));
    active += in_part;
    deleted += parts[i].size() - in_part;
  }
  project.files.resize(total);
  KV_TRY(team.run(parts.size(), [&](size_t part, sqlite3*) -> Status {
    size_t next_active = active_before[part], next_deleted = active + deleted_before[part];
    for (auto& file : parts[part]) {
      const size_t at = file.status == StoredStatus::ACTIVE ? next_active++ : next_deleted++;
      project.files[at] = std::move(file);
    }
    parts[part] = {};
    return {};
  }));
  index_files(project);
  return ranges.size();
}

// The earliest version of another project holding each content, met by a pass over the whole
// versions table.
struct OutsideCopy {
  int64_t created_at;
  int64_t rowid;
};
using OutsideCopies = TextMap<OutsideCopy>;

// Keeps a version row (kSnapshotColumns) of another project if it is its content's earliest.
void note_outside_copy(sqlite3_stmt* s, OutsideCopies& outside) {
  const int64_t created_at = sqlite3_column_int64(s, 8);
  const int64_t rowid = sqlite3_column_int64(s, 0);
  const std::string_view hash = column_view(s, 3);
  auto it = outside.find(hash);
  if (it == outside.end()) {
    outside.emplace(std::string(hash), OutsideCopy{created_at, rowid});
  } else if (earlier_version(created_at, rowid, it->second.created_at, it->second.rowid)) {
    it->second = {created_at, rowid};
  }
}

// Counts the copies met of the contents the project holds.
void count_outside_copies(const OutsideCopies& outside, ProjectHistory& project) {
  for (const auto& [hash, copy] : outside) {
    const auto content = project.content_index.find(hash);
    if (content != project.content_index.end()) project.count_outside_copy(content->second, copy.created_at, copy.rowid);
  }
}

Status load_versions(sqlite3* db, ProjectHistory& project) {
  // Files hold about the same number of versions each, so the project's share of the files
  // stands for its share of the versions.
  KV_ASSIGN(all_files, highest_rowid(db, "files"));
  const bool scan = scan_whole_table(static_cast<int64_t>(project.files.size()), all_files);
  const std::string sql = scan ? std::string("SELECT ") + kSnapshotColumns + " FROM snapshots s NOT INDEXED"
                               : std::string("SELECT ") + kSnapshotColumns +
                                     " FROM files f JOIN snapshots s ON s.file_id = f.id WHERE f.project_id = ?1";
  KV_ASSIGN(s, Statement::prepare(db, sql));
  if (!scan) KV_TRY(s.bind_text(1, project.project_id));
  // The pass over the whole table also meets the other projects' versions: the earliest one of
  // each content is kept, and those of contents the project holds stay once the pass is done.
  OutsideCopies outside;
  for (;;) {
    KV_ASSIGN(row, s.step());
    if (!row) break;
    const auto found = project.file_index.find(column_view(s.raw(), 1));
    if (found != project.file_index.end()) {
      project.files[found->second].snapshots.push_back(read_snapshot_columns(s.raw(), project));
    } else if (scan) {
      note_outside_copy(s.raw(), outside);
    }
  }
  count_outside_copies(outside, project);
  project.outside_known = scan;
  return {};
}

Status load_events(sqlite3* db, ProjectHistory& project) {
  KV_ASSIGN(all_events, highest_rowid(db, "events"));
  const bool scan = scan_whole_table(static_cast<int64_t>(project.instants.size()), all_events);
  const std::string sql = std::string("SELECT ") + kEventColumns +
                          (scan ? " FROM events NOT INDEXED WHERE project_id = ?1" : " FROM events WHERE project_id = ?1");
  KV_ASSIGN(s, Statement::prepare(db, sql));
  KV_TRY(s.bind_text(1, project.project_id));
  for (;;) {
    KV_ASSIGN(row, s.step());
    if (!row) return {};
    add_event_row(s.raw(), project);
  }
}

void sort_file(MirroredFile& file) {
  std::sort(file.events.begin(), file.events.end(), event_before);
  std::sort(file.snapshots.begin(), file.snapshots.end(), snapshot_before);
}

void sort_files(ProjectHistory& project) {
  for (auto& file : project.files) sort_file(file);
}

// The figures and copies counted over the mirror's rows, each file's rows in order.
void finish_details(ProjectHistory& project) {
  project.recount_copies();
  project.recount_figures();
  project.detailed = true;
}

// One range of the versions table: the project's versions in it, the contents and labels they
// name interned in the range's own lists in the order the range meets them, and the other
// projects' earliest copies.
struct VersionRange {
  ProjectHistory texts;
  std::vector<std::pair<uint32_t, MirroredSnapshot>> versions;  // (file index, version)
  OutsideCopies outside;
};

Status read_version_range(sqlite3* db, const ProjectHistory& project, RowidRange rowids, VersionRange& range) {
  KV_ASSIGN(s, Statement::prepare(db, std::string("SELECT ") + kSnapshotColumns +
                                          " FROM snapshots s NOT INDEXED WHERE s.rowid BETWEEN ?1 AND ?2"));
  KV_TRY(s.bind_int(1, rowids.first));
  KV_TRY(s.bind_int(2, rowids.second));
  for (;;) {
    KV_ASSIGN(row, s.step());
    if (!row) return {};
    const auto found = project.file_index.find(column_view(s.raw(), 1));
    if (found != project.file_index.end()) {
      range.versions.emplace_back(found->second, read_snapshot_columns(s.raw(), range.texts));
    } else {
      note_outside_copy(s.raw(), range.outside);
    }
  }
}

// A range's versions in the mirror after those of the ranges before it: the range's texts
// interned in the project's lists in the order the range met them, which is the order one pass
// over the table meets them.
void join_version_range(VersionRange& range, ProjectHistory& project) {
  std::vector<uint32_t> contents(range.texts.contents.size());
  for (size_t i = 0; i < contents.size(); ++i) contents[i] = project.take_content(std::move(range.texts.contents[i]));
  std::vector<uint32_t> labels(range.texts.labels.size());
  for (size_t i = 0; i < labels.size(); ++i) labels[i] = project.intern_label(range.texts.labels[i]);
  for (auto& [file, version] : range.versions) {
    version.content = contents[version.content];
    version.mime_type = labels[version.mime_type];
    version.extension = labels[version.extension];
    project.files[file].snapshots.push_back(std::move(version));
  }
}

// Which ranges of versions have been read, so their join can follow the reads range by range.
class RangesRead {
 public:
  explicit RangesRead(size_t ranges) : read_(ranges, false) {}
  void mark(size_t range, bool ok) {
    {
      std::lock_guard guard(mutex_);
      read_[range] = true;
      failed_ = failed_ || !ok;
    }
    changed_.notify_all();
  }
  // Waits until the range is read; false once any range has failed.
  bool wait(size_t range) {
    std::unique_lock guard(mutex_);
    changed_.wait(guard, [&] { return read_[range] || failed_; });
    return !failed_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<bool> read_;
  bool failed_ = false;
};

// One range of the events table: the project's events in it whose files the mirror holds, the
// renames they name (indexes into the range's own list), and every instant of the project in
// the range, ascending.
struct EventRange {
  std::vector<std::pair<uint32_t, MirroredEvent>> events;  // (file index, event)
  std::vector<MirroredRename> renames;
  std::vector<int64_t> instants;
};

Status read_event_range(sqlite3* db, const ProjectHistory& project, RowidRange rowids, EventRange& range) {
  KV_ASSIGN(s, Statement::prepare(db, std::string("SELECT ") + kEventColumns +
                                          " FROM events NOT INDEXED WHERE project_id = ?1 AND rowid BETWEEN ?2 AND ?3"));
  KV_TRY(s.bind_text(1, project.project_id));
  KV_TRY(s.bind_int(2, rowids.first));
  KV_TRY(s.bind_int(3, rowids.second));
  for (;;) {
    KV_ASSIGN(row, s.step());
    if (!row) break;
    range.instants.push_back(sqlite3_column_int64(s.raw(), 4));
    const uint32_t file = event_file(s.raw(), project);
    if (file != kNoEntry) range.events.emplace_back(file, read_event_columns(s.raw(), range.renames));
  }
  std::sort(range.instants.begin(), range.instants.end());
  return {};
}

// The instants of every range, which are each ascending, merged in order.
void join_instants(std::vector<EventRange>& ranges, ProjectHistory& project) {
  size_t instants = 0;
  for (const auto& range : ranges) instants += range.instants.size();
  project.instants.clear();
  project.instants.reserve(instants);
  for (auto& range : ranges) {
    const auto middle = static_cast<std::ptrdiff_t>(project.instants.size());
    project.instants.insert(project.instants.end(), range.instants.begin(), range.instants.end());
    std::inplace_merge(project.instants.begin(), project.instants.begin() + middle, project.instants.end());
  }
}

// The events of files [first, last] taken from every range in order, each rename's index moved
// past the renames of the ranges before its own.
void join_file_events(const std::vector<EventRange>& ranges, const std::vector<uint32_t>& renames_before,
                      uint32_t first, uint32_t last, ProjectHistory& project) {
  std::vector<uint32_t> per_file(last - first + 1);
  for (const auto& range : ranges) {
    for (const auto& row : range.events) {
      if (row.first >= first && row.first <= last) ++per_file[row.first - first];
    }
  }
  for (uint32_t i = first; i <= last; ++i) project.files[i].events.reserve(per_file[i - first]);
  for (size_t r = 0; r < ranges.size(); ++r) {
    for (const auto& [file, row] : ranges[r].events) {
      if (file < first || file > last) continue;
      MirroredEvent event = row;
      if (event.rename != kNoEntry) event.rename += renames_before[r];
      project.files[file].events.push_back(event);
    }
  }
}

// The ranges' events joined to their files as one reader would have met them: the files cut
// into runs, each run taking its own files' events on a thread of the team, beside the renames
// and the instants.
Status join_events(ReaderTeam& team, std::vector<EventRange>& ranges, ProjectHistory& project) {
  std::vector<uint32_t> renames_before(ranges.size());
  auto renames = static_cast<uint32_t>(project.renames.size());
  for (size_t r = 0; r < ranges.size(); ++r) {
    renames_before[r] = renames;
    renames += static_cast<uint32_t>(ranges[r].renames.size());
  }
  const auto runs = split_range(0, static_cast<int64_t>(project.files.size()) - 1, team.size());
  // The renames and the instants first: each is one task as long as a run of files.
  return team.run(runs.size() + 2, [&](size_t task, sqlite3*) -> Status {
    if (task == 0) {
      project.renames.reserve(renames);
      for (auto& range : ranges) std::move(range.renames.begin(), range.renames.end(), std::back_inserter(project.renames));
    } else if (task == 1) {
      join_instants(ranges, project);
    } else {
      const auto& run = runs[task - 2];
      join_file_events(ranges, renames_before, static_cast<uint32_t>(run.first), static_cast<uint32_t>(run.second),
                       project);
    }
    return {};
  });
}

// Each file's events and versions put in order, the files cut into as many runs as the team
// has readers, one run on each reader's thread.
Status sort_files_side_by_side(ReaderTeam& team, ProjectHistory& project) {
  const auto runs = split_range(0, static_cast<int64_t>(project.files.size()) - 1, team.size());
  return team.run(runs.size(), [&](size_t part, sqlite3*) -> Status {
    for (auto i = runs[part].first; i <= runs[part].second; ++i) sort_file(project.files[static_cast<size_t>(i)]);
    return {};
  });
}

// The versions and events tables read in ranges of rowids side by side (numbered for
// `before_part` from `parts_before`), the project's files mirrored already: more ranges than
// readers, so ranges thin in the project's rows leave no reader idle long. The versions' and
// the events' rows fill different lists of each file, so they are joined at the same time; each
// range's leftovers are then freed on the thread that read it.
Status load_tables_side_by_side(ReaderTeam& team, ProjectHistory& project, const LoadPartCheck& before_part,
                                size_t parts_before) {
  sqlite3* first = team.connection(0);
  KV_ASSIGN(version_rowids, rowid_span(first, "snapshots"));
  KV_ASSIGN(event_rowids, rowid_span(first, "events"));
  const auto version_ranges = split_range(version_rowids.first, version_rowids.second, team.size() * 2);
  const auto event_ranges = split_range(event_rowids.first, event_rowids.second, team.size() * 2);
  std::vector<VersionRange> versions(version_ranges.size());
  std::vector<EventRange> events(event_ranges.size());
  // Every reader reads its ranges of versions before its ranges of events, and the versions are
  // joined, in order, as their ranges come in, beside the reads of the events.
  RangesRead versions_read(versions.size());
  auto join_versions = [&] {
    // Each content is interned once; the table's rows bound how many there are.
    if (version_rowids.second >= version_rowids.first)
      project.content_index.reserve(static_cast<size_t>(version_rowids.second - version_rowids.first + 1));
    for (size_t at = 0; at < versions.size(); ++at) {
      if (!versions_read.wait(at)) return;
      join_version_range(versions[at], project);
    }
  };
  std::thread joiner;
  try {
    joiner = std::thread(join_versions);
  } catch (const std::system_error&) {
    // No thread: the versions are joined once every range is read.
  }
  auto is_version = [&](size_t part) { return part < version_ranges.size(); };
  const size_t parts = version_ranges.size() + event_ranges.size();
  Status read = team.run(parts, [&](size_t part, sqlite3* db) -> Status {
    Status done = before_part ? before_part(parts_before + part) : Status{};
    if (is_version(part)) {
      if (done) done = read_version_range(db, project, version_ranges[part], versions[part]);
      versions_read.mark(part, done.has_value());
      return done;
    }
    const size_t at = part - version_ranges.size();
    return done ? read_event_range(db, project, event_ranges[at], events[at]) : done;
  });
  if (read) read = join_events(team, events, project);
  if (joiner.joinable()) joiner.join();
  else if (read) join_versions();
  KV_TRY(read);
  for (const auto& range : versions) count_outside_copies(range.outside, project);
  project.outside_known = true;
  KV_TRY(team.run(parts, [&](size_t part, sqlite3*) -> Status {
    if (is_version(part)) versions[part] = {};
    else events[part - version_ranges.size()] = {};
    return {};
  }));
  return sort_files_side_by_side(team, project);
}

}  // namespace

Status load_instants(sqlite3* db, ProjectHistory& project) {
  KV_ASSIGN(s, Statement::prepare(db, "SELECT timestamp FROM events WHERE project_id = ?1"));
  KV_TRY(s.bind_text(1, project.project_id));
  project.instants.clear();
  for (;;) {
    KV_ASSIGN(row, s.step());
    if (!row) break;
    project.instants.push_back(s.column_int(0));
  }
  std::sort(project.instants.begin(), project.instants.end());
  return {};
}

Status load_instants_side_by_side(ReaderTeam& team, ProjectHistory& project) {
  KV_ASSIGN(span, integer_span(team.connection(0), project.project_id));
  if (!span) return load_instants(team.connection(0), project);
  // More ranges than readers: instants crowded into part of the history leave no reader idle long.
  const auto ranges = split_range(span->first, span->second, team.size() * 2);
  std::vector<std::vector<int64_t>> parts(ranges.size());
  KV_TRY(team.run(ranges.size(), [&](size_t part, sqlite3* db) {
    return load_instant_range(db, project.project_id, ranges[part].first, ranges[part].second, parts[part]);
  }));
  size_t total = 0;
  for (const auto& part : parts) total += part.size();
  project.instants.clear();
  project.instants.reserve(total);
  for (const auto& part : parts) project.instants.insert(project.instants.end(), part.begin(), part.end());
  return {};
}

Status load_details(sqlite3* db, ProjectHistory& project) {
  clear_details(project);
  KV_TRY(load_files(db, project));
  KV_TRY(load_versions(db, project));
  KV_TRY(load_events(db, project));
  sort_files(project);
  finish_details(project);
  return {};
}

Status load_history(ReaderTeam& team, ProjectHistory& project, const LoadPartCheck& before_part) {
  sqlite3* first = team.connection(0);
  if (team.size() < 2) {
    KV_TRY(load_instants(first, project));
    return load_details(first, project);
  }
  clear_details(project);
  // How many files the project holds, from its index alone, decides how the tables are read.
  KV_ASSIGN(count, Statement::prepare(first, "SELECT COUNT(*) FROM files WHERE project_id = ?1"));
  KV_TRY(count.bind_text(1, project.project_id));
  KV_ASSIGN(counted, count.step());
  KV_ASSIGN(all_files, highest_rowid(first, "files"));
  if (counted && scan_whole_table(count.column_int(0), all_files)) {
    KV_ASSIGN(file_ranges, load_files_side_by_side(team, project, before_part));
    KV_TRY(load_tables_side_by_side(team, project, before_part, file_ranges));
  } else {
    // A small share of the archive: its indexes lead to its rows, on one reader.
    KV_TRY(load_files(first, project));
    KV_TRY(load_instants_side_by_side(team, project));
    KV_TRY(load_versions(first, project));
    KV_TRY(load_events(first, project));
    sort_files(project);
  }
  finish_details(project);
  return {};
}

}  // namespace kelvoran
