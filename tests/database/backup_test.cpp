/*
 * Checks the copy made of an archive database before its format is upgraded: when one is made, how
 * it is named, how it is verified and which older copies are removed afterwards. Some tests go
 * through open_database, which backs up and then migrates; others call backup_before_upgrade
 * directly with a chosen format and stamp, so that names can be predicted. Results are judged by
 * the names left in the backups folder and by opening the files with separate connections. File
 * times are set by hand because pruning ranks backups by them.
 */
#include "database/backup.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <set>

#include "core/clock.hpp"
#include "database/connection.hpp"
#include "older_format.hpp"
#include "support/temp_dir.hpp"

namespace kelvoran {
namespace {

namespace fs = std::filesystem;
using testing::build_database_in_format;
using testing::count_rows;
using testing::RawConnection;
using testing::TempDir;
using testing::write_file;

// A missing folder gives an empty set: the error goes into ec and the iterator is already at its
// end. Tests can therefore ask before any backup has created the folder.
std::set<std::string> names_in(const std::string& folder) {
  std::set<std::string> names;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(folder, ec)) names.insert(entry.path().filename().string());
  return names;
}

// Sets access and modification time alike, on a link itself and not on its target. A failing
// ASSERT leaves only this helper; the calling test goes on.
void set_mtime(const std::string& path, time_t seconds, long nanos = 0) {
  const timespec times[2] = {{seconds, nanos}, {seconds, nanos}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

// Members are built in the order declared, so dir has to come first: the other two are derived
// from it. SetUp does not create the backups folder by name; tests that place files there
// beforehand do so themselves.
class BackupTest : public ::testing::Test {
 protected:
  TempDir dir;
  ArchivePaths paths = ArchivePaths::under(dir.sub("archive"));
  std::string backups = dir.sub("archive/backups");

  void SetUp() override { fs::create_directories(paths.data_dir); }
};

TEST_F(BackupTest, OpeningAnOlderFormatBacksItUpVerifiedBeforeMigrating) {
  build_database_in_format(paths.database, 3);
  // The stamp in the backup's name is in milliseconds, so two clock readings around the open give
  // its bounds.
  const int64_t before = unix_millis();
  auto opened = open_database(paths);
  const int64_t after = unix_millis();
  ASSERT_TRUE(opened) << opened.error().display();
  // Drops this handle on the database before the files are opened again below.
  opened->reset();

  const auto names = names_in(backups);
  ASSERT_EQ(names.size(), 1u);
  const std::string name = *names.begin();
  std::smatch match;
  // regex_match has to cover the whole name, so a ".partial" ending or a counter after the stamp
  // would fail here.
  ASSERT_TRUE(std::regex_match(name, match, std::regex(R"(kelvoran-v3-to-v7-([1-9][0-9]*)\.db)"))) << name;
  const int64_t stamp = std::stoll(match[1]);
  EXPECT_GE(stamp, before);
  EXPECT_LE(stamp, after);

  RawConnection copy(backups + "/" + name, SQLITE_OPEN_READONLY);
  // The copy still reports format 3 because it was taken before the migration, while the archive's
  // own database has moved on to 7.
  EXPECT_EQ(copy.integer("PRAGMA user_version"), 3);
  EXPECT_EQ(copy.text("PRAGMA integrity_check"), "ok");
  EXPECT_EQ(count_rows(copy.get(), "events"), 2);
  EXPECT_EQ(count_rows(copy.get(), "analysis_cache"), 1) << "the copy is of the old format, cache included";
  RawConnection db(paths.database);
  EXPECT_EQ(db.integer("PRAGMA user_version"), 7);
}

TEST_F(BackupTest, NewAndCurrentFormatsMakeNoBackup) {
  ASSERT_TRUE(open_database(paths));  // format 0 becomes 7
  ASSERT_TRUE(open_database(paths));  // format 7
  EXPECT_TRUE(names_in(backups).empty());
}

TEST_F(BackupTest, TakesTheNextCounterWhenTheNameOrItsPartialIsTaken) {
  build_database_in_format(paths.database, 2);
  RawConnection db(paths.database);
  // The same stamp, 1234, is used twice on purpose so that the second call meets a taken name and
  // adds "-1".
  auto first = backup_before_upgrade(db.get(), paths.database, 2, 1234);
  ASSERT_TRUE(first) << first.error().display();
  EXPECT_EQ(*first, backups + "/kelvoran-v2-to-v7-1234.db");
  auto second = backup_before_upgrade(db.get(), paths.database, 2, 1234);
  ASSERT_TRUE(second) << second.error().display();
  EXPECT_EQ(*second, backups + "/kelvoran-v2-to-v7-1234-1.db");

  // A partial left by a process that died keeps its name out of use, and is never listed.
  write_file(backups + "/kelvoran-v2-to-v7-99.db.partial", "left over");
  auto third = backup_before_upgrade(db.get(), paths.database, 2, 99);
  ASSERT_TRUE(third) << third.error().display();
  EXPECT_EQ(*third, backups + "/kelvoran-v2-to-v7-99-1.db");
  EXPECT_TRUE(fs::exists(backups + "/kelvoran-v2-to-v7-99.db.partial"));
  EXPECT_EQ(db.integer("PRAGMA user_version"), 2) << "the source is only read";
}

TEST_F(BackupTest, KeepsTheThreeNewestAndNeverTheJustMadeOneOut) {
  build_database_in_format(paths.database, 4);
  fs::create_directories(backups);
  const time_t now = time(nullptr);
  // Five older backups, newest last, plus files that are never backups.
  for (int i = 1; i <= 5; ++i) {
    const std::string path = backups + "/kelvoran-v1-to-v7-" + std::to_string(i) + ".db";
    write_file(path, "old");
    // The times run from now - 999 for the first to now - 995 for the fifth, all older than the
    // backup about to be made. That one and numbers 5 and 4 are the three kept.
    set_mtime(path, now - 1000 + i);
  }
  write_file(backups + "/kelvoran-v3-to-v7-1-2-3.db", "four groups");
  // Time 1 makes this file and the notes older than the real backups, so pruning by time without
  // checking the name would delete them first.
  set_mtime(backups + "/kelvoran-v3-to-v7-1-2-3.db", 1);
  write_file(backups + "/notes.txt", "text");
  set_mtime(backups + "/notes.txt", 1);
  // The name fits a backup but the entry is a link. It has to survive without using up one of the
  // three places, or number 4 would be gone.
  fs::create_symlink(backups + "/notes.txt", backups + "/kelvoran-v2-to-v7-7.db");

  RawConnection db(paths.database);
  auto made = backup_before_upgrade(db.get(), paths.database, 4, 5000);
  ASSERT_TRUE(made) << made.error().display();
  EXPECT_EQ(names_in(backups), (std::set<std::string>{"kelvoran-v4-to-v7-5000.db", "kelvoran-v1-to-v7-5.db",
                                                      "kelvoran-v1-to-v7-4.db", "kelvoran-v3-to-v7-1-2-3.db",
                                                      "notes.txt", "kelvoran-v2-to-v7-7.db"}));
}

TEST_F(BackupTest, ANewBackupOutrankedByFutureTimesStaysAsAFourth) {
  build_database_in_format(paths.database, 5);
  fs::create_directories(backups);
  // Numbers 2 to 4 are the three newest and fill the places, so only number 1 is removed. The new
  // backup ranks behind them but is kept all the same, which leaves four files.
  const time_t future = time(nullptr) + 100000;
  for (int i = 1; i <= 4; ++i) {
    const std::string path = backups + "/kelvoran-v5-to-v7-" + std::to_string(i) + ".db";
    write_file(path, "future");
    set_mtime(path, future + i);
  }
  RawConnection db(paths.database);
  ASSERT_TRUE(backup_before_upgrade(db.get(), paths.database, 5, 77));
  EXPECT_EQ(names_in(backups), (std::set<std::string>{"kelvoran-v5-to-v7-77.db", "kelvoran-v5-to-v7-4.db",
                                                      "kelvoran-v5-to-v7-3.db", "kelvoran-v5-to-v7-2.db"}));
}

TEST_F(BackupTest, EqualTimesRankTheLaterNameAsNewer) {
  build_database_in_format(paths.database, 6);
  fs::create_directories(backups);
  const time_t now = time(nullptr) + 50000;  // all four outrank the new one
  for (const char* name : {"kelvoran-v6-to-v7-1.db", "kelvoran-v6-to-v7-2.db", "kelvoran-v6-to-v7-3.db",
                           "kelvoran-v6-to-v7-4.db"}) {
    write_file(backups + "/" + name, "same time");
    // Seconds and nanoseconds are identical, so only the name can decide the rank, and number 1 is
    // the one that goes.
    set_mtime(backups + "/" + name, now, 5);
  }
  RawConnection db(paths.database);
  ASSERT_TRUE(backup_before_upgrade(db.get(), paths.database, 6, 9));
  EXPECT_EQ(names_in(backups), (std::set<std::string>{"kelvoran-v6-to-v7-9.db", "kelvoran-v6-to-v7-4.db",
                                                      "kelvoran-v6-to-v7-3.db", "kelvoran-v6-to-v7-2.db"}));
}

// An index whose entries no longer match its definition: VACUUM INTO copies index pages as they
// are, so the copy fails "PRAGMA integrity_check".
void corrupt_an_index(const std::string& path) {
  RawConnection db(path);
  // The columns hold different values so that an index on a (1, 2, 3) cannot pass for one on b
  // (100, 200, 300).
  db.exec("CREATE TABLE scratch (a INTEGER, b INTEGER); CREATE INDEX scratch_a ON scratch(a);"
          "INSERT INTO scratch VALUES (1, 100), (2, 200), (3, 300);");
  // With writable_schema on, the stored definition can be edited as plain text. The index pages
  // are not rebuilt and keep the values of a.
  db.exec("PRAGMA writable_schema = ON;"
          "UPDATE sqlite_schema SET sql = 'CREATE INDEX scratch_a ON scratch(b)' WHERE name = 'scratch_a';"
          "PRAGMA writable_schema = OFF;");
}

TEST_F(BackupTest, ACorruptDatabaseLeavesNoBackupAndDoesNotStart) {
  build_database_in_format(paths.database, 3);
  corrupt_an_index(paths.database);
  {
    // A fresh connection reads the altered definition. The scope closes it before open_database
    // runs.
    RawConnection check(paths.database);
    ASSERT_NE(check.text("PRAGMA integrity_check"), "ok") << "the fixture must be corrupt";
  }
  auto opened = open_database(paths);
  ASSERT_FALSE(opened);
  const std::string text = opened.error().display();
  // rfind with position 0 can match only at the start, so this tests how the message begins.
  EXPECT_EQ(text.rfind("invalid input: this archive's database needs upgrading from format 3 to 7, and KELVORAN "
                       "backs it up before upgrading, but the backup could not be made, so nothing was changed: ",
                       0),
            0u)
      << text;
  EXPECT_NE(text.find("the database backup failed its integrity check: "), std::string::npos) << text;
  EXPECT_TRUE(names_in(backups).empty()) << "neither a backup nor a partial copy remains";
  RawConnection db(paths.database);
  // The upgrade must not begin without a verified backup, so the database is still in format 3.
  EXPECT_EQ(db.integer("PRAGMA user_version"), 3);
}

TEST_F(BackupTest, ACopyReportingAnotherFormatIsRemoved) {
  build_database_in_format(paths.database, 3);
  RawConnection db(paths.database);
  // The file is in format 3 but the caller claims 4. The mismatch is found by asking the copy, so
  // a copy already exists and has to be removed again.
  auto made = backup_before_upgrade(db.get(), paths.database, 4, 1);
  ASSERT_FALSE(made);
  EXPECT_EQ(made.error().display(), "internal error: the database backup reports format 3, expected 4");
  EXPECT_TRUE(names_in(backups).empty());
}

TEST(BackupNames, RecogniseOnlyWhatBackupsAreNamed) {
  struct Case {
    const char* name;
    bool backup;
  };
  // A name has a source format, a target format, a stamp and at most one counter, each made of
  // digits. "1-2" is therefore a stamp with its counter, while "1-2-3" has one group too many.
  // Letter case counts, and a partial copy is not a backup.
  const Case cases[] = {
      {"kelvoran-v3-to-v7-1700000000000.db", true},
      {"kelvoran-v3-to-v7-1700000000000-2.db", true},
      {"kelvoran-v12-to-v7-5.db", true},
      {"kelvoran-v3-to-v7-1-2-3.db", false},
      {"kelvoran-v3-to-v7-1.db.partial", false},
      {"kelvoran-v3-to-v7.db", false},
      {"kelvoran-v3-to-v7-.db", false},
      {"kelvoran-v3-to-v7-x.db", false},
      {"kelvoran-v-to-v7-1.db", false},
      {"kelvoran-vx-to-v7-1.db", false},
      {"kelvoran-v3-to-v7--1.db", false},
      {"kelvoran-v3-to-v7-1-.db", false},
      {"kelvoran-v3-to-v7-1", false},
      {"Kelvoran-v3-to-v7-1.db", false},
      {"kelvoran-v3-to-v3-to-v7-1.db", false},
  };
  for (const Case& c : cases) EXPECT_EQ(is_backup_file_name(c.name), c.backup) << c.name;
  EXPECT_EQ(backups_dir("/a/b/kelvoran.db"), "/a/b/backups");
  // A bare file name has no folder part, so its backups go below the current directory.
  EXPECT_EQ(backups_dir("kelvoran.db"), "./backups");
  EXPECT_EQ(partial_path("/x/y.db"), "/x/y.db.partial");
}

}  // namespace
}  // namespace kelvoran
