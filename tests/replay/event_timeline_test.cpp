// Event pages, the timeline and the event instants, on small histories, read both ways.
#include "replay/event_timeline.hpp"

#include <gtest/gtest.h>

#include "database/record_access.hpp"
#include "replay_fixture.hpp"

namespace kelvoran {
namespace {

using testing::EventRow;
using testing::FileRow;

// Handed to build_timeline as the current time, so every expected history end is a constant and no
// test here depends on the real clock.
constexpr int64_t kNow = 1'700'000'000'000;

// The suite is parameterised: the tests that open an archive of their own attach a HistoryCache
// when GetParam() is true and pass a null cache otherwise. The expected values are the same either
// way, so the cached and the uncached read have to agree.
class EventTimeline : public testing::ReplayTest {
 protected:
  // Must stay declared before file, whose initialiser uses this id.
  std::string project = build.project("p");
  std::string file = build.file(project, {.path = "a.png", .created_at = 0});

  // Adds `n` events at start, start + step, ...; returns the ids in insertion order.
  std::vector<std::string> events(int n, int64_t start, int64_t step = 1) {
    std::vector<std::string> ids;
    // One lock and one transaction cover the whole batch, so the rows become visible together and
    // large batches need a single commit.
    auto lock = lock_database(archive.db());
    auto begun = Transaction::begin(lock);
    EXPECT_TRUE(begun);
    for (int i = 0; i < n; ++i) {
      NewEvent e;
      e.project_id = project;
      e.file_id = file;
      // A step of 0 gives all events the same instant, which is how the tests make ties.
      e.timestamp = start + i * step;
      ids.push_back(insert_event(lock, e)->id);
    }
    EXPECT_TRUE(begun->commit());
    return ids;
  }

