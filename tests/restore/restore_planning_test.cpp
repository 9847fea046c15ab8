/*
 * Builds small histories, makes the project folder agree or disagree with them, and compares the
 * verdict, wording and paths of the resulting plan. A table covers one file with two versions, and
 * later tests add a second file at the same key, lost objects and renames. Tests that expect a
 * plan use plan_for(), while those that expect a refusal call plan_restore_for() directly to read
 * its error. The closing tests call the copy-name and path-at-time functions on their own, without
 * a plan.
 */
#include "restore/restore_planning.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include <fmt/format.h>

#include "restore_fixture.hpp"

namespace kelvoran {
namespace {

using testing::RestoreFixture;
using testing::TempDir;
using testing::write_file;

class RestorePlanning : public RestoreFixture {};

// Each case gets its own key and its own two versions, at 1000 and 2000, so what one case leaves
// on disk cannot affect the next.
TEST_F(RestorePlanning, VerdictsFollowWhatLiesAtTheTarget) {
  // One file with two versions; the plan is always for the older one.
  struct Case {
    const char* name;
    std::function<void(RestorePlanning&, const std::string& file, const std::string& key)> arrange;
    RestoreConflict conflict;
    std::string_view detail;
    // Whether the plan should report the hash and size of what is on disk. It is false for a
    // folder as well as for an empty place, since neither has file bytes to hash.
    bool has_current;
  };
  const std::string old_bytes = "old version";
  const std::string new_bytes = "newest version";
  const std::vector<Case> cases = {
      {"this version on disk", [&](auto& t, auto&, auto& key) { write_file(t.at(key), old_bytes); },
       RestoreConflict::NONE, restore_detail::kAlreadyThisVersion, true},
      {"newest version on disk", [&](auto& t, auto&, auto& key) { write_file(t.at(key), new_bytes); },
       RestoreConflict::NONE, restore_detail::kMatchesNewest, true},
      {"edited outside", [&](auto& t, auto&, auto& key) { write_file(t.at(key), "edited"); },
       RestoreConflict::TARGET_MODIFIED, restore_detail::kModified, true},
      {"nothing, identity active", [&](auto& t, auto&, auto& key) { std::filesystem::remove(t.at(key)); },
       RestoreConflict::TARGET_MISSING, restore_detail::kNothingThere, false},
      {"nothing, identity deleted",
       [&](auto& t, auto& file, auto& key) {
         // The disk is the same as in the case before; only the status differs. That changes the
         // explanation but not the verdict.
         std::filesystem::remove(t.at(key));
         t.set_status(file, "DELETED");
       },
       RestoreConflict::TARGET_MISSING, restore_detail::kDeleted, false},
      {"a folder", [&](auto& t, auto&, auto& key) {
         // Something is there, so the target is not missing, but it cannot be compared with a
         // version either. It therefore gets a verdict of its own.
         std::filesystem::remove(t.at(key));
         std::filesystem::create_directories(t.at(key) + "/inner");
       },
       RestoreConflict::TARGET_NOT_A_FILE, restore_detail::kNotAFile, false},
      {"a link to the newest version", [&](auto& t, auto&, auto& key) {
         // The link is followed and the bytes behind it are compared, so it gets the same answer
         // as a plain file with the newest content.
         write_file(t.folder.sub("elsewhere.png"), new_bytes);
         std::filesystem::remove(t.at(key));
         std::filesystem::create_symlink(t.folder.sub("elsewhere.png"), t.at(key));
       },
       RestoreConflict::NONE, restore_detail::kMatchesNewest, true},
      {"a dangling link", [&](auto& t, auto&, auto& key) {
         // Following this link finds nothing, so the place counts as empty although a directory
         // entry exists there.
         std::filesystem::remove(t.at(key));
         std::filesystem::create_symlink(t.folder.sub("nowhere"), t.at(key));
       },
       RestoreConflict::TARGET_MISSING, restore_detail::kNothingThere, false},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string key = fmt::format("art/case{}.png", n++);
    // tracked() leaves the older bytes on disk, so every case starts from that state and the
    // arrange step changes it.
    auto [file, older] = tracked(key, old_bytes, 1000);
    add_version(file, new_bytes, 2000);
    c.arrange(*this, file, key);
    const RestorePlan plan = plan_for(older.id);
    EXPECT_EQ(plan.conflict, c.conflict);
    EXPECT_EQ(plan.detail, c.detail);
    EXPECT_EQ(plan.current_hash.has_value(), c.has_current);
    EXPECT_EQ(plan.current_size.has_value(), c.has_current);
    // From here on the expectations do not depend on the case: the plan describes the older
    // version whatever lies at the target.
    EXPECT_EQ(plan.occupying_file_id, std::nullopt);
    EXPECT_EQ(plan.target_path, key);
    EXPECT_EQ(plan.file_id, file);
    EXPECT_EQ(plan.content_hash, older.content_hash);
    EXPECT_EQ(plan.size, static_cast<int64_t>(old_bytes.size()));
    EXPECT_EQ(plan.snapshot_created_at, 1000);
  }
}

TEST_F(RestorePlanning, AFileHoldingAnOlderRecordedVersionCountsAsModified) {
  auto [file, first] = tracked("a.png", "one", 1000);
  const auto second = add_version(file, "two", 2000);
  add_version(file, "three", 3000);
  write_file(at("a.png"), "one");  // recorded, but neither the planned version nor the newest
  EXPECT_EQ(plan_for(second.id).conflict, RestoreConflict::TARGET_MODIFIED);
  // The disk has not changed, but "one" is now the planned version, so it matches. Bytes on disk
  // are accepted when they equal the planned or the newest version, and no other recorded one.
  EXPECT_EQ(plan_for(first.id).conflict, RestoreConflict::NONE);
}

TEST_F(RestorePlanning, AnotherLiveFileAtTheKeyIsReportedWithItsPaths) {
  auto [file, version] = tracked("photo.png", "mine", 1000);
  set_status(file, "DELETED");
  const std::string newcomer = archive.add_file(project_id, "incoming/new.png");
  // The newcomer's row moves onto the key that the deleted file's row still names, so two rows
  // share photo.png and the status tells them apart.
  rename_file(newcomer, "incoming/new.png", "photo.png", 1500);
  // These bytes match no version of the first file, yet the verdict is about the occupant and not
  // about a modified target.
  write_file(at("photo.png"), "theirs");

  RestorePlan plan = plan_for(version.id);
  EXPECT_EQ(plan.conflict, RestoreConflict::PATH_REOCCUPIED);
  EXPECT_EQ(plan.detail,
            "A different file now occupies this path, \"photo.png\", which entered the project as "
            "\"incoming/new.png\" and has its own history. Restoring here would overwrite it.");
  EXPECT_EQ(plan.occupying_file_id, newcomer);
  EXPECT_TRUE(plan.target_is_deleted);

  // Missing bytes outrank the occupant, which is still named.
  const std::string object = object_path(store->root(), version.content_hash).value();
  // Only the object goes. The version's row still says its bytes were stored, so this verdict has
  // to come from looking in the store.
  std::filesystem::remove(object);
  plan = plan_for(version.id);
  EXPECT_EQ(plan.conflict, RestoreConflict::CONTENT_UNAVAILABLE);
  EXPECT_EQ(plan.detail, restore_detail::kContentUnavailable);
  EXPECT_EQ(plan.occupying_file_id, newcomer);
}

TEST_F(RestorePlanning, AVersionWithoutBytesIsUnavailableWhateverIsOnDisk) {
  const std::string file = archive.add_file(project_id, "big.png");
  const auto version = add_version(file, "too big to keep", 1000, /*stored=*/false);
  // The disk holds exactly the planned bytes, which would otherwise mean no conflict. The missing
  // object still decides the verdict, while the hash of the file on disk is reported all the same.
  write_file(at("big.png"), "too big to keep");
  const RestorePlan plan = plan_for(version.id);
  EXPECT_EQ(plan.conflict, RestoreConflict::CONTENT_UNAVAILABLE);
  EXPECT_EQ(plan.current_hash, version.content_hash);
}

TEST_F(RestorePlanning, TargetIsTheCurrentKeyAndHistoricalPathTheKeyOfTheVersionsTime) {
  auto [file, first] = tracked("drafts/a.png", "v1", 1000);
  // The renames touch rows only, so "v1" stays on disk at drafts/a.png. Both plans still target
  // final/b.png, because the target follows the file's current path and not where its bytes lie.
  rename_file(file, "drafts/a.png", "final/a.png", 2000);
  const auto second = add_version(file, "v2", 2000);  // a rename at the version's instant counts
  rename_file(file, "final/a.png", "final/b.png", 3000);
  write_file(at("final/b.png"), "v2");

  RestorePlan plan = plan_for(first.id);
  EXPECT_EQ(plan.target_path, "final/b.png");
  // The first version dates from 1000, before either rename. The second dates from 2000, so the
  // rename at 2000 applies to it and the one at 3000 does not.
  EXPECT_EQ(plan.historical_path, "drafts/a.png");
  plan = plan_for(second.id);
  EXPECT_EQ(plan.historical_path, "final/a.png");
}

TEST_F(RestorePlanning, RefusesVersionsOfOtherProjectsAndKeysOutsideTheProject) {
  TempDir other_folder;
  const std::string other = archive.add_project("Other", other_folder.path());
  const std::string foreign_file = archive.add_file(other, "x.png");
  const auto foreign = add_version(foreign_file, "x", 1000);
  auto plan = plan_restore_for(archive.db(), *store, project, foreign.id);
  ASSERT_FALSE(plan);
  EXPECT_EQ(plan.error().display(), "invalid input: that version belongs to a different project");

  // The row and the version are added separately because tracked() would also write a file at this
  // key, which lies outside the project folder.
  const std::string escaping = archive.add_file(project_id, "../outside.png");
  const auto version = add_version(escaping, "y", 1000);
  plan = plan_restore_for(archive.db(), *store, project, version.id);
  ASSERT_FALSE(plan);
  EXPECT_EQ(plan.error().display(), "invalid input: ../outside.png is not a path inside this project");

  plan = plan_restore_for(archive.db(), *store, project, "snp_missing");
  ASSERT_FALSE(plan);
  EXPECT_EQ(plan.error().display(), "snapshot snp_missing not found");
}

TEST_F(RestorePlanning, ProjectWhoseFolderVanishedCannotBePlannedFor) {
  auto loaded = load_project_root(archive.db(), project_id);
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->root, root);
  // The project's row stays; only its folder goes. That is an IO error, unlike the "not found"
  // given for an unknown project id.
  std::filesystem::remove_all(root);
  loaded = load_project_root(archive.db(), project_id);
  ASSERT_FALSE(loaded);
  EXPECT_EQ(loaded.error().code(), ErrorCode::IO);
  EXPECT_EQ(load_project_root(archive.db(), "prj_none").error().display(), "project prj_none not found");
}

TEST_F(RestorePlanning, PlanJsonHasItsFifteenMembersInOrder) {
  auto [file, version] = tracked("a.png", "bytes", 1000);
  const Json json = serialize_restore_plan(plan_for(version.id));
  std::vector<std::string> keys;
  for (const auto& [key, value] : json.items()) keys.push_back(key);
  // The names are compared as a sequence, so adding, dropping or moving a member fails the test.
  EXPECT_EQ(keys, (std::vector<std::string>{"project_id", "file_id", "snapshot_id", "target_path", "historical_path",
                                            "content_hash", "size", "snapshot_created_at", "conflict", "detail",
                                            "current_hash", "current_size", "occupying_file_id", "target_is_deleted",
                                            "suggested_copy_path"}));
  EXPECT_EQ(json["conflict"], "NONE");
  // A value that is absent is written as null and not left out, so the list of members stays the
  // same for every plan.
  EXPECT_EQ(json["occupying_file_id"], nullptr);
  EXPECT_EQ(json["suggested_copy_path"], "a.restored.png");
}

TEST_F(RestorePlanning, CopyNamesSplitTheWholeKeyAtItsLastDot) {
  // The suffix goes before the last dot only if that dot is in the last path component and is not
  // its first character. Thus "album.old/scan" and ".profile" get it at the end, while "ends."
  // keeps its final dot after it.
  const struct {
    std::string key;
    std::string first;
  } cases[] = {
      {"art/photo.png", "art/photo.restored.png"},
      {"album.old/scan", "album.old/scan.restored"},
      {"notes", "notes.restored"},
      {"ends.", "ends.restored."},
      {".profile", ".profile.restored"},
      {"archive.tar.gz", "archive.tar.restored.gz"},
  };
  // None of these names is taken, so the first candidate wins and the instant, 77, does not
  // appear.
  for (const auto& c : cases) EXPECT_EQ(suggest_copy_path(root, c.key, 77), c.first) << c.key;
}

TEST_F(RestorePlanning, CopyNamesSkipTakenCandidatesAndFallBackToTheProcessId) {
  std::filesystem::create_directories(at("art"));
  EXPECT_EQ(suggest_copy_path(root, "art/photo.png", 5000), "art/photo.restored.png");
  write_file(at("art/photo.restored.png"), "x");
  EXPECT_EQ(suggest_copy_path(root, "art/photo.png", 5000), "art/photo.restored.5000.png");
  std::filesystem::create_directories(at("art/photo.restored.5000.png"));  // a folder counts as taken
  EXPECT_EQ(suggest_copy_path(root, "art/photo.png", 5000), "art/photo.restored.5000.2.png");
  // Names numbered 2 to 63 are the last ones tried before the fallback, which ends in the process
  // id and carries no extension.
  for (int i = 2; i < 64; ++i) write_file(at(fmt::format("art/photo.restored.5000.{}.png", i)), "x");
  EXPECT_EQ(suggest_copy_path(root, "art/photo.png", 5000), fmt::format("art/photo.restored.5000.{}", ::getpid()));
}

TEST_F(RestorePlanning, PathAtTimeFallsBackToTheOriginalPath) {
  auto [file, version] = tracked("a.png", "x", 1000);
  rename_file(file, "a.png", "b.png", 2000);
  rename_file(file, "b.png", "c.png", 2000);  // same instant: the later row wins
  // 1999 is before both renames, so this is the path the file started with.
  EXPECT_EQ(path_at_time(archive.db(), file, 1999).value(), "a.png");
  EXPECT_EQ(path_at_time(archive.db(), file, 2000).value(), "c.png");
  // An unknown file is not an error here: the call succeeds with an empty value.
  EXPECT_EQ(path_at_time(archive.db(), "fil_none", 2000).value(), std::nullopt);
}

}  // namespace
}  // namespace kelvoran
