#pragma once
// The recorded events of one project: a page of the activity log, the timeline of a window
// divided into equal buckets, and the instant of every event.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/engine_error.hpp"
#include "core/json.hpp"
#include "database/database.hpp"
#include "database/records.hpp"

namespace kelvoran {

class HistoryCache;
struct ProjectHistory;

inline constexpr int64_t kDefaultEventPage = 200;
inline constexpr int64_t kLargestEventPage = 1000;
inline constexpr uint64_t kDefaultTimelineBuckets = 120;
inline constexpr uint64_t kFewestTimelineBuckets = 8;
inline constexpr uint64_t kMostTimelineBuckets = 512;
inline constexpr int64_t kTimelineEventCap = 2000;
inline constexpr int64_t kEventTimestampCap = 200'000;
inline constexpr int64_t kEmptyHistorySpan = 3'600'000;

struct TimelineBucket {
  int64_t start = 0;
  int64_t end = 0;
  int64_t count = 0;
  bool operator==(const TimelineBucket&) const = default;
};

struct Timeline {
  std::string project_id;
  int64_t start = 0;
  int64_t end = 0;
  int64_t full_start = 0;
  int64_t full_end = 0;
  std::vector<HistoryEvent> events;  // oldest first, at most kTimelineEventCap
  std::vector<TimelineBucket> buckets;
  int64_t total_events = 0;
  bool truncated = false;
};

struct TimelineRequest {
  std::string project_id;
  std::optional<uint64_t> buckets;
  std::optional<int64_t> from;
  std::optional<int64_t> to;
};

// `limit` clamped to 1 ... 1000, 200 when absent.
int64_t event_page_size(std::optional<int64_t> limit);
// `buckets` clamped to 8 ... 512, 120 when absent.
uint64_t timeline_bucket_count(std::optional<uint64_t> buckets);
// The ceiling of span / count in whole milliseconds, at least 1, the span at least 1.
int64_t timeline_bucket_width(int64_t start, int64_t end, uint64_t count);

// Newest first; `before` is an exclusive cursor on the timestamp. With the project's full mirror
// (brought up to date on this lock hold), the rows' joins are answered from it.
Result<std::vector<HistoryEvent>> list_project_events(const DatabaseLock& lock, std::string_view project_id,
                                                      std::optional<int64_t> limit, std::optional<int64_t> before,
                                                      const ProjectHistory* mirror = nullptr);

// Everything under the caller's one lock hold. With a cache, the counts and the page's joins come
// from the history mirror (loaded in full when it is not yet); without, from the database's
// grouped count and EVENT_SELECT. `now` is the present instant.
Result<Timeline> build_timeline(const DatabaseLock& lock, HistoryCache* cache, const TimelineRequest& request,
                                int64_t now);
// The same from the project's mirror as it stands: in full, or only its instants (the page's
// joins then asked of the database), so a first read need not wait for the full load.
Result<Timeline> build_timeline_from(const DatabaseLock& lock, const ProjectHistory& mirror,
                                     const TimelineRequest& request, int64_t now);

// The oldest 200,000 event instants of the project, oldest first.
Result<std::vector<int64_t>> list_event_timestamps(const DatabaseLock& lock, HistoryCache* cache,
                                                   std::string_view project_id);

Json serialize_timeline(const Timeline& timeline);
// The same object as JSON text, written straight from the timeline (the command's reply).
std::string write_timeline(const Timeline& timeline);

}  // namespace kelvoran
