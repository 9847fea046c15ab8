// Opening and reading files the program does not own: what stands at the path is looked at
// through the open descriptor, the open never waits, and no buffer grows past its limit.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <filesystem>

#include "core/file_read.hpp"
#include "core/outside_file.hpp"
#include "support/answer_within.hpp"
#include "support/temp_dir.hpp"

namespace kelvoran {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr std::uint64_t kMiB = 1 << 20;

TEST(OutsideFile, OnlyARegularFileIsOpenedAndNothingWaits) {
  testing::TempDir dir;
  const std::string file = dir.sub("photo.png");
  testing::write_file(file, "seven b");
  ASSERT_EQ(::mkfifo(dir.sub("pipe").c_str(), 0644), 0);
  fs::create_symlink("/dev/zero", dir.sub("zero"));
  fs::create_symlink(file, dir.sub("link"));
  fs::create_directory(dir.sub("folder"));
  struct Case {
    std::string name;
    FinalLink link;
    std::string outcome;  // the size opened, or the error's display text
  };
  const std::vector<Case> cases = {
      {"photo.png", FinalLink::Refuse, "7"},
      {"link", FinalLink::Follow, "7"},
      {"link", FinalLink::Refuse, "i/o error on " + dir.sub("link") + ": Too many levels of symbolic links (os error 40)"},
      {"pipe", FinalLink::Follow, "invalid input: " + dir.sub("pipe") + " is not a file"},
      {"zero", FinalLink::Follow, "invalid input: " + dir.sub("zero") + " is not a file"},
      {"folder", FinalLink::Follow, "invalid input: " + dir.sub("folder") + " is not a file"},
      {"missing", FinalLink::Follow, "i/o error on " + dir.sub("missing") + ": No such file or directory (os error 2)"},
  };
  for (const Case& c : cases) {
    const std::string outcome = testing::answer_within(20s, "opening an outside file", [&] {
      auto opened = open_outside_file(dir.sub(c.name), c.link);
      if (!opened) return opened.error().display();
      EXPECT_EQ(::fcntl(opened->fd.get(), F_GETFL) & O_NONBLOCK, 0) << "reads of the descriptor are plain again";
      return std::to_string(opened->size);
    });
    EXPECT_EQ(outcome, c.outcome) << c.name;
  }
}

TEST(OutsideFile, ABufferForAnUnknownSizeGrowsInStepsUpToItsLimitOnly) {
  struct Case {
    std::uint64_t held, limit, next;
  };
  for (const Case& c : std::vector<Case>{{0, 512 * kMiB + 1, kMiB},
                                         {kMiB, 512 * kMiB + 1, 2 * kMiB},
                                         {128 * kMiB, 512 * kMiB + 1, 256 * kMiB},
                                         {256 * kMiB, 512 * kMiB + 1, 512 * kMiB + 1},
                                         {256 * kMiB, 513 * kMiB - 1, 513 * kMiB - 1},
                                         {256 * kMiB, 513 * kMiB, 512 * kMiB},
                                         {2 * kMiB, 3 * kMiB, 3 * kMiB}}) {
    EXPECT_EQ(grown_buffer_size(c.held, c.limit), c.next) << c.held << " of " << c.limit;
  }
}

// A pseudo-file reports a size of 0 and yields far more; its reads fail where a count is not
// a whole number of its entries, as the last byte of a limit one over a round size is.
TEST(OutsideFile, APseudoFileIsReadNoFurtherThanTheLimitAndItsFirstFailingReadEndsIt) {
  const std::string pagemap = "/proc/self/pagemap";
  auto opened = open_outside_file(pagemap, FinalLink::Follow);
  if (!opened) GTEST_SKIP() << opened.error().display();
  ASSERT_EQ(opened->size, 0u);

  auto bytes = read_file_up_to(pagemap, 3 * kMiB);
  ASSERT_TRUE(bytes) << bytes.error().display();
  EXPECT_EQ(bytes->size(), 3 * kMiB);
  EXPECT_LE(bytes->capacity(), 3 * kMiB) << "the buffer never had room beyond the limit";

  auto past = read_file_up_to(pagemap, 3 * kMiB + 1);
  ASSERT_FALSE(past);
  EXPECT_EQ(past.error().display(), "i/o error on /proc/self/pagemap: Invalid argument (os error 22)");
}

}  // namespace
}  // namespace kelvoran
