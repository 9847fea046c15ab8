/*
 * Tests how a write reaches its destination without passing through a link: checking a path for
 * links, opening or creating its parent folder, and staging the bytes in a temporary file beside
 * the destination. Staging has a fixed order: create() takes the destination's lock and the
 * temporary name, then come write() and sync_and_close(), and last place_if_absent() or
 * replace_destination(). When the staged object is destroyed, an unplaced temporary file is
 * removed and the next writer of that destination can go on.
 */
#include "restore/sibling_temp_file.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include <fmt/format.h>

#include "core/resolve_folder.hpp"
#include "restore/folder_handle.hpp"
#include "support/temp_dir.hpp"

namespace kelvoran {
namespace {

using testing::read_file;
using testing::TempDir;
using testing::write_file;

// "root" and "elsewhere" are siblings in one temporary folder, so a link between them leaves the
// project but stays within the test's own files.
class PathSafety : public ::testing::Test {
 protected:
  PathSafety() {
    std::filesystem::create_directories(dir.sub("root"));
    std::filesystem::create_directories(dir.sub("elsewhere"));
    root = resolve_folder(dir.sub("root")).value();
  }
  std::vector<std::string> parts(const std::string& key) { return components_below(root, root + "/" + key).value(); }

  TempDir dir;
  std::string root;
  DestinationLocks locks;
};

TEST_F(PathSafety, FreeOfLinksWalksEveryComponentBelowTheRoot) {
  std::filesystem::create_directories(root + "/a/b");
  write_file(root + "/a/b/file", "x");
  std::filesystem::create_directory_symlink(dir.sub("elsewhere"), root + "/a/link");
  std::filesystem::create_symlink(root + "/a/b/file", root + "/a/b/filelink");
  // A link gives false whether it is in the middle of the path or at its end. The last two rows
  // contain no link below the root, yet they give false too, because neither path lies below the
  // root.
  const struct {
    std::string path;
    bool free;
  } cases[] = {
      {root + "/a/b/file", true},
      {root + "/a/b/missing/deeper", true},  // nothing further can be a link
      {root + "/a/link/file", false},
      {root + "/a/link", false},
      {root + "/a/b/filelink", false},  // the last component too
      {dir.sub("elsewhere/file"), false},
      {root, false},
  };
  for (const auto& c : cases) EXPECT_EQ(free_of_links(root, c.path), c.free) << c.path;
}

TEST_F(PathSafety, OpeningBeneathRefusesAFolderReplacedByALinkAndCreatesNothingOutside) {
  std::filesystem::create_directory_symlink(dir.sub("elsewhere"), root + "/album");
  // Both modes must refuse. Without creation, the link must not be reported as a folder that is
  // merely missing; with it, "new" must not be made on the far side.
  for (bool create : {false, true}) {
    auto opened = open_parent_beneath(root, parts("album/new/photo.png"), "album/new/photo.png", create);
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error().display(),
              "invalid input: album/new/photo.png passes through a link to somewhere outside this project, so "
              "KELVORAN will not write there");
  }
  EXPECT_TRUE(std::filesystem::is_empty(dir.sub("elsewhere")));
}

TEST_F(PathSafety, OpeningBeneathCreatesMissingFoldersOnlyWhenAsked) {
  auto opened = open_parent_beneath(root, parts("x/y/z.png"), "x/y/z.png", false);
  ASSERT_TRUE(opened);
  // A missing parent is a success without a folder, so a caller can tell "nothing there yet" from
  // a real failure.
  EXPECT_FALSE(opened->folder.has_value());
  EXPECT_FALSE(std::filesystem::exists(root + "/x"));
  opened = open_parent_beneath(root, parts("x/y/z.png"), "x/y/z.png", true);
  ASSERT_TRUE(opened);
  ASSERT_TRUE(opened->folder.has_value());
  EXPECT_EQ(opened->folder->path(), root + "/x/y");
  EXPECT_TRUE(std::filesystem::is_directory(root + "/x/y"));

  write_file(root + "/plain", "a file where a folder should be");
  opened = open_parent_beneath(root, parts("plain/z.png"), "plain/z.png", true);
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error().code(), ErrorCode::IO);
  // The error names the component that blocked the way, not the file that was asked for.
  EXPECT_EQ(opened.error().path, root + "/plain");
}

