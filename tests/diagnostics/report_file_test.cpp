// Writing the report file: all or nothing at the chosen path, never a temporary left behind.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "diagnostics/report_file.hpp"
#include "support/temp_dir.hpp"

namespace kelvoran {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

// Writes reports into temporary folders and checks two things after each outcome: what stands at
// the chosen path, and which names the folder holds. The writer goes through a temporary file
// beside the destination and a rename, so a failure on the way must leave the earlier contents in
// place. names_in shows a leftover temporary file as an extra name, and it sorts because a
// directory listing has no fixed order. The fixture's locks are handed to each write, which lets
// writers to one path wait for each other.
std::vector<std::string> names_in(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// Must match the name the writer picks, or the planted link would not be in its way. For
// report.json and process 42 it is .report.json.42.kelvoran.tmp, so threads of one process share
// it.
std::string temp_name_for(const std::string& name) { return fmt::format(".{}.{}.kelvoran.tmp", name, ::getpid()); }

class ReportFile : public ::testing::Test {
 public:
  // Shared by the threads of the concurrent test; with a separate set for each writer they would
  // not exclude one another.
  DestinationLocks locks;
};

TEST_F(ReportFile, WritesTheWholeTextCreatingMissingFolders) {
  TempDir out;
  const std::string destination = out.sub("a/b/report.json");
  auto written = write_report_file(locks, destination, "{\n  \"x\": 1\n}");
  ASSERT_TRUE(written) << written.error().display();
  // The result is the length in bytes: 2 for the first line with its line feed, 9 for the second,
  // 1 for the closing brace.
  EXPECT_EQ(*written, 12u);
  EXPECT_EQ(read_file(destination), "{\n  \"x\": 1\n}");
  EXPECT_EQ(names_in(out.sub("a/b")), std::vector<std::string>{"report.json"});
}

TEST_F(ReportFile, ReplacesAnExistingFileWhole) {
  TempDir out;
  const std::string destination = out.sub("report.json");
  // The old file is far longer than the new text, so writing over it without cutting it off would
  // leave a tail of o's.
  write_file(destination, std::string(10000, 'o'));
  ASSERT_TRUE(write_report_file(locks, destination, "new"));
  EXPECT_EQ(read_file(destination), "new");
  EXPECT_EQ(names_in(out.path()), std::vector<std::string>{"report.json"});
}

TEST_F(ReportFile, AFailedRenameLeavesWhatWasThereAndNoTemporaryFile) {
  TempDir out;
  // A folder at the chosen path: the rename cannot replace it.
  const std::string destination = out.sub("report.json");
  write_file(destination + "/earlier.json", "earlier");
  auto written = write_report_file(locks, destination, "report");
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().kind, ErrorKind::IoAt);
  // The error names the path the user chose, not the temporary file that could not be moved there.
  EXPECT_EQ(written.error().path, destination);
  EXPECT_EQ(read_file(destination + "/earlier.json"), "earlier");
  EXPECT_EQ(names_in(out.path()), std::vector<std::string>{"report.json"});
}

TEST_F(ReportFile, AParentThatCannotBeCreatedIsTheErrorOnThatFolder) {
  TempDir out;
  write_file(out.sub("plain"), "a file, not a folder");
  auto written = write_report_file(locks, out.sub("plain/inner/report.json"), "report");
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().kind, ErrorKind::IoAt);
  // The path in the error is the parent folder that could not be created, not the report's own
  // path.
  EXPECT_EQ(written.error().path, out.sub("plain/inner"));
  EXPECT_EQ(read_file(out.sub("plain")), "a file, not a folder");
}

TEST_F(ReportFile, ALinkPlantedUnderTheTemporaryNameIsNotFollowed) {
  TempDir out;
  write_file(out.sub("victim"), "keep me");
  // The link leads to a file with contents worth keeping. Writing through it would replace "keep
  // me", so the write has to fail at the temporary name.
  fs::create_symlink(out.sub("victim"), out.sub(temp_name_for("report.json")));
  auto written = write_report_file(locks, out.sub("report.json"), "report");
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().kind, ErrorKind::IoAt);
  EXPECT_EQ(written.error().path, out.sub(temp_name_for("report.json")));
  EXPECT_EQ(read_file(out.sub("victim")), "keep me");
  // The link is gone after the failure while the file it led to remains.
  EXPECT_EQ(names_in(out.path()), std::vector<std::string>{"victim"});
}

// Two reports saved to one path at once both succeed, one after the other, each whole: they
// share the destination's lock, as exports and restores do, instead of one temporary file.
TEST_F(ReportFile, ReportsWrittenToOnePathAtOnceFollowEachOtherWhole) {
  TempDir out;
  const std::string destination = out.sub("report.json");
  constexpr int kWriters = 6;
  std::vector<std::string> texts;
  // Each text is 4 MiB of a single letter, long enough for the writes to overlap. A mixed or
  // shortened file would equal none of the six.
  for (int i = 0; i < kWriters; ++i) texts.push_back(std::string(4 << 20, static_cast<char>('a' + i)));
  // The vector has its full size before the threads start, so each one assigns its own element and
  // nothing is moved meanwhile.
  std::vector<Result<uint64_t>> results(kWriters, Result<uint64_t>(0));
  std::vector<std::thread> writers;
  for (int i = 0; i < kWriters; ++i) {
    // i is captured by value because the loop goes on changing it while the thread runs.
    writers.emplace_back([&, i] { results[i] = write_report_file(locks, destination, texts[i]); });
  }
  for (auto& writer : writers) writer.join();
  for (const auto& result : results) EXPECT_TRUE(result) << result.error().display();
  // Which writer comes last is not fixed, so any one of the texts is accepted as long as it is
  // complete.
  EXPECT_NE(std::find(texts.begin(), texts.end(), read_file(destination)), texts.end());
  EXPECT_EQ(names_in(out.path()), std::vector<std::string>{"report.json"});
}

TEST_F(ReportFile, APathWithoutAFileNameIsRefused) {
  TempDir out;
  // The slash at the end leaves no file name to write to. The refusal is Invalid, unlike the I/O
  // errors above, since the path itself is at fault.
  auto written = write_report_file(locks, out.path() + "/", "report");
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().kind, ErrorKind::Invalid);
}

}  // namespace
}  // namespace kelvoran
