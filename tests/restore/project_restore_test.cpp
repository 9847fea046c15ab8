/*
 * Checks how a whole project is put back to one instant: the preview gives each file an action and
 * a conflict, and applying writes back the files whose entry allows it. The tests build a history
 * with small explicit timestamps, choose an instant between them, and compare the entries, the
 * counters, the bytes on disk and the event rows. Archive and disk are arranged separately:
 * add_version records a version and write_file changes the file, so a test does both when the file
 * has to match its newest version.
 */
#include "restore/project_restore.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include <fmt/format.h>

#include "restore_fixture.hpp"

namespace kelvoran {
namespace {

using testing::read_file;
using testing::RestoreFixture;
using testing::write_file;

class ProjectRestore : public RestoreFixture {
 public:
  RestoreContext context() { return RestoreContext{archive.db(), *store, *recorder, locks}; }

  // A failed preview is reported as a test failure and replaced by an empty one, so the caller's
  // comparisons still run instead of reading a value that is not there. apply below does the same.
  ProjectRestorePreview preview(int64_t instant) {
    auto result = preview_restore_entries(archive.db(), *store, project, instant);
    EXPECT_TRUE(result) << result.error().display();
    return result.value_or(ProjectRestorePreview{});
  }
  ProjectRestoreResult apply(int64_t instant) {
    auto result = apply_project_restore(context(), project, instant);
    EXPECT_TRUE(result) << result.error().display();
    return result.value_or(ProjectRestoreResult{});
  }

  // Leaves the traces of a recorded deletion: the status, a DELETE event at the given time and no
  // file on disk. The ASSERT returns from this helper alone, so if the event cannot be inserted
  // the file stays and the test goes on with the failure noted.
  void delete_file(const std::string& file_id, int64_t timestamp) {
    set_status(file_id, "DELETED");
    const FileRecord row = file_row(file_id);
    auto lock = lock_database(archive.db());
    ASSERT_TRUE(insert_event(lock, NewEvent{.project_id = project_id, .file_id = file_id,
                                            .event_type = EventType::DELETE, .timestamp = timestamp,
                                            .previous_path = row.current_path}));
    std::filesystem::remove(at(row.current_path));
  }

