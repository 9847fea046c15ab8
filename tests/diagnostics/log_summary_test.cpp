// The logs folder as a diagnostic report sees it: its daily files, the crash count of
// panic.log, and the most recent redacted lines across the daily files.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "core/fatal.hpp"
#include "core/utf8.hpp"
#include "diagnostics/bounded_line_queue.hpp"
#include "diagnostics/log_summary.hpp"
#include "support/temp_dir.hpp"

namespace kelvoran {
namespace {

using testing::TempDir;
using testing::write_file;

// Writes small log folders by hand and checks what the summary draws from them: the list of daily
// files, the number of panic records, and the newest lines left after redaction. The listing comes
// first and is passed on to recent_redacted_lines, so a file may vanish between the two steps.
// BoundedLineQueue is tested by itself, as the holder of a limited number of newest lines. stamped
// builds lines that the filter accepts and puts the number into the timestamp, so that a line out
// of place is easy to recognise.
std::string stamped(int i, const std::string& rest) {
  return fmt::format("2024-05-01T10:00:{:02}.{:06}Z INFO kelvoran_lib::test: {}", i % 60, i, rest);
}

TEST(BoundedLineQueue, HoldsTheNewestLinesOldestFirst) {
  BoundedLineQueue queue(3);
  // The fourth push drops "a". Appending a queue that holds "e" then drops "b", which leaves c, d
  // and e.
  for (const char* line : {"a", "b", "c", "d"}) queue.push(line);
  BoundedLineQueue later(3);
  later.push("e");
  queue.append(std::move(later));
  EXPECT_EQ(std::move(queue).take_lines(), (std::vector<std::string>{"c", "d", "e"}));

  BoundedLineQueue small(5);
  small.push("x");
  // The appended queue is full already, so its five lines push out the older "x" altogether.
  BoundedLineQueue many(5);
  for (const char* line : {"1", "2", "3", "4", "5"}) many.push(line);
  small.append(std::move(many));
  EXPECT_EQ(std::move(small).take_lines(), (std::vector<std::string>{"1", "2", "3", "4", "5"}));
}

TEST(LogSummary, ListsOnlyTheDailyFilesSortedByName) {
  TempDir logs;
  // The later day is written first, so the expected order cannot come from the order of creation.
  write_file(logs.sub("kelvoran.log.2024-05-02"), "12345");
  write_file(logs.sub("kelvoran.log.2024-05-01"), "abc");
  write_file(logs.sub("kelvoran.log"), "not daily");
  write_file(logs.sub("kelvoran.log.2024-5-1"), "short date");
  write_file(logs.sub("panic.log"), "");
  std::filesystem::create_directory(logs.sub("kelvoran.log.2024-05-03"));
  // The link has a daily name and leads to a regular file, yet it must not be listed; the folder
  // of such a name is left out too.
  std::filesystem::create_symlink(logs.sub("kelvoran.log.2024-05-01"), logs.sub("kelvoran.log.2024-05-04"));

  EXPECT_EQ(list_log_files(logs.path()),
            (std::vector<LogFileEntry>{{"kelvoran.log.2024-05-01", 3}, {"kelvoran.log.2024-05-02", 5}}));
  EXPECT_TRUE(list_log_files(logs.sub("missing")).empty());
}

TEST(LogSummary, TheLast400AcceptedLinesAcrossTheFilesOldestFirst) {
  TempDir logs;
  // 1,000 accepted lines over three days, with lines the filter drops in between.
  const int per_file[] = {400, 350, 250};
  // The number runs on across the three files, so a line's n tells its place in the whole log.
  int n = 0;
  for (int day = 0; day < 3; ++day) {
    std::string text;
    for (int i = 0; i < per_file[day]; ++i, ++n) {
      // Odd lines end in a carriage return and line feed. The expected lines have neither, so both
      // endings must be stripped.
      text += stamped(n, fmt::format("line n={}", n)) + (n % 2 ? "\r\n" : "\n");
      // These extra lines must not use up places among the 400; if they did, fewer accepted lines
      // would come back.
      if (i % 50 == 0) text += "    a continuation at /home/alice\n2024-05-01T10:00:00Z info t: lower case\n";
    }
    write_file(logs.sub(fmt::format("kelvoran.log.2024-05-0{}", day + 1)), text);
  }
  const auto files = list_log_files(logs.path());
  ASSERT_EQ(files.size(), 3u);
  const auto lines = recent_redacted_lines(logs.path(), files);
  ASSERT_EQ(lines.size(), 400u);
  // 1000 accepted lines less 400 makes 600 the first one kept. The last file supplies 750 to 999,
  // the middle one 600 to 749, and the first none.
  for (int i = 0; i < 400; ++i) EXPECT_EQ(lines[i], stamped(600 + i, fmt::format("line n={}", 600 + i))) << i;
  EXPECT_EQ(lines.back(), stamped(999, "line n=999"));
}

TEST(LogSummary, LinesAreDecodedLosslyAndAFinalLineWithoutFeedCounts) {
  TempDir logs;
  // The byte 0xff is not valid UTF-8 and comes back as the three bytes of the replacement
  // character U+FFFD. The empty line between the second and third entries is dropped.
  write_file(logs.sub("kelvoran.log.2024-05-01"),
             stamped(1, "bad \xff byte") + "\n" + stamped(2, "kept path=/x") + "\n\n" + stamped(3, "unfinished"));
  const auto lines = recent_redacted_lines(logs.path(), list_log_files(logs.path()));
  EXPECT_EQ(lines, (std::vector<std::string>{stamped(1, "bad \xEF\xBF\xBD byte"), stamped(2, "kept path=<redacted>"),
                                             stamped(3, "unfinished")}));
  for (const auto& l : lines) EXPECT_TRUE(is_valid_utf8(l));
}

TEST(LogSummary, AFileGoneSinceTheListingIsPassedOver) {
  TempDir logs;
  write_file(logs.sub("kelvoran.log.2024-05-02"), stamped(2, "second") + "\n");
  // The list is made by hand: its first file does not exist, and the size of 10 is less than the
  // second file's length. That line still comes back whole, so the listed size does not limit the
  // reading.
  const std::vector<LogFileEntry> files = {{"kelvoran.log.2024-05-01", 10}, {"kelvoran.log.2024-05-02", 10}};
  EXPECT_EQ(recent_redacted_lines(logs.path(), files), std::vector<std::string>{stamped(2, "second")});
}

TEST(LogSummary, PanicRecordsAreCountedInPanicLogOnly) {
  TempDir logs;
  EXPECT_EQ(count_panic_records(logs.path()), 0u);  // no panic.log
  write_fatal_record(logs.path(), 1000, "main", "src/a.cpp:1", "first");
  write_fatal_record(logs.path(), 2000, "worker", "src/b.cpp:2", "second");
  EXPECT_EQ(count_panic_records(logs.path()), 2u);

  write_file(logs.sub("panic.log.1"), "=== KELVORAN panic\n=== KELVORAN panic\n");
  EXPECT_EQ(count_panic_records(logs.path()), 2u);  // the rotated file is not read

  // Three markers stand on one line and the last lacks its final letter, so occurrences are
  // counted, not lines, and a cut-off marker does not count.
  write_file(logs.sub("panic.log"), "=== KELVORAN panic=== KELVORAN panic=== KELVORAN pani");
  EXPECT_EQ(count_panic_records(logs.path()), 2u);
  // A complete marker is present, but one invalid byte makes the count 0 for the whole file.
  write_file(logs.sub("panic.log"), "=== KELVORAN panic at 1 ms\n\xff\n");
  EXPECT_EQ(count_panic_records(logs.path()), 0u);  // not UTF-8
}

TEST(LogSummary, SummaryOfAFolderThatIsNotThere) {
  TempDir root;
  const LogSummary summary = summarize_logs(root.sub("logs"));
  EXPECT_TRUE(summary.files.empty());
  EXPECT_EQ(summary.panic_records, 0u);
  EXPECT_TRUE(summary.lines.empty());
}

}  // namespace
}  // namespace kelvoran
