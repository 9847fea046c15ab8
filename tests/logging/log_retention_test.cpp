// Which daily log files retention keeps: 13 files and 64 MiB besides today's, newest first.
#include "logging/log_retention.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>

#include <fmt/format.h>

#include "support/temp_dir.hpp"

namespace kelvoran {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

// The unsigned 64-bit type carries into products such as 65 * kMiB (68,157,440 bytes), matching
// the size parameter of make_file.
constexpr uint64_t kMiB = 1024 * 1024;
// Passed in as the current day, so no retention result here depends on the real clock. The other
// dates are picked around it: 2026-12-14 is the newest earlier day, 2027-01-03 lies in its future.
constexpr const char* kToday = "2026-12-15";

// A file of the given apparent size (sparse: nothing is written).
void make_file(const std::string& path, uint64_t size) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  // ASSERT macros return from the enclosing function, so this helper has to return void. A failure
  // leaves make_file only: the calling test goes on, already marked as failed.
  ASSERT_GE(fd, 0) << path;
  ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(size)), 0);
  ::close(fd);
}

// Zero padding makes alphabetical order equal date order (2026-11-30 before 2026-12-01), which the
// sorted comparison in the first test relies on.
std::string log_name(int year, int month, int day) { return fmt::format("kelvoran.log.{:04}-{:02}-{:02}", year, month, day); }

// Lists directories and symbolic links as well as files, by last path component.
std::set<std::string> names_in(const std::string& folder) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename());
  return names;
}

// Twenty others, 14 from December and 6 from November, total 20 MiB, so only the limit of 13 files
// acts. December 2 to 14 fill the places; December 1 and the six November days go.
TEST(LogRetention, KeepsTodayAndTheThirteenNewestOthers) {
  TempDir dir;
  make_file(dir.sub(std::string("kelvoran.log.") + kToday), 1);
  std::vector<std::string> older;
  for (int day = 1; day <= 14; ++day) older.push_back(log_name(2026, 12, day));
  for (int day = 25; day <= 30; ++day) older.push_back(log_name(2026, 11, day));
  ASSERT_EQ(older.size(), 20u);
  for (const auto& name : older) make_file(dir.sub(name), kMiB);

  auto deleted = prune_log_files(dir.path(), kToday);
  // Sorted because this test checks which files went, not in what order they were reported.
  std::sort(deleted.begin(), deleted.end());
  const std::vector<std::string> expected = {log_name(2026, 11, 25), log_name(2026, 11, 26), log_name(2026, 11, 27),
                                             log_name(2026, 11, 28), log_name(2026, 11, 29), log_name(2026, 11, 30),
                                             log_name(2026, 12, 1)};
  EXPECT_EQ(deleted, expected);
  // 21 files less 7 deleted: today's and the 13 kept.
  EXPECT_EQ(names_in(dir.path()).size(), 14u);
}

// Going from newest to oldest: 40 MiB fits, 30 more would make 70 and is dropped without being
// charged, 10 makes 50, 14 makes exactly 64, and one further byte is too much. Stopping at the
// first misfit would wrongly lose the files of the 12th and 11th.
TEST(LogRetention, ByteBudgetSkipsAFileThatDoesNotFitAndGoesOn) {
  TempDir dir;
  make_file(dir.sub(log_name(2026, 12, 14)), 40 * kMiB);
  make_file(dir.sub(log_name(2026, 12, 13)), 30 * kMiB);
  make_file(dir.sub(log_name(2026, 12, 12)), 10 * kMiB);
  make_file(dir.sub(log_name(2026, 12, 11)), 14 * kMiB);  // 40 + 10 + 14 = 64 MiB: exactly fits
  make_file(dir.sub(log_name(2026, 12, 10)), 1);          // one byte over
  // Compared unsorted, so the returned order, newest first, is pinned here too.
  EXPECT_EQ(prune_log_files(dir.path(), kToday),
            (std::vector<std::string>{log_name(2026, 12, 13), log_name(2026, 12, 10)}));
}

// At 70 MiB today's file alone would overrun the budget, and it would be the 14th file. An empty
// result shows that neither limit includes it.
TEST(LogRetention, TodaysFileNeverCountsAndAlwaysStays) {
  TempDir dir;
  make_file(dir.sub(std::string("kelvoran.log.") + kToday), 70 * kMiB);
  for (int day = 1; day <= 13; ++day) make_file(dir.sub(log_name(2026, 12, day)), kMiB);
  EXPECT_TRUE(prune_log_files(dir.path(), kToday).empty());
  EXPECT_EQ(names_in(dir.path()).size(), 14u);
}

