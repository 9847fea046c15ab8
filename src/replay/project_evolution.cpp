/*
 * Builds a project's timeline, one lane per file, and writes it as JSON. Files are read first to
 * create the lanes, then events and versions are added to them through a map from file id to lane
 * position. Metrics are computed from the finished lanes, which are then sorted and used to set
 * the time range. The writer first measures the text so that it can reserve it once, so the length
 * functions and the writing functions have to list the same members.
 */
#include "replay/project_evolution.hpp"

#include <algorithm>
#include <charconv>
#include <unordered_map>
#include <unordered_set>

#include "core/utf8.hpp"
#include "core/json_text_writer.hpp"

namespace kelvoran {
namespace {

// The width of the range shown for a project with no events in any lane, in the unit of the
// timestamps.
constexpr int64_t kEmptySpan = 3'600'000;

// Returns an offset rather than a pointer, because the string may move as it grows. Appending 4
// bytes to 10 returns 10; the caller keeps the length, as nothing separates the texts.
uint32_t pack(std::string& texts, std::string_view text) {
  const auto offset = static_cast<uint32_t>(texts.size());
  texts.append(text);
  return offset;
}

// Derives the counts, names and times of a lane in one pass. The events must already be in time
// order: deleted_at and aliases depend on what came before, and first_seen and last_change are
// read from the two ends.
void compute_event_metrics(FileLane& lane) {
  auto& m = lane.metrics;
  m.event_count = static_cast<int64_t>(lane.events.size());
  m.aliases.push_back(lane.original_path);
  for (const auto& e : lane.events) {
    switch (e.event_type) {
      case EventType::MODIFY: ++m.modifications; break;
      case EventType::RENAME: {
        ++m.renames;
        const auto path = lane.text(e.path_offset, e.path_length);
        // Only a repeat of the latest name is dropped. Starting from a, renames to b, b and a give
        // the aliases a, b, a.
        if (m.aliases.back() != path) m.aliases.emplace_back(path);
        break;
      }
      case EventType::RESTORE:
        ++m.restores;
        // A restore that has no snapshot leaves the file marked as deleted; one with a snapshot,
        // or a later CREATE, clears the mark.
        if (e.has_snapshot) m.deleted_at.reset();
        break;
      case EventType::DELETE: m.deleted_at = e.timestamp; break;
      case EventType::CREATE: m.deleted_at.reset(); break;
    }
  }
  if (lane.events.empty()) {
    m.first_seen = m.last_change = lane.created_at;
  } else {
    m.first_seen = lane.events.front().timestamp;
    m.last_change = lane.events.back().timestamp;
  }
  m.lifetime_ms = m.last_change > m.first_seen ? m.last_change - m.first_seen : 0;
}

// --- exact length of the JSON text, so the reply is reserved once ---

size_t string_length(std::string_view value) {
  // Text that is not valid UTF-8 is measured in its repaired form, since the repair can change the
  // number of bytes.
  if (!is_valid_utf8(value)) return string_length(utf8_lossy(value));
  size_t n = 2;
  for (const char ch : value) {
    const auto c = static_cast<unsigned char>(ch);
    if (c == '"' || c == '\\' || c == '\b' || c == '\f' || c == '\n' || c == '\r' || c == '\t') n += 2;
    else if (c < 0x20) n += 6;
    else n += 1;
  }
  return n;
}

size_t integer_length(int64_t value) {
  // The longest int64_t takes 20 characters with its sign, so the conversion cannot run out of
  // room.
  char buffer[24];
  return static_cast<size_t>(std::to_chars(buffer, buffer + sizeof buffer, value).ptr - buffer);
}

// The 4 is the length of null, which stands for an absent value.
size_t optional_string_length(const std::optional<std::string>& v) { return v ? string_length(*v) : 4; }
size_t optional_integer_length(const std::optional<int64_t>& v) { return v ? integer_length(*v) : 4; }
// "key":value plus the comma before every member but the first (counted by the caller).
size_t member_overhead(std::string_view key) { return key.size() + 3; }

// Adds up what write_lane writes, member by member. A member added there needs its length here and
// one more in the comma count of its object.
size_t lane_length(const FileLane& lane) {
  const auto& m = lane.metrics;
  size_t n = 2 + 6;  // braces and the commas between seven members
  n += member_overhead("file_id") + string_length(lane.file_id);
  n += member_overhead("current_path") + string_length(lane.current_path);
  n += member_overhead("original_path") + string_length(lane.original_path);
  n += member_overhead("extension") + optional_string_length(lane.extension);
  n += member_overhead("status") + string_length(file_status_text(lane.status));
  n += member_overhead("metrics") + 2 + 12;  // thirteen members
  n += member_overhead("snapshot_count") + integer_length(m.snapshot_count);
  n += member_overhead("event_count") + integer_length(m.event_count);
  n += member_overhead("modifications") + integer_length(m.modifications);
  n += member_overhead("renames") + integer_length(m.renames);
  n += member_overhead("restores") + integer_length(m.restores);
  // Two brackets and a comma between neighbours: three aliases add 4 besides their own text. The
  // empty case is split off because size() - 1 would wrap around.
  n += member_overhead("aliases") + 2 + (m.aliases.empty() ? 0 : m.aliases.size() - 1);
  for (const auto& a : m.aliases) n += string_length(a);
  n += member_overhead("first_seen") + integer_length(m.first_seen);
  n += member_overhead("last_change") + integer_length(m.last_change);
  n += member_overhead("lifetime_ms") + integer_length(m.lifetime_ms);
  n += member_overhead("logical_bytes") + integer_length(m.logical_bytes);
  n += member_overhead("distinct_versions") + integer_length(m.distinct_versions);
  n += member_overhead("reverted_versions") + integer_length(m.reverted_versions);
  n += member_overhead("deleted_at") + optional_integer_length(m.deleted_at);
  n += member_overhead("events") + 2 + (lane.events.empty() ? 0 : lane.events.size() - 1);
  for (const auto& e : lane.events) {
    // Braces and the five commas between an event's six members.
    n += 2 + 5;
    n += member_overhead("id") + string_length(lane.text(e.id_offset, e.id_length));
    n += member_overhead("timestamp") + integer_length(e.timestamp);
    n += member_overhead("event_type") + string_length(event_type_text(e.event_type));
    n += member_overhead("evidence") + string_length(event_evidence_text(e.evidence));
    n += member_overhead("snapshot_id") +
         (e.has_snapshot ? string_length(lane.text(e.snapshot_offset, e.snapshot_length)) : 4);
    n += member_overhead("path") + string_length(lane.text(e.path_offset, e.path_length));
  }
  return n;
}

}  // namespace

// Has to run while the lanes are still filled, as writing empties them one after another.
size_t evolution_json_length(const ProjectEvolution& evo) {
  size_t n = 2 + 4;
  n += member_overhead("project_id") + string_length(evo.project_id);
  n += member_overhead("start") + integer_length(evo.start);
  n += member_overhead("end") + integer_length(evo.end);
  n += member_overhead("lanes") + 2 + (evo.lanes.empty() ? 0 : evo.lanes.size() - 1);
  for (const auto& lane : evo.lanes) n += lane_length(lane);
  n += member_overhead("total_events") + integer_length(evo.total_events);
  return n;
}

namespace {

// Writes the members in the order in which lane_length counts them.
void write_lane(JsonTextWriter& w, const FileLane& lane) {
  const auto& m = lane.metrics;
  w.begin_object();
  w.member("file_id", lane.file_id);
  w.member("current_path", lane.current_path);
  w.member("original_path", lane.original_path);
  w.member("extension", lane.extension);
  w.member("status", file_status_text(lane.status));
  w.key("metrics");
  w.begin_object();
  w.member("snapshot_count", m.snapshot_count);
  w.member("event_count", m.event_count);
  w.member("modifications", m.modifications);
  w.member("renames", m.renames);
  w.member("restores", m.restores);
  w.key("aliases");
  w.begin_array();
  for (const auto& a : m.aliases) w.string(a);
  w.end_array();
  w.member("first_seen", m.first_seen);
  w.member("last_change", m.last_change);
  w.member("lifetime_ms", m.lifetime_ms);
  w.member("logical_bytes", m.logical_bytes);
  w.member("distinct_versions", m.distinct_versions);
  w.member("reverted_versions", m.reverted_versions);
  w.member("deleted_at", m.deleted_at);
  w.end_object();
  w.key("events");
  w.begin_array();
  for (const auto& e : lane.events) {
    w.begin_object();
    w.member("id", lane.text(e.id_offset, e.id_length));
    w.member("timestamp", e.timestamp);
    w.member("event_type", event_type_text(e.event_type));
    w.member("evidence", event_evidence_text(e.evidence));
    w.key("snapshot_id");
    if (e.has_snapshot) w.string(lane.text(e.snapshot_offset, e.snapshot_length));
    else w.null();
    w.member("path", lane.text(e.path_offset, e.path_length));
    w.end_object();
  }
  w.end_array();
  w.end_object();
}

}  // namespace

// Runs the three queries under the caller's lock, each in its own block so that its statement is
// finished before the next begins. A failing step returns its error and no partial result.
Result<ProjectEvolution> build_project_evolution(const DatabaseLock& lock, std::string_view project_id, int64_t now) {
  ProjectEvolution evo;
  evo.project_id = std::string(project_id);
  std::unordered_map<std::string, uint32_t> lane_of;  // file id -> lane
  {
    KV_ASSIGN(s, lock.prepare("SELECT id, current_path, original_path, extension, status, created_at "
                              "FROM files WHERE project_id = ?1"));
    KV_TRY(s.bind_text(1, project_id));
    for (;;) {
      KV_ASSIGN(row, s.step());
      if (!row) break;
      FileLane lane;
      lane.file_id = s.column_text(0);
      lane.current_path = s.column_text(1);
      lane.original_path = s.column_text(2);
      lane.extension = s.column_optional_text(3);
      lane.status = parse_file_status(s.column_text_view(4));
      lane.created_at = s.column_int(5);
      // The position is taken before the lane is appended, so the first file maps to lane 0.
      lane_of.emplace(lane.file_id, static_cast<uint32_t>(evo.lanes.size()));
      evo.lanes.push_back(std::move(lane));
    }
  }
  {
    // An event's path is its new path, else its previous path, else the file's current path. The
    // rowid settles equal timestamps, which gives compute_event_metrics a fixed order to work in.
    KV_ASSIGN(s, lock.prepare("SELECT e.id, e.file_id, e.event_type, e.timestamp, e.evidence, e.snapshot_id, "
                              "COALESCE(e.new_path, e.previous_path, f.current_path, '(unknown)') "
                              "FROM events e LEFT JOIN files f ON f.id = e.file_id "
                              "WHERE e.project_id = ?1 AND e.file_id IS NOT NULL "
                              "ORDER BY e.timestamp ASC, e.rowid ASC"));
    KV_TRY(s.bind_text(1, project_id));
    for (;;) {
      KV_ASSIGN(row, s.step());
      if (!row) break;
      // Counted before the lane is looked up, so the total can exceed the sum of the lanes' event
      // counts.
      ++evo.total_events;
      const auto found = lane_of.find(std::string(s.column_text_view(1)));
      if (found == lane_of.end()) continue;  // a file of another project: in no lane
      FileLane& lane = evo.lanes[found->second];
      LaneEvent e;
      const auto id = s.column_text_view(0);
      e.id_offset = pack(lane.texts, id);
      e.id_length = static_cast<uint32_t>(id.size());
      // A type that cannot be parsed is taken as MODIFY and so also counts as a modification.
      e.event_type = parse_event_type(s.column_text_view(2)).value_or(EventType::MODIFY);
      e.timestamp = s.column_int(3);
      e.evidence = parse_event_evidence(s.column_text_view(4));
      e.has_snapshot = !s.is_null(5);
      if (e.has_snapshot) {
        const auto snapshot = s.column_text_view(5);
        e.snapshot_offset = pack(lane.texts, snapshot);
        e.snapshot_length = static_cast<uint32_t>(snapshot.size());
      }
      const auto path = s.column_text_view(6);
      e.path_offset = pack(lane.texts, path);
      e.path_length = static_cast<uint32_t>(path.size());
      lane.events.push_back(e);
    }
  }
  {
    KV_ASSIGN(s, lock.prepare("SELECT s.file_id, s.content_hash, s.size FROM snapshots s "
                              "JOIN files f ON f.id = s.file_id WHERE f.project_id = ?1 "
                              "ORDER BY s.created_at ASC, s.rowid ASC"));
    KV_TRY(s.bind_text(1, project_id));
    // A version is a return to earlier content when its file already held that content.
    std::unordered_set<std::string> held;  // lane index and content hash
    for (;;) {
      KV_ASSIGN(row, s.step());
      if (!row) break;
      const auto found = lane_of.find(std::string(s.column_text_view(0)));
      if (found == lane_of.end()) continue;
      auto& m = evo.lanes[found->second].metrics;
      ++m.snapshot_count;
      m.logical_bytes += s.column_int(2);
      // The lane number keeps equal content in two files apart, and the colon keeps the parts
      // apart: lane 1 with hash 23 gives 1:23, lane 12 with hash 3 gives 12:3.
      std::string key = std::to_string(found->second);
      key += ':';
      key += s.column_text_view(1);
      // Versions with contents A, B, A count as 2 distinct and 1 reverted. A version that repeats
      // the one just before it counts as reverted too, so the two counts add up to snapshot_count.
      if (held.insert(std::move(key)).second) ++m.distinct_versions;
      else ++m.reverted_versions;
    }
  }
  // The map holds lane positions, which the sort below makes wrong. The metrics must be computed
  // before the sort because it compares them.
  lane_of.clear();
  for (auto& lane : evo.lanes) compute_event_metrics(lane);
  // Busiest lanes first, then the earliest seen, then by path.
  std::stable_sort(evo.lanes.begin(), evo.lanes.end(), [](const FileLane& a, const FileLane& b) {
    if (a.metrics.event_count != b.metrics.event_count) return a.metrics.event_count > b.metrics.event_count;
    if (a.metrics.first_seen != b.metrics.first_seen) return a.metrics.first_seen < b.metrics.first_seen;
    return a.current_path < b.current_path;
  });
  std::optional<int64_t> start, end;
  for (const auto& lane : evo.lanes) {
    // A lane without events has only its creation time and does not widen the range.
    if (lane.events.empty()) continue;
    start = start ? std::min(*start, lane.metrics.first_seen) : lane.metrics.first_seen;
    end = end ? std::max(*end, lane.metrics.last_change) : lane.metrics.last_change;
  }
  if (start) {
    evo.start = *start;
    // The range reaches at least to now: with now at 1000, a last change at 900 ends it at 1000
    // and one at 1200 ends it at 1200.
    evo.end = std::max(*end, now);
  } else {
    evo.start = now - kEmptySpan;
    evo.end = now;
  }
  return evo;
}

// Consumes the evolution: its lanes are gone afterwards, so it can be written only once.
std::string write_project_evolution(ProjectEvolution&& evo) {
  std::string out;
  // Measured before the loop below starts emptying the lanes.
  out.reserve(evolution_json_length(evo));
  JsonTextWriter w(out);
  w.begin_object();
  w.member("project_id", evo.project_id);
  w.member("start", evo.start);
  w.member("end", evo.end);
  w.key("lanes");
  w.begin_array();
  for (auto& lane : evo.lanes) {
    write_lane(w, lane);
    // Lets go of each lane as the text grows, so the full lanes and the full text need not be held
    // at the same time.
    lane = FileLane{};  // release the lane's events and texts once written
  }
  w.end_array();
  w.member("total_events", evo.total_events);
  w.end_object();
  evo.lanes.clear();
  // clear() keeps the vector's capacity, so its release has to be requested separately.
  evo.lanes.shrink_to_fit();
  return out;
}

}  // namespace kelvoran