  // One line per entry in the preview's own order, so comparing the lines checks the sorting
  // together with the action and the conflict.
  static std::vector<std::string> summary(const ProjectRestorePreview& p) {
    std::vector<std::string> lines;
    for (const auto& e : p.entries) {
      lines.push_back(fmt::format("{} {} {}", e.path, project_restore_step_tag(e.action), restore_conflict_tag(e.conflict)));
    }
    return lines;
  }
};

// Byte order puts capitals before small letters: B is 0x42, S is 0x53 and a is 0x61, so
// Born-later.png and Same.png come before a/changed.png. The instant 5000 lies between the first
// versions at 1000 and the later changes at 6000 to 8000.
TEST_F(ProjectRestore, PreviewSortsEveryCategoryByTheBytesOfTheirKeys) {
  const int64_t t = 5000;
  auto [changed, changed_then] = tracked("a/changed.png", "changed then", 1000);   // later edited through history
  // The version in force at 5000 is the one from 1000. With the newer bytes on disk as well, the
  // file matches its newest version, which makes it a plain RESTORE without a conflict.
  add_version(changed, "changed now", 6000);
  write_file(at("a/changed.png"), "changed now");
  auto [same, same_then] = tracked("Same.png", "same", 1000);                      // untouched since
  auto [gone, gone_then] = tracked("gone/away.png", "gone", 1000);                 // deleted since
  delete_file(gone, 7000);
  auto [edited, edited_then] = tracked("edited.png", "edited then", 1000);         // edited outside the engine
  write_file(at("edited.png"), "edited outside");
  auto [later, later_version] = tracked("Born-later.png", "later", 8000);           // did not exist at t

  const ProjectRestorePreview p = preview(t);
  // A missing target has the conflict tag TARGET_MISSING but the action CREATE, and it is counted
  // under to_create. The one conflict counted below is edited.png, whose bytes on disk are in no
  // recorded version.
  EXPECT_EQ(summary(p), (std::vector<std::string>{
                            "Born-later.png EXISTS_ONLY_NOW NONE",
                            "Same.png UNCHANGED NONE",
                            "a/changed.png RESTORE NONE",
                            "edited.png CONFLICT TARGET_MODIFIED",
                            "gone/away.png CREATE TARGET_MISSING",
                        }));
  EXPECT_EQ(p.to_restore, 1u);
  EXPECT_EQ(p.to_create, 1u);
  EXPECT_EQ(p.conflicts, 1u);
  EXPECT_EQ(p.unchanged, 1u);
  EXPECT_EQ(p.exists_only_now, 1u);
  // Only what would be written counts: 12 bytes for a/changed.png and 4 for gone/away.png, 16 in
  // total. The unchanged and the conflicting file add nothing.
  EXPECT_EQ(p.total_bytes, static_cast<int64_t>(std::string("changed then").size() + std::string("gone").size()));

  const Json json = serialize_project_restore_preview(p);
  std::vector<std::string> keys;
  for (const auto& [k, v] : json.items()) keys.push_back(k);
  // The keys are compared in sequence and are not alphabetical, so the serializer's own order has
  // to survive in the JSON.
  EXPECT_EQ(keys, (std::vector<std::string>{"project_id", "at", "to_restore", "to_create", "conflicts", "unchanged",
                                            "exists_only_now", "total_bytes", "entries"}));
  EXPECT_EQ(json["entries"][0], Json::parse(fmt::format(
                                    R"({{"file_id":"{}","path":"Born-later.png","action":"EXISTS_ONLY_NOW",)"
                                    R"("snapshot_id":null,"conflict":"NONE","size":null,)"
                                    R"("detail":"Did not exist at this moment. KELVORAN will not delete it."}})",
                                    later)));
  // The indexes follow the sorted list above: 1 is Same.png, 2 a/changed.png, 3 edited.png and 4
  // gone/away.png.
  EXPECT_EQ(json["entries"][2]["snapshot_id"], changed_then.id);
  EXPECT_EQ(json["entries"][2]["detail"], "Would be put back to the version in force at this moment.");
  EXPECT_EQ(json["entries"][1]["detail"], "Already exactly as it was at this moment.");
  EXPECT_EQ(json["entries"][4]["detail"], "Does not exist now; would be written back.");
  EXPECT_EQ(json["entries"][3]["detail"], restore_detail::kModified);
}

// Four files take the four ways through an apply: replaced, created again, skipped as a conflict,
// and left alone. The second apply then has to find nothing to write and add no event.
TEST_F(ProjectRestore, ApplyingWritesBackWhatIsSafeAndASecondApplyWritesNothing) {
  auto [changed, changed_then] = tracked("changed.png", "changed then", 1000);
  add_version(changed, "changed now", 6000);
  write_file(at("changed.png"), "changed now");
  auto [gone, gone_then] = tracked("deep/gone.png", "gone", 1000);
  delete_file(gone, 7000);
  // The folder goes too, so the restore has to create it again before it can write the file.
  std::filesystem::remove_all(at("deep"));
  auto [edited, edited_then] = tracked("edited.png", "edited then", 1000);
  write_file(at("edited.png"), "edited outside");
  auto [later, later_version] = tracked("later.png", "later", 8000);

  const ProjectRestoreResult first = apply(5000);
  EXPECT_EQ(first.restored, 1u);
  EXPECT_EQ(first.created, 1u);
  EXPECT_EQ(first.skipped_conflicts, 1u);
  // This is later.png, whose first version at 8000 comes after the instant.
  EXPECT_EQ(first.untouched, 1u);
  EXPECT_TRUE(first.failures.empty());
  EXPECT_EQ(read_file(at("changed.png")), "changed then");
  EXPECT_EQ(read_file(at("deep/gone.png")), "gone");
  EXPECT_EQ(file_row(gone).status, FileStatus::ACTIVE);
  EXPECT_EQ(read_file(at("edited.png")), "edited outside");  // a conflict is never overwritten
  EXPECT_EQ(read_file(at("later.png")), "later");            // nor anything deleted
  // One event for the file replaced and one for the file created; the skipped and the untouched
  // file get none.
  EXPECT_EQ(count("SELECT COUNT(*) FROM events WHERE event_type = 'RESTORE'"), 2);

  const ProjectRestorePreview again = preview(5000);
  // Both restored files now hold the version of that moment, so they have moved from to_restore
  // and to_create to unchanged.
  EXPECT_EQ(again.unchanged, 2u);
  EXPECT_EQ(again.to_restore + again.to_create, 0u);
  const int64_t events_before = count("SELECT COUNT(*) FROM events");
  const ProjectRestoreResult second = apply(5000);
  EXPECT_EQ(second.restored + second.created, 0u);
  // The edited file was left as it was, so it is the same conflict on each run.
  EXPECT_EQ(second.skipped_conflicts, 1u);
  EXPECT_EQ(count("SELECT COUNT(*) FROM events"), events_before);

  const Json json = serialize_project_restore_result(second);
  std::vector<std::string> keys;
  for (const auto& [k, v] : json.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"project_id", "at", "restored", "created", "skipped_conflicts", "untouched",
                                            "failures"}));
}

