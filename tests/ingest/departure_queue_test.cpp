// The departure queue and the own-write marker list, on their own.
#include <gtest/gtest.h>

#include "analysis/ingest/departure_queue.hpp"
#include "analysis/ingest/own_write_markers.hpp"
#include "analysis/ingest/scan_summary.hpp"
#include "database/records.hpp"

namespace kelvoran {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

// The ids are derived from the key, so "a" gives file "fil_a". Snapshot id and content hash are
// set together or both left empty, and without a hash a departure cannot be matched by content.
Departure departure(const std::string& project, const std::string& key, MonotonicInstant at,
                    std::optional<std::string> hash = std::nullopt) {
  Departure d;
  d.project_id = project;
  d.file_id = "fil_" + key;
  d.key = key;
  if (hash) {
    d.snapshot_id = "snp_" + key;
    d.content_hash = hash;
  }
  d.at = at;
  d.evidence = EventEvidence::SCAN;
  return d;
}

TEST(DepartureQueue, TakesOnlyDueDeparturesOfTheProjectInOrder) {
  DepartureQueue q;
  const auto t0 = MonotonicClock::now();
  q.push(departure("p", "a", t0));
  q.push(departure("q", "b", t0));
  q.push(departure("p", "c", t0 + seconds(2)));
  q.push(departure("p", "d", t0 + milliseconds(500)));
  // At t0 + 3.5 s, a has waited 3.5 s and d exactly 3 s, so the limit is inclusive; c has waited
  // only 1.5 s and stays.
  const auto due = q.take_due("p", t0 + seconds(3) + milliseconds(500), seconds(3));
  ASSERT_EQ(due.size(), 2u);
  EXPECT_EQ(due[0].key, "a");
  EXPECT_EQ(due[1].key, "d");
  EXPECT_EQ(q.pending(), 2u);
  // The wait counts every project's departures: q's is already due.
  const auto later = t0 + seconds(3) + milliseconds(500);
  // b is 0.5 s overdue, yet the wait is zero, not negative.
  EXPECT_EQ(*q.shortest_remaining(later, seconds(3)), std::chrono::nanoseconds(0));
  EXPECT_EQ(q.take_due("q", t0 + seconds(1), seconds(3)).size(), 0u);
  EXPECT_EQ(q.take_due("q", later, seconds(3)).size(), 1u);
  // Only c is left: 2 s + 3 s - 3.5 s = 1.5 s.
  EXPECT_EQ(*q.shortest_remaining(later, seconds(3)), milliseconds(1500));
  // c would not be due until t0 + 5 s; this call lets it be taken at t0 + 4 s.
  q.make_project_due("p", t0 + seconds(4), seconds(3));
  EXPECT_EQ(q.take_due("p", t0 + seconds(4), seconds(3)).size(), 1u);
  EXPECT_EQ(q.pending(), 0u);
}

TEST(DepartureQueue, ContentMatchNeedsTheProjectAndANewestSnapshot) {
  DepartureQueue q;
  const auto t = MonotonicClock::now();
  q.push(departure("p", "no-snapshot", t));
  q.push(departure("other", "elsewhere", t, "h"));
  q.push(departure("p", "first", t, "h"));
  q.push(departure("p", "second", t, "h"));
  // Equal hashes are matched in push order, and each match leaves the queue, so the third call
  // finds nothing.
  EXPECT_EQ(q.take_content_match("p", "h")->key, "first");
  EXPECT_EQ(q.take_content_match("p", "h")->key, "second");
  EXPECT_FALSE(q.take_content_match("p", "h"));
  EXPECT_EQ(q.pending(), 2u);
  // An empty queue gives no wait at all, which differs from a wait of zero.
  EXPECT_FALSE(DepartureQueue().shortest_remaining(t, seconds(3)));
}

TEST(OwnWriteMarkers, ConsumedOnceAndPurgedWhenOld) {
  OwnWriteMarkers markers;
  const auto t0 = MonotonicClock::now();
  markers.add({"p", "k", "h", t0}, t0);
  markers.add({"p", "k", "h", t0 + seconds(5)}, t0 + seconds(5));
  // Both markers match and neither has reached 20 s, but one call uses up just one.
  EXPECT_TRUE(markers.consume("p", "k", "h", t0 + seconds(19)));
  EXPECT_EQ(markers.size(), 1u);
  // The second marker is 20 s old at t0 + 25 s: gone.
  EXPECT_FALSE(markers.consume("p", "k", "h", t0 + seconds(25)));
  // The failed consume still dropped the expired marker.
  EXPECT_EQ(markers.size(), 0u);
}

TEST(ScanSummary, JsonAndTextForms) {
  // Six different values make a swapped field show up in either form.
  const ScanSummary s{1, 2, 3, 4, 5, 6};
  EXPECT_EQ(dump_json(scan_summary_json(s)),
            R"({"files_seen":1,"created":2,"modified":3,"deleted":4,"unchanged":5,"skipped":6})");
  EXPECT_EQ(scan_summary_text(s),
            "ScanSummary { files_seen: 1, created: 2, modified: 3, deleted: 4, unchanged: 5, skipped: 6 }");
}

}  // namespace
}  // namespace kelvoran