  // Takes its own lock and lets it go on return. A failed read is recorded as a test failure and
  // gives an empty Timeline, so the caller's later checks still run.
  Timeline timeline(TimelineRequest request) {
    auto l = lock();
    auto t = build_timeline(l, cache(), request, kNow);
    EXPECT_TRUE(t) << t.error().display();
    return t ? *t : Timeline{};
  }
  // An argument left out stays nullopt in the request, which leaves the bucket count or that end
  // of the window to build_timeline's defaults.
  TimelineRequest request(std::optional<uint64_t> buckets = std::nullopt, std::optional<int64_t> from = std::nullopt,
                          std::optional<int64_t> to = std::nullopt) {
    return {project, buckets, from, to};
  }
  std::vector<HistoryEvent> page(std::optional<int64_t> limit, std::optional<int64_t> before = std::nullopt) {
    auto l = lock();
    auto p = list_project_events(l, project, limit, before);
    EXPECT_TRUE(p) << p.error().display();
    return p ? *p : std::vector<HistoryEvent>{};
  }
};

// Zero and negative limits become 1 instead of being refused; only an absent limit gives 200.
TEST(EventPageSize, ClampsToOneThroughAThousandAndDefaultsToTwoHundred) {
  const std::vector<std::pair<std::optional<int64_t>, int64_t>> cases = {
      {0, 1}, {-5, 1}, {1, 1}, {999, 999}, {1000, 1000}, {5000, 1000}, {std::nullopt, 200}};
  for (const auto& [limit, size] : cases) EXPECT_EQ(event_page_size(limit), size);
}

TEST(TimelineBucketCount, ClampsToEightThroughFiveHundredTwelve) {
  const std::vector<std::pair<std::optional<uint64_t>, uint64_t>> cases = {
      {0, 8}, {3, 8}, {8, 8}, {180, 180}, {512, 512}, {600, 512}, {std::nullopt, 120}};
  for (const auto& [asked, count] : cases) EXPECT_EQ(timeline_bucket_count(asked), count);
}

TEST(TimelineBucketWidth, IsTheCeilingOfTheSpanPerBucketAndAtLeastOne) {
  // 3,600,000 / 120 divides exactly into 30,000; 1,000 / 120 is 8.33 and rounds up to 9. Rounding
  // up guarantees that the buckets together cover the span.
  EXPECT_EQ(timeline_bucket_width(0, 3'600'000, 120), 30'000);
  EXPECT_EQ(timeline_bucket_width(0, 1'000, 120), 9);
  // A span of 1 over 120 buckets would round down to a width of 0, which could not be used as a
  // divisor when events are sorted into buckets.
  EXPECT_EQ(timeline_bucket_width(5, 6, 120), 1);
  EXPECT_EQ(timeline_bucket_width(0, 121, 120), 2);
  // The span here is 2^64 - 1, too large for int64_t, so the subtraction has to be done in a wider
  // or unsigned type. Divided by 8 and rounded up it is 2^61, the same as INT64_MAX / 4 + 1.
  EXPECT_EQ(timeline_bucket_width(INT64_MIN, INT64_MAX, 8), INT64_MAX / 4 + 1);
}

TEST_P(EventTimeline, PagesClampTheLimit) {
  // More events than the largest page of 1000, so each size below is set by the limit and not by
  // running out of rows.
  events(1200, 1000);
  const std::vector<std::pair<std::optional<int64_t>, size_t>> cases = {
      {0, 1}, {-5, 1}, {1, 1}, {1000, 1000}, {5000, 1000}, {std::nullopt, 200}};
  for (const auto& [limit, size] : cases) EXPECT_EQ(page(limit).size(), size);
}

TEST_P(EventTimeline, TiesComeNewestInsertedFirstInPagesAndOldestFirstInTheTimeline) {
  // With step 0 all three share the instant 5000, and only the insertion order can tell them
  // apart.
  const auto ids = events(3, 5000, 0);
  const auto newest_first = page(std::nullopt);
  ASSERT_EQ(newest_first.size(), 3u);
  EXPECT_EQ(newest_first[0].id, ids[2]);
  EXPECT_EQ(newest_first[2].id, ids[0]);
  const auto t = timeline(request());
  ASSERT_EQ(t.events.size(), 3u);
  EXPECT_EQ(t.events[0].id, ids[0]);
  EXPECT_EQ(t.events[2].id, ids[2]);
  auto l = lock();
  EXPECT_EQ(*list_event_timestamps(l, cache(), project), (std::vector<int64_t>{5000, 5000, 5000}));
}

// An event at the cursor's own instant is left out: with before = 120 the page holds 110 and 100,
// newest first, and not 120.
TEST_P(EventTimeline, BeforeIsAnExclusiveCursor) {
  events(5, 100, 10);  // 100 .. 140
  const auto older = page(std::nullopt, 120);
  ASSERT_EQ(older.size(), 2u);
  EXPECT_EQ(older[0].timestamp, 110);
  EXPECT_EQ(older[1].timestamp, 100);
}

TEST_P(EventTimeline, BucketCountIsClamped) {
  // The history is only 10 ms long, yet asking for 600 still gives 512 buckets: the count follows
  // the request and not the span.
  events(1, kNow - 10);
  for (const auto& [asked, count] : std::vector<std::pair<std::optional<uint64_t>, size_t>>{
           {0, 8}, {3, 8}, {8, 8}, {600, 512}, {std::nullopt, 120}}) {
    EXPECT_EQ(timeline(request(asked)).buckets.size(), count);
  }
}

TEST_P(EventTimeline, AProjectWithoutEventsCoversTheLastHour) {
  // No row exists for this project id. The read still succeeds, with an hour ending at kNow and
  // buckets that are all empty.
  const auto t = timeline({"prj_nothing", std::nullopt, std::nullopt, std::nullopt});
  EXPECT_EQ(t.project_id, "prj_nothing");
  EXPECT_EQ(t.full_end, kNow);
  EXPECT_EQ(t.full_start, kNow - 3'600'000);
  EXPECT_EQ(t.start, t.full_start);
  EXPECT_EQ(t.end, t.full_end);
  EXPECT_TRUE(t.events.empty());
  EXPECT_EQ(t.total_events, 0);
  EXPECT_FALSE(t.truncated);
  for (const auto& b : t.buckets) EXPECT_EQ(b.count, 0);
}

// With the only event at or after now, the history cannot run from that event up to now. It ends
// at the event instead and starts an hour earlier: an event at kNow + 50,000 gives a full_start of
// kNow - 3,550,000.
TEST_P(EventTimeline, AnEventAtOrAfterNowEndsTheHistoryAnHourAfterItsStart) {
  for (const int64_t at : {kNow, kNow + 50'000}) {
    // A new archive for each instant keeps the event of the previous round out of the history's
    // ends.
    testing::TestArchive fresh;
    testing::HistoryBuilder b(fresh.db());
    const auto p = b.project("future");
    b.event(p, std::nullopt, {.type = EventType::CREATE, .at = at});
    std::shared_ptr<HistoryCache> mirror = GetParam() ? HistoryCache::attach(fresh.handle()) : nullptr;
    auto l = lock_database(fresh.db());
    const auto t = build_timeline(l, mirror.get(), {p, std::nullopt, std::nullopt, std::nullopt}, kNow);
    ASSERT_TRUE(t);
    EXPECT_EQ(t->full_end, at);
    EXPECT_EQ(t->full_start, at - 3'600'000);
  }
}

TEST_P(EventTimeline, WindowsAreSwappedWidenedAndCompleted) {
  // The last event is at kNow - 3000, so full_end comes from the clock and not from an event.
  events(3, kNow - 5000, 1000);  // full_start = kNow - 5000, full_end = kNow
  struct Case {
    std::optional<int64_t> from, to;
    int64_t start, end;
  };
  const std::vector<Case> cases = {
      {kNow - 100, kNow - 900, kNow - 900, kNow - 100},  // from later than to
      {kNow - 400, kNow - 400, kNow - 400, kNow - 399},  // equal: one millisecond
      {kNow - 4000, std::nullopt, kNow - 4000, kNow},    // only from: up to full_end
      {std::nullopt, kNow - 4500, kNow - 5000, kNow - 4500},
  };
  for (const auto& c : cases) {
    const auto t = timeline(request(std::nullopt, c.from, c.to));
    EXPECT_EQ(t.start, c.start);
    EXPECT_EQ(t.end, c.end);
    // The requested window moves start and end only; the full range stays that of the whole
    // history.
    EXPECT_EQ(t.full_start, kNow - 5000);
    EXPECT_EQ(t.full_end, kNow);
  }
  // A span of 1 over 8 buckets has a width of 1, so the first bucket alone covers the window and
  // the others lie past it.
  const auto one = timeline(request(8, kNow - 400, kNow - 400));
  EXPECT_EQ(one.buckets[0].end - one.buckets[0].start, 1);
}

// The width is 30,000, so an event at the end has the index 3,600,000 / 30,000 = 120, one past the
// last bucket. It must be held to 119, or it would be lost or written outside the list.
TEST_P(EventTimeline, AnEventExactlyAtTheEndIsCountedInTheLastBucket) {
  const int64_t start = 1'000'000;
  events(1, start);                  // first bucket
  events(1, start + 30'000 - 1);     // still the first
  events(1, start + 30'000);         // the second
  events(2, start + 3'600'000, 0);   // exactly at the end
  const auto t = timeline(request(120, start, start + 3'600'000));
  ASSERT_EQ(t.buckets.size(), 120u);
  EXPECT_EQ(t.buckets[0].start, start);
  EXPECT_EQ(t.buckets[0].end, start + 30'000);
  EXPECT_EQ(t.buckets[0].count, 2);
  EXPECT_EQ(t.buckets[1].count, 1);
  EXPECT_EQ(t.buckets[119].count, 2);
  EXPECT_EQ(t.buckets[119].end, start + 3'600'000);
  EXPECT_EQ(t.total_events, 5);
}

// The width is 1000 / 120 rounded up to 9, so 120 buckets cover 1080 ms and the last ends at 2080,
// not at the window's end of 2000. The event at 2000 falls in bucket 111, which starts at 1999,
// and the buckets after it stay empty.
TEST_P(EventTimeline, AShortWindowsLastBucketEndsPastTheWindow) {
  events(1, 1000);
  events(1, 2000);
  const auto t = timeline(request(120, 1000, 2000));
  EXPECT_EQ(t.buckets[0].end - t.buckets[0].start, 9);
  EXPECT_EQ(t.buckets.back().end, 2080);
  EXPECT_EQ(t.buckets[0].count, 1);
  EXPECT_EQ(t.buckets[111].count, 1);  // (2000 - 1000) / 9
  EXPECT_EQ(t.buckets.back().count, 0);
}

// The flag is set as soon as the list reaches 2000 events, even when, as here, nothing in the
// window was left out.
TEST_P(EventTimeline, TwoThousandEventsInTheWindowAreTruncatedAndNineteenNinetyNineAreNot) {
  for (const int n : {1999, 2000}) {
    testing::TestArchive fresh;
    testing::HistoryBuilder b(fresh.db());
    const auto p = b.project("many");
    {
      auto l = lock_database(fresh.db());
      auto tx = Transaction::begin(l);
      for (int i = 0; i < n + 5; ++i) {
        NewEvent e;
        e.project_id = p;
        e.timestamp = i < n ? 10'000 + i : 90'000 + i;  // five events outside the window
        ASSERT_TRUE(insert_event(l, e));
      }
      ASSERT_TRUE(tx->commit());
    }
    std::shared_ptr<HistoryCache> mirror = GetParam() ? HistoryCache::attach(fresh.handle()) : nullptr;
    auto l = lock_database(fresh.db());
    // The window ends on the instant of its last event, 10,000 + n - 1, so the count of n also
    // shows that the end is inclusive.
    const auto t = build_timeline(l, mirror.get(), {p, 16, 10'000, 10'000 + n - 1}, kNow);
    ASSERT_TRUE(t);
    EXPECT_EQ(t->events.size(), static_cast<size_t>(n));
    EXPECT_EQ(t->truncated, n == 2000);
    EXPECT_EQ(t->total_events, n + 5);  // events outside the window count too
    // The bucket counts add up to the events inside the window, while total_events also has the
    // five outside it.
    int64_t counted = 0;
    for (const auto& bucket : t->buckets) counted += bucket.count;
    EXPECT_EQ(counted, n);
  }
}

TEST_P(EventTimeline, EventTimestampsStopAtTheOldestTwoHundredThousand) {
  // Row i gets the timestamp 300000 - i, so the rows go in newest first and the ascending result
  // cannot come from insertion order. The oldest 200,000 are i = 200005 down to 6, which drops the
  // five newest, 299995 to 299999.
  build.exec("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 200005) "
             "INSERT INTO events (id, project_id, event_type, timestamp) SELECT 'evt_' || i, '" + project +
             "', 'MODIFY', 300000 - i FROM n");
  auto l = lock();
  const auto instants = list_event_timestamps(l, cache(), project);
  ASSERT_TRUE(instants);
  ASSERT_EQ(instants->size(), 200'000u);
  EXPECT_EQ(instants->front(), 300000 - 200005);
  EXPECT_EQ(instants->back(), 300000 - 6);
  EXPECT_TRUE(std::is_sorted(instants->begin(), instants->end()));
}

// With a cache attached, a later read must notice both rows added by insert_event and a row
// removed by plain SQL. The second batch is at 5000, 5001 and 5002, so the DELETE takes exactly
// one and leaves four.
TEST_P(EventTimeline, EventsRecordedAfterAReadAreCountedByTheNextOne) {
  events(2, 1000);
  EXPECT_EQ(timeline(request(8, 0, 10'000)).total_events, 2);
  events(3, 5000);
  const auto t = timeline(request(8, 0, 10'000));
  EXPECT_EQ(t.total_events, 5);
  EXPECT_EQ(t.events.size(), 5u);
  build.exec("DELETE FROM events WHERE timestamp = 5001");
  EXPECT_EQ(timeline(request(8, 0, 10'000)).total_events, 4);
}

TEST_P(EventTimeline, TimelineJsonHasItsKeysInOrder) {
  events(1, kNow - 1);
  const Json j = serialize_timeline(timeline(request(8)));
  // The keys are collected in iteration order and are not alphabetical, so this holds only while
  // Json keeps its insertion order.
  std::vector<std::string> keys;
  for (const auto& [k, v] : j.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"project_id", "start", "end", "full_start", "full_end", "events", "buckets",
                                            "total_events", "truncated"}));
  std::vector<std::string> bucket_keys;
  for (const auto& [k, v] : j["buckets"][0].items()) bucket_keys.push_back(k);
  EXPECT_EQ(bucket_keys, (std::vector<std::string>{"start", "end", "count"}));
  // The event was inserted with just a project, a file and a timestamp, so the 16 keys show that
  // fields without a value are written too.
  EXPECT_EQ(j["events"][0].size(), 16u);
}

// write_timeline and serialize_timeline are two routes to the same JSON and must agree byte for
// byte. The quotes, the two-byte UTF-8 character and the tab exercise string escaping, and the
// second event has no file, so absent values are compared as well. A field added to one route must
// be added to the other.
TEST_P(EventTimeline, TheWrittenTimelineIsTheSerializedOne) {
  const auto s = build.snapshot(file, testing::hash_of("c"), kNow - 9);
  build.event(project, file, {.type = EventType::CREATE, .at = kNow - 9, .new_path = "a \"quoted\" \xC3\xA9.png", .snapshot_id = s});
  build.event(project, std::nullopt, {.type = EventType::DELETE, .at = kNow - 5, .previous_path = "gone\tx",
                                      .evidence = EventEvidence::SCAN});
  const auto t = timeline(request(8));
  EXPECT_EQ(write_timeline(t), dump_json(serialize_timeline(t)));
}

KV_REPLAY_SUITE(EventTimeline);

}  // namespace
}  // namespace kelvoran
