/*
 * Lists a project's events and builds its bucketed timeline, either from SQL alone or with the
 * help of an in-memory mirror of the history. Both routes hand assemble_timeline the span of the
 * history and two callables, one to fetch the page and one to fill the counts. It settles the
 * window first, then reads the page, lays out the buckets and counts into them. The two ways of
 * counting must agree on the bucket borders, or the same request would give different results with
 * and without a cache.
 */
#include "replay/event_timeline.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "core/json_text_writer.hpp"
#include "replay/history_cache.hpp"
#include "replay/timeline_page.hpp"

namespace kelvoran {
namespace {

using Wide = __int128;
constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
constexpr int64_t kMin = std::numeric_limits<int64_t>::min();

// Bucket borders are computed in 128 bits and may pass the 64-bit range; here they stop at its
// limit instead of wrapping to the other sign.
int64_t saturate(Wide v) {
  if (v > kMax) return kMax;
  if (v < kMin) return kMin;
  return static_cast<int64_t>(v);
}

// Steps until there is no further row. An error on the way discards the events read so far.
Result<std::vector<HistoryEvent>> read_events(Statement& s) {
  std::vector<HistoryEvent> events;
  for (;;) {
    KV_ASSIGN(row, s.step());
    if (!row) break;
    events.push_back(map_event_row(s));
  }
  return events;
}

// Both ends stay empty for a project without events, which assemble_timeline relies on to choose a
// default range.
struct HistorySpan {
  std::optional<int64_t> first;
  std::optional<int64_t> last;
  int64_t total = 0;
};

Result<HistorySpan> span_from_database(const DatabaseLock& lock, std::string_view project_id) {
  HistorySpan span;
  {
    // MIN and MAX over no events still return one row, holding two NULLs, so the optional columns
    // come back empty. The block finishes this statement before the count is prepared.
    KV_ASSIGN(s, lock.prepare("SELECT MIN(timestamp), MAX(timestamp) FROM events WHERE project_id = ?1"));
    KV_TRY(s.bind_text(1, project_id));
    KV_ASSIGN(row, s.step());
    if (row) {
      span.first = s.column_optional_int(0);
      span.last = s.column_optional_int(1);
    }
  }
  KV_ASSIGN(count, lock.prepare("SELECT COUNT(*) FROM events WHERE project_id = ?1"));
  KV_TRY(count.bind_text(1, project_id));
  KV_ASSIGN(row, count.step());
  span.total = row ? count.column_int(0) : 0;
  return span;
}

// Adds a count to bucket `number`, or to the last bucket when the number lies outside.
void add_to_bucket(std::vector<TimelineBucket>& buckets, int64_t number, int64_t count) {
  // With a window of 0 to 100 and 10 buckets of width 10, an event at 100 gives number 10 and is
  // counted in bucket 9. The list must not be empty, because n - 1 would then be -1.
  const auto n = static_cast<int64_t>(buckets.size());
  buckets[static_cast<size_t>(number >= 0 && number < n ? number : n - 1)].count += count;
}

Status count_in_database(const DatabaseLock& lock, std::string_view project_id, int64_t start, int64_t end,
                         int64_t width, std::vector<TimelineBucket>& buckets) {
  // SQLite divides integers by cutting towards zero. BETWEEN keeps the difference from going
  // negative, so this rounds down to the bucket number. Buckets without events produce no row and
  // keep their count of 0. The width must be at least 1, which timeline_bucket_width ensures.
  KV_ASSIGN(s, lock.prepare("SELECT (timestamp - ?2) / ?4 AS bucket, COUNT(*) FROM events "
                            "WHERE project_id = ?1 AND timestamp BETWEEN ?2 AND ?3 GROUP BY bucket"));
  KV_TRY(s.bind_text(1, project_id));
  KV_TRY(s.bind_int(2, start));
  KV_TRY(s.bind_int(3, end));
  KV_TRY(s.bind_int(4, width));
  for (;;) {
    KV_ASSIGN(row, s.step());
    if (!row) break;
    add_to_bucket(buckets, s.column_int(0), s.column_int(1));
  }
  return {};
}

// The same counts from the ascending instants: bucket i holds [start + i*w, start + (i+1)*w),
// the last one everything from its start to `end`.
void count_in_instants(const std::vector<int64_t>& instants, int64_t start, int64_t end,
                       std::vector<TimelineBucket>& buckets) {
  // Both searches need ascending instants. Together they include events at exactly `start` and
  // exactly `end`, as BETWEEN does in the database route.
  auto from = std::lower_bound(instants.begin(), instants.end(), start);
  const auto to = std::upper_bound(instants.begin(), instants.end(), end);
  for (size_t i = 0; i < buckets.size() && from < to; ++i) {
    const bool last = i + 1 == buckets.size();
    // Each search begins where the previous bucket stopped, so an instant is counted once. For 0
    // to 10 in three buckets of width 4, the instants 0, 4 and 10 fall into [0,4), [4,8) and the
    // last bucket, one each.
    const auto upto = last ? to : std::lower_bound(from, to, buckets[i].end);
    buckets[i].count = upto - from;
    from = upto;
  }
}

}  // namespace

// Zero and negative limits become 1. This matters because SQLite reads a negative LIMIT as no
// limit at all.
int64_t event_page_size(std::optional<int64_t> limit) {
  if (!limit) return kDefaultEventPage;
  return std::clamp<int64_t>(*limit, 1, kLargestEventPage);
}

// An explicit 0 is not the same as no value: it is raised to the fewest buckets allowed, while no
// value gives the default.
uint64_t timeline_bucket_count(std::optional<uint64_t> buckets) {
  if (!buckets) return kDefaultTimelineBuckets;
  return std::clamp<uint64_t>(*buckets, kFewestTimelineBuckets, kMostTimelineBuckets);
}

int64_t timeline_bucket_width(int64_t start, int64_t end, uint64_t count) {
  // Subtracting in 128 bits keeps a window from the smallest to the largest instant from
  // overflowing. The floor of 1 covers an empty or reversed window.
  const Wide span = std::max<Wide>(static_cast<Wide>(end) - start, 1);
  // Rounding up makes the buckets cover the whole window: a span of 100 in 30 buckets gives 3.33,
  // so width 4 and a reach of 120.
  const double quotient = std::ceil(static_cast<double>(span) / static_cast<double>(count));
  // As a double this constant is 2 to the power 63, the first value too large for int64_t, and
  // casting it would be undefined. The negated test also catches a quotient that is not a number.
  if (!(quotient < 9223372036854775807.0)) return kMax;
  return std::max<int64_t>(static_cast<int64_t>(quotient), 1);
}

Result<std::vector<HistoryEvent>> list_project_events(const DatabaseLock& lock, std::string_view project_id,
                                                      std::optional<int64_t> limit, std::optional<int64_t> before,
                                                      const ProjectHistory* mirror) {
  const int64_t page = event_page_size(limit);
  // With the mirror, only the events' own columns are read, down the time index; the joins
  // follow from memory.
  const std::string select(mirror ? EVENT_OWN_SELECT : EVENT_SELECT);
  // The limit is ?2 in both forms and ?3 exists only with `before`, which is why its binding below
  // is conditional. The comparison is strict, so events at `before` itself are left out. rowid
  // settles the order of events with equal timestamps.
  const std::string sql = select + (before ? " WHERE e.project_id = ?1 AND e.timestamp < ?3" : " WHERE e.project_id = ?1") +
                          " ORDER BY e.timestamp DESC, e.rowid DESC LIMIT ?2";
  KV_ASSIGN(s, lock.prepare(sql));
  KV_TRY(s.bind_text(1, project_id));
  KV_TRY(s.bind_int(2, page));
  if (before) KV_TRY(s.bind_int(3, *before));
  if (!mirror) return read_events(s);
  std::vector<HistoryEvent> events;
  for (;;) {
    KV_ASSIGN(row, s.step());
    if (!row) break;
    events.push_back(map_event_own_columns(s));
  }
  // Runs once over the finished page, after the last row has been read, and completes the events
  // that so far hold only their own columns.
  KV_TRY(join_page_events(lock, *mirror, events));
  return events;
}

namespace {

// The window, the counts and the page of a timeline over `span`, with the page read by `page`.
template <class Page, class Count>
Result<Timeline> assemble_timeline(const TimelineRequest& request, const HistorySpan& span, int64_t now, Page&& page,
                                   Count&& count) {
  const uint64_t bucket_count = timeline_bucket_count(request.buckets);
  Timeline t;
  t.project_id = request.project_id;
  // The full range reaches at least to `now`, and further if an event carries a later timestamp.
  t.full_end = span.last ? std::max(*span.last, now) : now;
  // With no events, or with the first one not before the end, the range would be empty, so it goes
  // back kEmptyHistorySpan from the end instead.
  t.full_start = (span.first && *span.first < t.full_end) ? *span.first : t.full_end - kEmptyHistorySpan;
  const int64_t start0 = request.from.value_or(t.full_start);
  const int64_t end0 = request.to.value_or(t.full_end);
  // Bounds given in reverse are accepted: from 90 to 10 becomes the window 10 to 90.
  t.start = std::min(start0, end0);
  t.end = std::max(start0, end0);
  // A window of a single instant is widened by 1, except at kMax, where adding would overflow.
  if (t.start == t.end) t.end = t.start == kMax ? kMax : t.start + 1;
  // Counts the whole history, not just the events in the window.
  t.total_events = span.total;

  KV_ASSIGN(listed, page(t.start, t.end));
  t.events = std::move(listed);
  // A page of exactly the cap is also marked truncated, as its size alone cannot show whether more
  // events follow.
  t.truncated = static_cast<int64_t>(t.events.size()) >= kTimelineEventCap;

  const int64_t width = timeline_bucket_width(t.start, t.end, bucket_count);
  t.buckets.resize(bucket_count);
  for (uint64_t i = 0; i < bucket_count; ++i) {
    // Each end equals the next start, so there are no gaps. The last bucket may run past t.end:
    // for 0 to 100 in 30 buckets, bucket 29 is 116 to 120.
    t.buckets[i].start = saturate(static_cast<Wide>(t.start) + static_cast<Wide>(i) * width);
    t.buckets[i].end = saturate(static_cast<Wide>(t.start) + static_cast<Wide>(i + 1) * width);
  }
  // Must follow the layout above, because count_in_instants reads the bucket ends.
  KV_TRY(count(t.start, t.end, width, t.buckets));
  return t;
}

}  // namespace

Result<Timeline> build_timeline_from(const DatabaseLock& lock, const ProjectHistory& mirror,
                                     const TimelineRequest& request, int64_t now) {
  HistorySpan span;
  // The instants are ascending, so the first and last are the span. front and back are undefined
  // on an empty list, hence the test.
  if (!mirror.instants.empty()) {
    span.first = mirror.instants.front();
    span.last = mirror.instants.back();
  }
  span.total = static_cast<int64_t>(mirror.instants.size());
  return assemble_timeline(
      request, span, now,
      [&](int64_t start, int64_t end) { return read_timeline_page(lock, mirror, start, end, kTimelineEventCap); },
      [&](int64_t start, int64_t end, int64_t, std::vector<TimelineBucket>& buckets) -> Status {
        // The width goes unused here because the borders are already in the buckets.
        count_in_instants(mirror.instants, start, end, buckets);
        return {};
      });
}

Result<Timeline> build_timeline(const DatabaseLock& lock, HistoryCache* cache, const TimelineRequest& request,
                                int64_t now) {
  // A null cache is allowed and selects the route that asks the database for everything.
  if (cache) {
    // The full mirror: the page's joins are answered from it too.
    KV_ASSIGN(mirror, cache->detailed(lock, request.project_id));
    return build_timeline_from(lock, *mirror, request, now);
  }
  KV_ASSIGN(span, span_from_database(lock, request.project_id));
  return assemble_timeline(
      request, span, now,
      [&](int64_t start, int64_t end) -> Result<std::vector<HistoryEvent>> {
        // Ascending order with a limit keeps the earliest events of the window, so a truncated
        // page lacks the latest ones.
        KV_ASSIGN(events, lock.prepare(std::string(EVENT_SELECT) +
                                       " WHERE e.project_id = ?1 AND e.timestamp BETWEEN ?2 AND ?3"
                                       " ORDER BY e.timestamp ASC, e.rowid ASC LIMIT ?4"));
        KV_TRY(events.bind_text(1, request.project_id));
        KV_TRY(events.bind_int(2, start));
        KV_TRY(events.bind_int(3, end));
        KV_TRY(events.bind_int(4, kTimelineEventCap));
        return read_events(events);
      },
      [&](int64_t start, int64_t end, int64_t width, std::vector<TimelineBucket>& buckets) {
        return count_in_database(lock, request.project_id, start, end, width, buckets);
      });
}

Result<std::vector<int64_t>> list_event_timestamps(const DatabaseLock& lock, HistoryCache* cache,
                                                   std::string_view project_id) {
  if (cache) {
    // Only timestamps are needed, so this asks for the instants rather than the detailed mirror
    // used for timelines.
    KV_ASSIGN(mirror, cache->instants(lock, project_id));
    // The cap keeps the oldest instants, matching the ascending LIMIT of the query below.
    const auto n = std::min<size_t>(mirror->instants.size(), kEventTimestampCap);
    return std::vector<int64_t>(mirror->instants.begin(), mirror->instants.begin() + static_cast<ptrdiff_t>(n));
  }
  KV_ASSIGN(s, lock.prepare("SELECT timestamp FROM events WHERE project_id = ?1 ORDER BY timestamp ASC, rowid ASC "
                            "LIMIT ?2"));
  KV_TRY(s.bind_text(1, project_id));
  KV_TRY(s.bind_int(2, kEventTimestampCap));
  std::vector<int64_t> instants;
  for (;;) {
    KV_ASSIGN(row, s.step());
    if (!row) break;
    instants.push_back(s.column_int(0));
  }
  return instants;
}

// Builds a Json tree, whereas write_timeline appends text directly. Both use the same top-level
// keys, so a key added to one belongs in the other too.
Json serialize_timeline(const Timeline& t) {
  Json j = Json::object();
  j["project_id"] = t.project_id;
  j["start"] = t.start;
  j["end"] = t.end;
  j["full_start"] = t.full_start;
  j["full_end"] = t.full_end;
  j["events"] = serialize_event_records(t.events);
  Json buckets = Json::array();
  for (const auto& b : t.buckets) {
    Json bucket = Json::object();
    bucket["start"] = b.start;
    bucket["end"] = b.end;
    bucket["count"] = b.count;
    buckets.push_back(std::move(bucket));
  }
  j["buckets"] = std::move(buckets);
  j["total_events"] = t.total_events;
  j["truncated"] = t.truncated;
  return j;
}

std::string write_timeline(const Timeline& t) {
  std::string out;
  // An estimate that saves reallocations, not a limit: 2 events and 10 buckets reserve 256 + 1280
  // + 640 = 2176 bytes, and longer text still grows the string.
  out.reserve(256 + t.events.size() * 640 + t.buckets.size() * 64);
  JsonTextWriter w(out);
  w.begin_object();
  w.member("project_id", t.project_id);
  w.member("start", t.start);
  w.member("end", t.end);
  w.member("full_start", t.full_start);
  w.member("full_end", t.full_end);
  w.key("events");
  w.begin_array();
  // The event fields are spelled out here, while serialize_timeline leaves them to
  // serialize_event_records, so a new event field has to be added in both places.
  for (const auto& e : t.events) {
    w.begin_object();
    w.member("id", e.id);
    w.member("project_id", e.project_id);
    w.member("file_id", e.file_id);
    w.member("event_type", event_type_text(e.event_type));
    w.member("timestamp", e.timestamp);
    w.member("previous_path", e.previous_path);
    w.member("new_path", e.new_path);
    w.member("previous_snapshot_id", e.previous_snapshot_id);
    w.member("snapshot_id", e.snapshot_id);
    w.member("source_snapshot_id", e.source_snapshot_id);
    w.member("evidence", event_evidence_text(e.evidence));
    w.member("path", e.path);
    w.member("extension", e.extension);
    w.member("size", e.size);
    w.member("content_hash", e.content_hash);
    w.member("deduplicated", e.deduplicated);
    w.end_object();
  }
  w.end_array();
  w.key("buckets");
  w.begin_array();
  for (const auto& b : t.buckets) {
    w.begin_object();
    w.member("start", b.start);
    w.member("end", b.end);
    w.member("count", b.count);
    w.end_object();
  }
  w.end_array();
  w.member("total_events", t.total_events);
  w.member("truncated", t.truncated);
  w.end_object();
  return out;
}

}  // namespace kelvoran
