// A reader apart from the shared connection sees the state the lock guarded when its snapshot
// was taken, whatever is written afterwards, and reads while another thread holds the lock.
#include "database/apart_reader.hpp"

#include <gtest/gtest.h>

#include <future>

#include "core/archive_paths.hpp"
#include "database/connection.hpp"
#include "support/temp_dir.hpp"

namespace kelvoran {
namespace {

using testing::TempDir;

// Counts through the reader's own connection without taking the database lock, so the result is
// what its snapshot shows. A failed query gives -1, which no row count can equal.
int64_t rows_seen(const ApartReader& reader) {
  auto count = query_int(reader.connection(), "SELECT COUNT(*) FROM t");
  EXPECT_TRUE(count) << count.error().display();
  return count ? *count : -1;
}

TEST(ApartReader, SeesTheStateOfItsSnapshotUntilItTakesAnother) {
  TempDir dir;
  auto db = open_database(ArchivePaths::under(dir.sub("archive")));
  ASSERT_TRUE(db) << db.error().display();
  ASSERT_TRUE(lock_database(**db).execute("CREATE TABLE t (v); INSERT INTO t VALUES (1), (2)"));
  auto reader = ApartReader::open(**db, {.mmap_bytes = 1 << 20, .cache_kib = 64});
  ASSERT_TRUE(reader) << reader.error().display();
  {
    // begin_snapshot is handed the held lock. The scope releases it before the insert below asks
    // for the lock again on this same thread.
    auto lock = lock_database(**db);
    ASSERT_TRUE((*reader)->begin_snapshot(lock));
  }
  ASSERT_TRUE(lock_database(**db).execute("INSERT INTO t VALUES (3)"));
  EXPECT_EQ(rows_seen(**reader), 2) << "a write after the snapshot was seen";
  {
    // The earlier snapshot has not been ended: beginning another replaces it, and the third row
    // becomes visible.
    auto lock = lock_database(**db);
    ASSERT_TRUE((*reader)->begin_snapshot(lock));
  }
  EXPECT_EQ(rows_seen(**reader), 3);
  (*reader)->end_snapshot();
  EXPECT_FALSE((*reader)->in_snapshot());
}

TEST(ApartReader, ReadsWhileAnotherThreadHoldsTheLock) {
  TempDir dir;
  auto db = open_database(ArchivePaths::under(dir.sub("archive")));
  ASSERT_TRUE(db) << db.error().display();
  ASSERT_TRUE(lock_database(**db).execute("CREATE TABLE t (v); INSERT INTO t VALUES (1)"));
  auto reader = ApartReader::open(**db);
  ASSERT_TRUE(reader) << reader.error().display();
  {
    auto lock = lock_database(**db);
    ASSERT_TRUE((*reader)->begin_snapshot(lock));
  }
  // The lock stays held and the new row uncommitted until the count is back. If reading needed the
  // lock, read.get() would wait forever.
  auto held = lock_database(**db);
  ASSERT_TRUE(held.execute("BEGIN; INSERT INTO t VALUES (2)"));
  // The async policy forces a second thread; the default one could run the count on this thread
  // inside get().
  auto read = std::async(std::launch::async, [&] { return rows_seen(**reader); });
  EXPECT_EQ(read.get(), 1);
  ASSERT_TRUE(held.execute("COMMIT"));
}

TEST(ApartReader, RefusesAnArchiveWithoutAFile) {
  sqlite3* connection = nullptr;
  ASSERT_EQ(sqlite3_open(":memory:", &connection), SQLITE_OK);
  // An in-memory SQLite database opened this way belongs to its one connection, so a second
  // connection could not see its content and open has to refuse.
  Database in_memory(connection, ":memory:");
  auto reader = ApartReader::open(in_memory);
  ASSERT_FALSE(reader);
  EXPECT_EQ(reader.error().kind, ErrorKind::Internal);
  EXPECT_EQ(reader.error().detail, "the archive has no file to read apart");
}

}  // namespace
}  // namespace kelvoran
