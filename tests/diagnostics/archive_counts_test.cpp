// The archive's sizes as a diagnostic report gives them, from a real database and real folders.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "database/backup.hpp"
#include "diagnostics/archive_counts.hpp"
#include "support/test_archive.hpp"

namespace kelvoran {
namespace {

using testing::TempDir;
using testing::TestArchive;
using testing::write_file;

// Fills throwaway archives and folders with known contents and compares the figures that
// count_archive, count_migration_backups and quick_check give for them. Rows are added through the
// archive's helpers, while objects are written straight into the folder, so table counts and disk
// counts can be told apart. Two tests also read queries_performed before and after a call, which
// pins how many times that call may go to the database.
TEST(ArchiveCounts, CountsTheRowsOfEachTableAndWhatTheDiskHolds) {
  TestArchive archive;
  const std::string project = archive.add_project("P", "/p");
  archive.add_project("Q", "/q");
  archive.add_file(project, "a.png");
  write_file(archive.paths().objects + "/ab/abcdef", "12345");
  // A file under .tmp lies inside the objects folder but may add neither to the object count nor
  // to the bytes, so the five bytes of "12345" are the whole expected size.
  write_file(archive.paths().objects + "/.tmp/staged", "not counted");

  const uint64_t queries_before = archive.db().queries_performed();
  auto counts = count_archive(archive.db(), archive.paths());
  ASSERT_TRUE(counts) << counts.error().display();
  EXPECT_EQ(archive.db().queries_performed(), queries_before + 1) << "the seven counts are one hold";
  EXPECT_EQ(counts->projects, 2);
  EXPECT_EQ(counts->files, 1);
  EXPECT_EQ(counts->snapshots, 0);
  EXPECT_EQ(counts->events, 0);
  // The object has no row, so the recorded count stays 0 while the disk count is 1.
  EXPECT_EQ(counts->objects_recorded, 0);
  EXPECT_EQ(counts->objects_on_disk, 1);
  EXPECT_EQ(counts->object_bytes_on_disk, 5);
  EXPECT_GT(counts->database_bytes, 0);
  EXPECT_EQ(counts->preservations, 0);
  EXPECT_EQ(counts->artifacts, 0);
  EXPECT_EQ(counts->migration_backups, 0u);  // no backups folder
}

TEST(ArchiveCounts, ACountThatFailsIsTheDatabaseError) {
  TestArchive archive;
  {
    // The inner block ends the hold on the database before count_archive needs it.
    auto lock = lock_database(archive.db());
    ASSERT_TRUE(lock.execute("ALTER TABLE artifacts RENAME TO artifacts_moved"));
  }
  auto counts = count_archive(archive.db(), archive.paths());
  ASSERT_FALSE(counts);
  EXPECT_EQ(counts.error().kind, ErrorKind::Database);
}

TEST(ArchiveCounts, MigrationBackupsAreTheEntriesWithBackupNames) {
  TempDir folder;
  EXPECT_EQ(count_migration_backups(folder.sub("backups")), 0u);  // cannot be listed
  // Three of these eight names count: a number after the versions, optionally followed by one more
  // such as -2. A third number, a missing number, a further ending and an upper-case .DB each rule
  // a name out.
  for (const char* name : {"kelvoran-v3-to-v7-1700000000000.db", "kelvoran-v3-to-v7-1700000000000-2.db",
                           "kelvoran-v6-to-v7-5.db", "kelvoran-v6-to-v7-1-2-3.db", "kelvoran-v3-to-v7-1.db.partial", "notes.txt",
                           "kelvoran-v3-to-v7-.db", "kelvoran-v3-to-v7-1.DB"}) {
    write_file(folder.sub(std::string("backups/") + name), "x");
  }
  write_file(folder.sub("backups/kelvoran-v3-to-v7-9\xff.db"), "not UTF-8");
  EXPECT_EQ(count_migration_backups(folder.sub("backups")), 3u);
}

TEST(ArchiveCounts, QuickCheckOfAHealthyDatabaseIsOk) {
  TestArchive archive;
  const uint64_t queries_before = archive.db().queries_performed();
  EXPECT_EQ(quick_check(archive.db()), "ok");
  EXPECT_EQ(archive.db().queries_performed(), queries_before + 1);
}

}  // namespace
}  // namespace kelvoran