TEST_F(PathSafety, AnUnplacedTemporaryFileIsRemovedAndThePlacedOneReplacesTheDestination) {
  write_file(root + "/photo.png", "old");
  {
    auto staged = SiblingTempFile::create(locks, open_folder(root).value(), "photo.png");
    ASSERT_TRUE(staged);
    // The temporary name is built from the destination's name and the process id: for process 812
    // it is ".photo.png.812.kelvoran.tmp". It lies in the destination's own folder, so placing it
    // needs no copy between file systems.
    EXPECT_EQ(staged->temp_path(), fmt::format("{}/.photo.png.{}.kelvoran.tmp", root, ::getpid()));
    ASSERT_TRUE(staged->write("new bytes"));
    ASSERT_TRUE(staged->sync_and_close());
    EXPECT_EQ(staged->hash_staged()->content_hash, sha256_hex("new bytes"));
    EXPECT_EQ(read_file(root + "/photo.png"), "old");
  }
  // Only photo.png is left: the end of the scope above removed the staged file that was never
  // placed.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(root), {}), 1);
  EXPECT_EQ(read_file(root + "/photo.png"), "old");

  // This is the destination staged above, so create() would wait here if the first object still
  // held its lock.
  auto staged = SiblingTempFile::create(locks, open_folder(root).value(), "photo.png");
  ASSERT_TRUE(staged);
  ASSERT_TRUE(staged->write("new bytes"));
  ASSERT_TRUE(staged->sync_and_close());
  auto placed = staged->place_if_absent();
  ASSERT_TRUE(placed);
  EXPECT_FALSE(*placed);  // something is there: nothing moved
  EXPECT_EQ(read_file(root + "/photo.png"), "old");
  // A refused placement does not use up the staged file; it can still replace the destination
  // afterwards.
  ASSERT_TRUE(staged->replace_destination());
  EXPECT_EQ(read_file(root + "/photo.png"), "new bytes");
  EXPECT_EQ(staged->hash_destination()->content_hash, sha256_hex("new bytes"));
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(root), {}), 1);
}

TEST_F(PathSafety, ALinkPlantedAtTheTemporaryNameIsNotWrittenThrough) {
  const std::string outside = dir.sub("elsewhere/target");
  write_file(outside, "precious");
  // The link sits at exactly the name create() will pick for this process, so opening it
  // carelessly would reach the file outside.
  std::filesystem::create_symlink(outside, fmt::format("{}/.photo.png.{}.kelvoran.tmp", root, ::getpid()));
  auto staged = SiblingTempFile::create(locks, open_folder(root).value(), "photo.png");
  ASSERT_FALSE(staged);
  EXPECT_EQ(staged.error().code(), ErrorCode::IO);
  EXPECT_EQ(read_file(outside), "precious");
}

TEST_F(PathSafety, WritersOfOneDestinationTakeTurnsWhateverTheSpelling) {
  std::filesystem::create_directories(root + "/sub");
  auto first = SiblingTempFile::create(locks, open_folder(root + "/sub").value(), "a.png");
  ASSERT_TRUE(first);
  std::atomic<bool> second_created{false};
  std::thread other([&] {
    // The same folder by another path: the same lock.
    auto second = SiblingTempFile::create(locks, open_folder(root + "/./sub/../sub").value(), "a.png");
    // Set only after create() has returned, so it stays false for as long as this thread waits for
    // the lock.
    second_created = true;
    ASSERT_TRUE(second);
    ASSERT_TRUE(second->write("second"));
    ASSERT_TRUE(second->sync_and_close());
    ASSERT_TRUE(second->replace_destination());
  });
  // A writer of another destination is not held up.
  auto unrelated = SiblingTempFile::create(locks, open_folder(root + "/sub").value(), "b.png");
  ASSERT_TRUE(unrelated);
  // Waiting until a waiter is counted proves that the thread has reached the lock. Otherwise
  // second_created could be false just because the thread had not started. The deadline turns a
  // broken lock into a failed check instead of a hang.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (locks.waiting() == 0 && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
  EXPECT_EQ(locks.waiting(), 1u);
  EXPECT_FALSE(second_created);
  ASSERT_TRUE(first->write("first"));
  ASSERT_TRUE(first->sync_and_close());
  ASSERT_TRUE(first->replace_destination());
  { auto done = std::move(*first); }
  // The scope above has ended the first writer's object. Joining before that could wait for a
  // thread that is itself waiting for that object.
  other.join();
  EXPECT_TRUE(second_created);
  // The second writer could start only after the first had finished, so its bytes are the ones
  // that remain.
  EXPECT_EQ(read_file(root + "/sub/a.png"), "second");
}

}  // namespace
}  // namespace kelvoran
