// A team of readers sees one moment, the one the lock guarded when their snapshots were taken,
// and a range of values cut into parts covers each value exactly once.
#include "database/reader_team.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <climits>
#include <set>
#include <thread>

#include "core/archive_paths.hpp"
#include "database/connection.hpp"
#include "support/temp_dir.hpp"

namespace kelvoran {
namespace {

using testing::TempDir;

TEST(SplitRange, CoversEveryValueOnceInOrder) {
  // Both ends belong to the range, so {5, 5} holds one value.
  struct Case {
    int64_t low, high;
    size_t parts;
    size_t expected_ranges;
  };
  // The expected count is the smaller of parts and the number of values: 1 to 2 in 8 parts gives 2
  // ranges, not 8. The full int64_t span holds 2^64 values, one more than a uint64_t can count,
  // and the cases at either limit catch a step that runs past it.
  for (const Case& c : std::initializer_list<Case>{{1, 10, 3, 3},
                                                   {1, 12, 3, 3},
                                                   {5, 5, 8, 1},
                                                   {1, 2, 8, 2},
                                                   {-7, 7, 4, 4},
                                                   {0, 1'000'000, 8, 8},
                                                   {INT64_MIN, INT64_MAX, 4, 4},
                                                   {INT64_MAX - 2, INT64_MAX, 8, 3},
                                                   {INT64_MIN, INT64_MIN + 1, 1, 1}}) {
    const auto ranges = split_range(c.low, c.high, c.parts);
    // Must stop the test on a mismatch, because front() and back() are undefined on an empty
    // vector.
    ASSERT_EQ(ranges.size(), c.expected_ranges) << c.low << ".." << c.high << " in " << c.parts;
    EXPECT_EQ(ranges.front().first, c.low);
    EXPECT_EQ(ranges.back().second, c.high);
    for (size_t i = 0; i < ranges.size(); ++i) {
      EXPECT_LE(ranges[i].first, ranges[i].second);
      if (i > 0) {
        // The + 1 cannot overflow while the ranges ascend, since only the last may end at
        // INT64_MAX.
        EXPECT_EQ(ranges[i].first, ranges[i - 1].second + 1) << "a gap or an overlap after range " << i - 1;
      }
    }
  }
  // A range whose ends are reversed and a request for no parts both give no ranges, not an error.
  EXPECT_TRUE(split_range(3, 2, 4).empty());
  EXPECT_TRUE(split_range(1, 9, 0).empty());
}

// Opens a new archive with a table of two rows. The directory is declared first, so the handle is
// released before the directory is removed.
class ReaderTeamTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = open_database(ArchivePaths::under(dir_.sub("archive")));
    ASSERT_TRUE(opened) << opened.error().display();
    db_ = *opened;
    ASSERT_TRUE(lock_database(*db_).execute("CREATE TABLE t (v); INSERT INTO t VALUES (1), (2)"));
  }
  TempDir dir_;
  DatabaseHandle db_;
};

TEST_F(ReaderTeamTest, EveryReaderSeesTheMomentOfTheLockHold) {
  auto team = ReaderTeam::open(*db_, 3);
  ASSERT_TRUE(team) << team.error().display();
  {
    auto lock = lock_database(*db_);
    ASSERT_TRUE((*team)->begin_snapshots(lock));
  }
  // Committed after the snapshots but before any part has read. In SQLite a plain BEGIN fixes no
  // snapshot until the first read, so a team that only began its transactions would count 3 here.
  ASSERT_TRUE(lock_database(*db_).execute("INSERT INTO t VALUES (3)"));
  // Seven parts for three readers, so readers must take more than one. A slot still at -1 would
  // mean its part never ran.
  std::vector<int64_t> seen(7, -1);
  std::set<std::thread::id> threads;
  std::mutex mutex;
  ASSERT_TRUE((*team)->run(seen.size(), [&](size_t part, sqlite3* connection) -> Status {
    KV_ASSIGN(n, query_int(connection, "SELECT COUNT(*) FROM t"));
    // Each part writes its own slot and needs no lock. The set of thread ids is shared, so it
    // does.
    seen[part] = n;
    std::lock_guard guard(mutex);
    threads.insert(std::this_thread::get_id());
    return {};
  }));
  EXPECT_EQ(seen, std::vector<int64_t>(7, 2)) << "a part saw a write made after the snapshots";
  EXPECT_EQ(threads.size(), 3u) << "the parts did not run side by side on every reader";
  (*team)->end_snapshots();
  {
    auto lock = lock_database(*db_);
    ASSERT_TRUE((*team)->begin_snapshots(lock));
  }
  // Rewrites slots 0 to 2 only. seen[2] going from 2 to 3 shows that a new begin_snapshots moves
  // the team on to the later write.
  ASSERT_TRUE((*team)->run(3, [&](size_t part, sqlite3* connection) -> Status {
    KV_ASSIGN(n, query_int(connection, "SELECT COUNT(*) FROM t"));
    seen[part] = n;
    return {};
  }));
  EXPECT_EQ(seen[2], 3);
}

TEST_F(ReaderTeamTest, RefusesAMomentInsideATransactionAndReportsTheFirstFailedPart) {
  auto team = ReaderTeam::open(*db_, 2);
  ASSERT_TRUE(team) << team.error().display();
  {
    auto lock = lock_database(*db_);
    ASSERT_TRUE(lock.execute("BEGIN; INSERT INTO t VALUES (9)"));
    // Its uncommitted row is what the lock's holder sees, and no reader could.
    EXPECT_FALSE((*team)->begin_snapshots(lock));
    ASSERT_TRUE(lock.execute("ROLLBACK"));
    // The same lock hold works once the transaction is gone, so the refusal leaves the team
    // usable.
    ASSERT_TRUE((*team)->begin_snapshots(lock));
  }
  // Atomic because the parts add to it from different threads.
  std::atomic<int> ran{0};
  auto result = (*team)->run(5, [&](size_t part, sqlite3* connection) -> Status {
    ++ran;
    // Two parts fail, and the error returned must be that of the lower number, whichever thread
    // finishes first.
    if (part == 1 || part == 3) return fail(internal_error("part " + std::to_string(part)));
    return query_int(connection, "SELECT 1").has_value() ? Status{} : fail(internal_error("no read"));
  });
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().detail, "part 1");
  EXPECT_EQ(ran.load(), 5) << "every part runs, so each reader's work ends before the team is used again";
}

}  // namespace
}  // namespace kelvoran
