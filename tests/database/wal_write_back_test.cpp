// The write-ahead log written back into the database file on a connection of its own.
#include "database/wal_write_back.hpp"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <string>

#include "core/archive_paths.hpp"
#include "database/connection.hpp"
#include "support/temp_dir.hpp"

namespace kelvoran {
namespace {

using testing::TempDir;

// How many rows of table t the database file holds by itself, without its log: the file is
// copied alone and the copy opened read-only. -1 when the copy has no such table.
int64_t rows_in_file_alone(const TempDir& dir, const std::string& database) {
  const std::string copy = dir.sub("alone.db");
  std::filesystem::remove(copy);
  std::filesystem::copy_file(database, copy);
  sqlite3* connection = nullptr;
  EXPECT_EQ(sqlite3_open_v2(copy.c_str(), &connection, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
  auto count = query_int(connection, "SELECT COUNT(*) FROM t");
  sqlite3_close_v2(connection);
  return count ? *count : -1;
}

// A commit made with the automatic write-back held off lives only in the log; the write-back
// puts it into the file without the archive's lock, which this thread holds all along.
TEST(WalWriteBack, PutsACommitIntoTheFileWithoutTheArchiveLock) {
  TempDir dir;
  auto db = open_database(ArchivePaths::under(dir.sub("archive")));
  ASSERT_TRUE(db) << db.error().display();
  auto lock = lock_database(**db);
  ASSERT_TRUE(lock.execute("PRAGMA wal_autocheckpoint = 0; CREATE TABLE t (v); "
                           "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 5000) "
                           "INSERT INTO t SELECT i FROM n"));
  ASSERT_EQ(rows_in_file_alone(dir, (*db)->path()), -1) << "the commit was already written back";

  (*db)->write_back_log();
  (*db)->wait_for_log_write_back();
  EXPECT_EQ(rows_in_file_alone(dir, (*db)->path()), 5000);
  // A second request after the first has ended runs again.
  ASSERT_TRUE(lock.execute("INSERT INTO t VALUES (0)"));
  (*db)->write_back_log();
  (*db)->wait_for_log_write_back();
  EXPECT_EQ(rows_in_file_alone(dir, (*db)->path()), 5001);
}

// A database that is not there is left alone: the write-back never makes an empty one in its
// place, and ends without a throw or a hang.
TEST(WalWriteBack, NeverMakesADatabaseThatIsNotThere) {
  TempDir dir;
  WalWriteBack write_back(dir.sub("kelvoran.db"));
  write_back.request();
  write_back.request();
  write_back.wait_idle();
  EXPECT_FALSE(std::filesystem::exists(dir.sub("kelvoran.db")));
}

}  // namespace
}  // namespace kelvoran