// The future file uses one of the 13 places, leaving 12 for December 2 to 13, so December 1 goes.
// With 100 bytes each, the byte budget plays no part.
TEST(LogRetention, AFileDatedAfterTodayStaysAndTakesAPlace) {
  TempDir dir;
  make_file(dir.sub(log_name(2027, 1, 3)), 100);
  for (int day = 1; day <= 13; ++day) make_file(dir.sub(log_name(2026, 12, day)), 100);
  EXPECT_EQ(prune_log_files(dir.path(), kToday), std::vector<std::string>{log_name(2026, 12, 1)});

  // Whatever its size: it stays, and what it uses is gone from the budget of the others.
  TempDir big;
  // 65 MiB already exceeds the 64 MiB budget, so even a one-byte file no longer fits.
  make_file(big.sub(log_name(2027, 1, 3)), 65 * kMiB);
  make_file(big.sub(log_name(2026, 12, 14)), 1);
  EXPECT_EQ(prune_log_files(big.path(), kToday), std::vector<std::string>{log_name(2026, 12, 14)});
  EXPECT_TRUE(fs::exists(big.sub(log_name(2027, 1, 3))));
}

// The 14 dated files are one over the limit, so exactly one deletion is due. A stranger that took
// a place would push out a second file.
TEST(LogRetention, NamesThatAreNotDailyLogFilesAreNeverDeleted) {
  TempDir dir;
  for (int day = 1; day <= 14; ++day) make_file(dir.sub(log_name(2026, 12, day)), 1);  // forces deletions
  const std::vector<std::string> strangers = {"kelvoran.log", "kelvoran.log.2026-1-15", "kelvoran.log.2026-12-15.old",
                                              "kelvoran.log.2026_12_01", "other.log.2025-01-01", "panic.log"};
  for (const auto& name : strangers) make_file(dir.sub(name), 1);
  // This directory and the link below bear valid daily names with the oldest dates, so they would
  // be the first to go if names alone decided.
  fs::create_directories(dir.sub("kelvoran.log.2020-01-01"));
  fs::create_symlink(dir.sub(log_name(2026, 12, 14)), dir.sub("kelvoran.log.2020-01-02"));

  const auto deleted = prune_log_files(dir.path(), kToday);
  EXPECT_EQ(deleted, std::vector<std::string>{log_name(2026, 12, 1)});
  for (const auto& name : strangers) EXPECT_TRUE(fs::exists(dir.sub(name))) << name;
  EXPECT_TRUE(fs::is_directory(dir.sub("kelvoran.log.2020-01-01")));
  // is_symlink looks at the link itself, whereas exists would follow it to the log of December 14.
  EXPECT_TRUE(fs::is_symlink(dir.sub("kelvoran.log.2020-01-02")));
}

TEST(LogRetention, AFolderThatCannotBeListedDeletesNothing) {
  // The caller gets an empty list, not an exception.
  EXPECT_TRUE(prune_log_files("/nonexistent/kelvoran/logs", kToday).empty());
}

// The near misses include texts as long as a real date, 2026/12/15 and 20261-2-15, so the
// positions of digits and dashes matter, not just the length.
TEST(LogFileName, MatchesTheDailyPatternOnly) {
  struct Case {
    const char* name;
    std::optional<std::string> date;
  };
  const Case cases[] = {
      {"kelvoran.log.2026-12-15", "2026-12-15"},
      {"kelvoran.log.9999-99-99", "9999-99-99"},  // digits are not range-checked
      {"kelvoran.log.2026-1-15", std::nullopt},
      {"kelvoran.log.2026-12-15.old", std::nullopt},
      {"kelvoran.log.2026/12/15", std::nullopt},
      {"kelvoran.log", std::nullopt},
      {"Kelvoran.log.2026-12-15", std::nullopt},
      {"kelvoran.log.20261-2-15", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(log_file_date(c.name), c.date) << c.name;
}

// The wait is the rest of the day plus 60 seconds: at 00:00:30 that is 86,370 + 60 = 86,430. For
// -1 the answer equals the one for midnight, not the 61 that counting from 23:59:59 would give.
TEST(LogRetentionSchedule, SleepsUntilOneMinutePastMidnightOfTheNextDay) {
  const int64_t day = 1797292800;  // 2026-12-15 00:00:00 UTC
  ASSERT_EQ(utc_date_text_at(day), "2026-12-15");
  struct Case {
    int64_t at;
    int64_t sleep;
  };
  const Case cases[] = {
      {day + 86400 - 30, 90},        // 23:59:30: wakes at 00:01:00 of the next day
      {day + 30, 86430},             // 00:00:30: not 30 s later, but on the next day
      {day + 60, 86400},             // exactly 00:01:00
      {day + 61, 86399},
      {day, 86460},
      {-1, 86460},                   // a clock before 1970
  };
  for (const auto& c : cases) EXPECT_EQ(seconds_until_next_retention(c.at), c.sleep) << c.at;
}

// Here -1 does fall on the day before 1970 began, unlike in the schedule above, and 2000-02-29
// covers the leap day of a century year.
TEST(UtcDate, ZeroPadded) {
  EXPECT_EQ(utc_date_text_at(0), "1970-01-01");
  EXPECT_EQ(utc_date_text_at(951782400), "2000-02-29");
  EXPECT_EQ(utc_date_text_at(-1), "1969-12-31");
}

}  // namespace
}  // namespace kelvoran