TEST_F(ProjectRestore, AFailingFileIsListedAndTheOthersGoOn) {
  auto [a, a_then] = tracked("a.png", "a then", 1000);
  add_version(a, "a now", 6000);
  write_file(at("a.png"), "a now");
  auto [b, b_then] = tracked("b.png", "b then", 1000);
  add_version(b, "b now", 6000);
  write_file(at("b.png"), "b now");
  // a's stored bytes rot: planning sees the object, applying proves it wrong.
  const std::string object = object_path(store->root(), a_then.content_hash).value();
  // Owner write is added so that write_file can replace the bytes of the stored object.
  std::filesystem::permissions(object, std::filesystem::perms::owner_write, std::filesystem::perm_options::add);
  write_file(object, "rotten");

  const ProjectRestoreResult result = apply(5000);
  ASSERT_EQ(result.failures.size(), 1u);
  // A failure is one line: the file's key, a colon and the error text. The expected hash is the
  // one the object is stored under, the other is that of the rotten bytes.
  EXPECT_EQ(result.failures[0],
            fmt::format("a.png: internal error: stored object is corrupt: expected {} but the bytes hash to {}",
                        a_then.content_hash, sha256_hex("rotten")));
  EXPECT_EQ(result.restored, 1u);
  // The bytes are proved before the target is replaced, so a bad object costs the file on disk
  // nothing.
  EXPECT_EQ(read_file(at("a.png")), "a now");
  EXPECT_EQ(read_file(at("b.png")), "b then");
}

TEST_F(ProjectRestore, BeforeTheFirstEventEveryLiveFileExistsOnlyNow) {
  tracked("a.png", "a", 1000);
  tracked("b/c.png", "c", 2000);
  // One unit before the first event at 1000, so neither file has a version in force and there is
  // nothing to go back to.
  const ProjectRestoreResult result = apply(999);
  EXPECT_EQ(result.untouched, 2u);
  EXPECT_EQ(result.restored + result.created + result.skipped_conflicts, 0u);
  EXPECT_EQ(count("SELECT COUNT(*) FROM events WHERE event_type = 'RESTORE'"), 0);
}

TEST_F(ProjectRestore, ADeletedFileWhoseKeyWasTakenIsAConflict) {
  auto [old, old_then] = tracked("photo.png", "the old one", 1000);
  delete_file(old, 6000);
  // The old file is already DELETED, so its key is free and a second file can be added under it.
  // From here two files in the archive share one path.
  const std::string newcomer = archive.add_file(project_id, "photo.png");
  write_file(at("photo.png"), "the newcomer");
  add_version(newcomer, "the newcomer", 7000);

  const ProjectRestorePreview p = preview(5000);
  // Both files are listed under the shared path. The old one existed at 5000 but its key is now
  // taken; the newcomer's first version, at 7000, is too late for that moment.
  EXPECT_EQ(summary(p), (std::vector<std::string>{"photo.png CONFLICT PATH_REOCCUPIED", "photo.png EXISTS_ONLY_NOW NONE"}));
  const ProjectRestoreResult result = apply(5000);
  EXPECT_EQ(result.skipped_conflicts, 1u);
  EXPECT_EQ(read_file(at("photo.png")), "the newcomer");
}

}  // namespace
}  // namespace kelvoran
