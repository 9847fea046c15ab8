/*
 * Checks how one planned restore is carried out, in place, by force or as a copy, and what it
 * leaves on disk and in the archive. A test usually builds a history, asks for a plan, changes
 * something or not, applies the plan, and compares the outcome with the file, the event and the
 * snapshots. Plans are treated as claims that can be stale or altered, so many tests set a gap
 * between planning and applying. Refusals are compared by their full text and against counts taken
 * beforehand. The last test calls the commit step directly.
 */
#include "restore/restore_apply.hpp"

#include <gtest/gtest.h>

#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include <fmt/format.h>

#include "restore_fixture.hpp"

namespace kelvoran {
namespace {

using testing::read_file;
using testing::RestoreFixture;
using testing::TempDir;
using testing::write_file;

class RestoreApply : public RestoreFixture {
 public:
  // Built again for each call, so a test that replaces recorder has the new one used by its next
  // apply.
  RestoreContext context() { return RestoreContext{archive.db(), *store, *recorder, locks}; }

  // Without a copy path, COPY uses the one suggested in the plan; the other two modes write to the
  // file's own key.
  Result<RestoreOutcome> apply(const RestorePlan& plan, RestoreMode mode,
                               const std::optional<std::string>& copy = std::nullopt) {
    return apply_restore_plan(context(), project, plan, mode, copy);
  }

  // Everything the archive holds, to show that a refusal changed nothing.
  std::string archive_state() {
    // Active files are counted apart from the rest, so a file retired or brought back shows up
    // even when no row was added.
    return fmt::format("events {} snapshots {} files {}", count("SELECT COUNT(*) FROM events"),
                       count("SELECT COUNT(*) FROM snapshots"),
                       count("SELECT COUNT(*) FROM files WHERE status = 'ACTIVE'"));
  }

  HistoryEvent event(const std::string& id) {
    auto lock = lock_database(archive.db());
    auto events = load_events_by_ids(lock, {id});
    EXPECT_TRUE(events && events->size() == 1);
    return events->at(0);
  }

  SnapshotRecord snapshot(const std::string& id) {
    auto lock = lock_database(archive.db());
    return load_snapshot(lock, id).value();
  }

  // Lists one folder without its subfolders, sorted because iteration has no defined order.
  // Comparing the full list also reveals a temporary file left behind.
  std::vector<std::string> files_in(const std::string& folder_path) {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(folder_path)) names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    return names;
  }
};

// Each case starts from a file with two versions and the newest on disk, then arrange disturbs it.
// IN_PLACE may go on for NONE and TARGET_MISSING, since neither loses content the archive does not
// have; the other verdicts must leave disk, archive and markers as they were.
TEST_F(RestoreApply, InPlaceWritesOnlyWhereTheVerdictIsSafe) {
  struct Case {
    const char* name;
    std::function<void(RestoreApply&, const std::string& file, const std::string& key)> arrange;
    RestoreConflict verdict;
    bool writes;
  };
  const std::vector<Case> cases = {
      {"matches newest", [](auto&, auto&, auto&) {}, RestoreConflict::NONE, true},
      {"nothing there",
       [](auto& t, auto&, auto& key) { std::filesystem::remove_all(std::filesystem::path(t.at(key)).parent_path()); },
       RestoreConflict::TARGET_MISSING, true},
      {"edited outside", [](auto& t, auto&, auto& key) { write_file(t.at(key), "edited outside"); },
       RestoreConflict::TARGET_MODIFIED, false},
      {"a folder",
       [](auto& t, auto&, auto& key) {
         // The file has to go first, because a folder cannot be created where a file of that name
         // exists.
         std::filesystem::remove(t.at(key));
         std::filesystem::create_directories(t.at(key));
       },
       RestoreConflict::TARGET_NOT_A_FILE, false},
      {"another file took the key",
       [](auto& t, auto& file, auto& key) {
         // The first file gives up the key before another is added under it, so the plan finds the
         // key held by a different live file.
         t.set_status(file, "DELETED");
         const std::string other = t.archive.add_file(t.project_id, key);
         t.add_version(other, "the newcomer", 3000);
         write_file(t.at(key), "the newcomer");
       },
       RestoreConflict::PATH_REOCCUPIED, false},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases share one project, so each gets its own folder: case0/photo.png, case1/photo.png
    // and so on. The listing of that folder below then shows just what this case left.
    const std::string key = fmt::format("case{}/photo.png", n++);
    auto [file, old_version] = tracked(key, "the old version", 1000);
    const auto newest = add_version(file, "the newest version", 2000);
    write_file(at(key), "the newest version");
    c.arrange(*this, file, key);
    const RestorePlan plan = plan_for(old_version.id);
    // Confirms that the arrangement produced the situation meant, before anything is concluded
    // from the result.
    ASSERT_EQ(plan.conflict, c.verdict);
    const std::string before = archive_state();
    // Markers of earlier successful cases are still held, so the count is compared with this
    // starting value and not with zero.
    const size_t markers = recorder->own_writes().size();

    auto outcome = apply(plan, RestoreMode::IN_PLACE);
    if (!c.writes) {
      ASSERT_FALSE(outcome);
      EXPECT_EQ(outcome.error().display(), "conflict: " + plan.detail + ", restoring here needs to be forced deliberately");
      EXPECT_EQ(archive_state(), before);
      EXPECT_EQ(recorder->own_writes().size(), markers);
      continue;
    }
    ASSERT_TRUE(outcome) << outcome.error().display();
    EXPECT_EQ(read_file(at(key)), "the old version");
    // Nothing but the restored file remains, so no temporary file is left beside it.
    EXPECT_EQ(files_in(std::filesystem::path(at(key)).parent_path()), std::vector<std::string>{"photo.png"});
    EXPECT_EQ(outcome->mode, RestoreMode::IN_PLACE);
    EXPECT_EQ(outcome->written_path, key);
    // "the old version" is 15 bytes long.
    EXPECT_EQ(outcome->bytes_written, 15u);
    EXPECT_EQ(outcome->verified_hash, old_version.content_hash);
    ASSERT_TRUE(outcome->snapshot_id);
    // A successful write leaves one marker, by which recording can later tell it from an edit made
    // by someone else.
    EXPECT_EQ(recorder->own_writes().size(), markers + 1);

    const HistoryEvent restore = event(outcome->event_id);
    EXPECT_EQ(restore.event_type, EventType::RESTORE);
    EXPECT_EQ(restore.evidence, EventEvidence::RESTORE);
    EXPECT_EQ(restore.new_path, key);
    EXPECT_EQ(restore.previous_path, std::nullopt);
    // The version replaced is the newest recorded one, also in the case where nothing was on disk.
    EXPECT_EQ(restore.previous_snapshot_id, newest.id);
    // A restore adds to the history and does not rewind it. snapshot_id is the new version written
    // now, source_snapshot_id the old one it was taken from, and both have the same content hash.
    EXPECT_EQ(restore.snapshot_id, outcome->snapshot_id);
    EXPECT_EQ(restore.source_snapshot_id, old_version.id);
    EXPECT_EQ(restore.content_hash, old_version.content_hash);

    // Taken after event, which locks the database itself, and released at the end of this pass.
    auto lock = lock_database(archive.db());
    const SnapshotRecord written = load_snapshot(lock, *outcome->snapshot_id).value();
    EXPECT_EQ(written.file_id, file);
    EXPECT_EQ(written.content_hash, old_version.content_hash);
    EXPECT_EQ(written.size, 15);
    EXPECT_TRUE(written.stored);
    EXPECT_EQ(written.mime_type, old_version.mime_type);
    // The event, the new snapshot and the file's last_seen_at share one instant.
    EXPECT_EQ(written.captured_at, restore.timestamp);
    EXPECT_EQ(written.created_at, restore.timestamp);
    EXPECT_EQ(load_file(lock, file)->last_seen_at, restore.timestamp);
  }
}

TEST_F(RestoreApply, InPlaceRefusesAFileThatChangedSincePlanningWhateverTheVerdict) {
  const struct {
    const char* name;
    std::function<void(RestoreApply&, const std::string& key)> change;
    bool present_at_planning;
  } cases[] = {
      {"changed", [](auto& t, auto& key) { write_file(t.at(key), "changed after planning"); }, true},
      {"vanished", [](auto& t, auto& key) { std::filesystem::remove(t.at(key)); }, true},
      {"appeared", [](auto& t, auto& key) { write_file(t.at(key), "appeared after planning"); }, false},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string key = fmt::format("f{}.png", n++);
    auto [file, version] = tracked(key, "the version", 1000);
    // For the third case the file must be absent when the plan is made, so that its appearance is
    // the change.
    if (!c.present_at_planning) std::filesystem::remove(at(key));
    const RestorePlan plan = plan_for(version.id);
    // Either verdict would let IN_PLACE write, so the refusal below comes from comparing the disk
    // with what the plan saw, not from the verdict.
    EXPECT_TRUE(plan.conflict == RestoreConflict::NONE || plan.conflict == RestoreConflict::TARGET_MISSING);
    c.change(*this, key);
    const std::string before = archive_state();
    auto outcome = apply(plan, RestoreMode::IN_PLACE);
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error().display(), "conflict: the file changed since this restore was planned; review it again");
    EXPECT_EQ(archive_state(), before);
  }
}

// Follows an edit the archive has never seen: FORCE first stores it as a version with its bytes,
// then writes the requested one. The edit is therefore a normal version afterwards, and a plan for
// it brings it back.
TEST_F(RestoreApply, ForceOverAnEditedFileRecordsTheEditFirstSoItCanBeRestoredToo) {
  auto [file, version] = tracked("a.png", "the version", 1000);
  write_file(at("a.png"), "edited outside the engine");
  const RestorePlan plan = plan_for(version.id);
  ASSERT_EQ(plan.conflict, RestoreConflict::TARGET_MODIFIED);

  auto outcome = apply(plan, RestoreMode::FORCE);
  ASSERT_TRUE(outcome) << outcome.error().display();
  EXPECT_EQ(read_file(at("a.png")), "the version");
  const std::string edited_hash = sha256_hex("edited outside the engine");
  EXPECT_TRUE(object_file_present(store->root(), edited_hash));
  // stored = 1 marks a version whose bytes are kept; the hash alone would not be enough to restore
  // it.
  EXPECT_EQ(count(fmt::format("SELECT COUNT(*) FROM snapshots WHERE content_hash = '{}' AND stored = 1", edited_hash)),
            1);
  // The edit is the version the restore replaced, and it can be put back in its turn.
  const auto previous = event(outcome->event_id).previous_snapshot_id;
  ASSERT_TRUE(previous);
  EXPECT_EQ(snapshot(*previous).content_hash, edited_hash);
  const RestorePlan back = plan_for(*previous);
  EXPECT_EQ(back.conflict, RestoreConflict::NONE);  // the disk holds the newest version: the restore
  // Plain IN_PLACE is enough here, since there is no unrecorded content left to lose.
  ASSERT_TRUE(apply(back, RestoreMode::IN_PLACE));
  EXPECT_EQ(read_file(at("a.png")), "edited outside the engine");
}

// The bytes are read before the verdict is considered, so missing content is reported as such.
// Once the bytes can be read again, the verdict in the plan still refuses, and FORCE does not
// override it.
TEST_F(RestoreApply, ForceOnUnavailableContentFailsOnTheBytesFirstThenOnTheVerdict) {
  auto [file, version] = tracked("a.png", "kept bytes", 1000);
  const auto unstored = add_version(file, "never kept", 2000, /*stored=*/false);
  auto outcome = apply(plan_for(unstored.id), RestoreMode::FORCE);
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error().display(),
            fmt::format("snapshot content is not available locally: version {} was recorded without retaining its content",
                        unstored.id));

  const std::string object = object_path(store->root(), version.content_hash).value();
  // The bytes are kept in the test so that the same object can be put back after planning.
  const std::string saved = read_file(object);
  std::filesystem::remove(object);
  const RestorePlan plan = plan_for(version.id);
  ASSERT_EQ(plan.conflict, RestoreConflict::CONTENT_UNAVAILABLE);
  outcome = apply(plan, RestoreMode::FORCE);
  ASSERT_FALSE(outcome);
  // The plan already says CONTENT_UNAVAILABLE, yet the error is that of the failed read, which
  // shows the read comes first.
  EXPECT_EQ(outcome.error().code(), ErrorCode::OBJECT_MISSING);

  write_file(object, saved);  // the bytes came back after planning
  outcome = apply(plan, RestoreMode::FORCE);
  ASSERT_FALSE(outcome);
  // FORCE gets the bare detail. IN_PLACE below gets the same detail with the words about forcing
  // added.
  EXPECT_EQ(outcome.error().display(), "conflict: " + std::string(restore_detail::kContentUnavailable));
  outcome = apply(plan, RestoreMode::IN_PLACE);
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error().display(), "conflict: " + std::string(restore_detail::kContentUnavailable) +
                                           ", restoring here needs to be forced deliberately");
}

TEST_F(RestoreApply, ACorruptObjectIsNeverWritten) {
  auto [file, version] = tracked("a.png", "the real bytes", 1000);
  // Gives the target content of its own, which must still be there after the failure.
  write_file(at("a.png"), "other");
  const std::string object = object_path(store->root(), version.content_hash).value();
  std::filesystem::permissions(object, std::filesystem::perms::owner_write, std::filesystem::perm_options::add);
  write_file(object, "rotten bytes");
  // FORCE gets past the verdict on the edited file, so the hash check on the stored bytes is what
  // has to stop the write.
  auto outcome = apply(plan_for(version.id), RestoreMode::FORCE);
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error().display(),
            fmt::format("internal error: stored object is corrupt: expected {} but the bytes hash to {}",
                        version.content_hash, sha256_hex("rotten bytes")));
  EXPECT_EQ(read_file(at("a.png")), "other");
}

// A copy puts the old bytes beside the file and records an event, but adds no version and leaves
// the file's row as it was. It also refuses to replace a file that already has the chosen name.
TEST_F(RestoreApply, ACopyLeavesTheIdentityAloneAndRefusesATakenKey) {
  auto [file, version] = tracked("art/photo.png", "old", 1000);
  add_version(file, "new", 2000);
  write_file(at("art/photo.png"), "new");
  // The full row is kept, so a change to any of the compared fields would show.
  const FileRecord before = file_row(file);
  const RestorePlan plan = plan_for(version.id);
  ASSERT_EQ(plan.suggested_copy_path, "art/photo.restored.png");

  auto outcome = apply(plan, RestoreMode::COPY);
  ASSERT_TRUE(outcome) << outcome.error().display();
  EXPECT_EQ(outcome->written_path, "art/photo.restored.png");
  EXPECT_EQ(outcome->snapshot_id, std::nullopt);
  EXPECT_EQ(read_file(at("art/photo.restored.png")), "old");
  EXPECT_EQ(read_file(at("art/photo.png")), "new");
  EXPECT_EQ(file_row(file), before);
  // These are the two versions set up at the start.
  EXPECT_EQ(count("SELECT COUNT(*) FROM snapshots"), 2);
  const HistoryEvent restore = event(outcome->event_id);
  // The event names no new snapshot, so source_snapshot_id is the link from the copy to the
  // version it came from.
  EXPECT_EQ(restore.snapshot_id, std::nullopt);
  EXPECT_EQ(restore.source_snapshot_id, version.id);
  EXPECT_EQ(restore.new_path, "art/photo.restored.png");

  // The same key again, and a key of the page's choosing.
  outcome = apply(plan, RestoreMode::COPY);
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error().display(), "conflict: art/photo.restored.png already exists; choose another name for the copy");
  // The folder safe was not set up by the test; the copy creates what its path needs.
  outcome = apply(plan, RestoreMode::COPY, "safe/keep.png");
  ASSERT_TRUE(outcome) << outcome.error().display();
  EXPECT_EQ(read_file(at("safe/keep.png")), "old");
  // A copy whose key begins with two dots is recorded like any other copy.
  const int64_t events = count("SELECT COUNT(*) FROM events");
  outcome = apply(plan, RestoreMode::COPY, "..hidden/copy.png");
  ASSERT_TRUE(outcome) << outcome.error().display();
  EXPECT_NE(outcome->event_id, "");
  EXPECT_EQ(read_file(at("..hidden/copy.png")), "old");
  EXPECT_EQ(count("SELECT COUNT(*) FROM events"), events + 1);
  // Here the two dots are a whole path step and lead out of the project, unlike ..hidden above,
  // where they are part of a name.
  outcome = apply(plan, RestoreMode::COPY, "../escape.png");
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error().display(), "invalid input: ../escape.png is not a path inside this project");
  EXPECT_FALSE(std::filesystem::exists(folder.sub("escape.png")));
}

// The key a copy was written at is the one the project reads from what the user typed: the
// reply, the event and the watcher's marker all name that key, so the watcher recognises the
// write as the restore's own.
TEST_F(RestoreApply, ACopyNamesTheKeyItWroteWhateverFormTheKeyWasTypedIn) {
  auto [file, version] = tracked("art/photo.png", "old", 1000);
  const RestorePlan plan = plan_for(version.id);
  // Leading slashes, repeated slashes and single dots drop out of the key: //lead/./in//deep.png
  // becomes lead/in/deep.png. The last case is already in its final form and has to stay as it is.
  const struct {
    std::string typed;
    std::string key;
  } cases[] = {
      {"/name.txt", "name.txt"},
      {"./dot.png", "dot.png"},
      {"//lead/./in//deep.png", "lead/in/deep.png"},
      {"nested/./mid//leaf.png", "nested/mid/leaf.png"},
      {"plain/kept.png", "plain/kept.png"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.typed);
    auto outcome = apply(plan, RestoreMode::COPY, c.typed);
    ASSERT_TRUE(outcome) << outcome.error().display();
    EXPECT_EQ(outcome->written_path, c.key);
    EXPECT_EQ(serialize_restore_outcome(*outcome)["written_path"], c.key);
    EXPECT_EQ(event(outcome->event_id).new_path, c.key);
    EXPECT_EQ(read_file(at(c.key)), "old");
    // Consuming succeeds when a marker is held for this key and this content, so a marker left
    // under the typed form would not be found.
    EXPECT_TRUE(recorder->own_writes().consume(project_id, c.key, version.content_hash, recorder->monotonic_now()));
    // One copy leaves one marker. With it consumed, the next case starts from none.
    EXPECT_EQ(recorder->own_writes().size(), 0u);
  }
}

TEST_F(RestoreApply, RestoringADeletedFileRecreatesItsFoldersAndBringsItBack) {
  auto [file, version] = tracked("deep/er/gone.png", "was here", 1000);
  std::filesystem::remove_all(at("deep"));
  // The missing folder and the DELETED status are separate facts: the first gives the verdict
  // TARGET_MISSING, the second sets target_is_deleted.
  set_status(file, "DELETED");
  const RestorePlan plan = plan_for(version.id);
  ASSERT_EQ(plan.conflict, RestoreConflict::TARGET_MISSING);
  ASSERT_TRUE(plan.target_is_deleted);
  auto outcome = apply(plan, RestoreMode::IN_PLACE);
  ASSERT_TRUE(outcome) << outcome.error().display();
  EXPECT_EQ(read_file(at("deep/er/gone.png")), "was here");
  EXPECT_EQ(file_row(file).status, FileStatus::ACTIVE);
  // The original version and the one the restore added.
  EXPECT_EQ(count("SELECT COUNT(*) FROM snapshots"), 2);
}

// A plan comes back from outside, so its members are compared with the archive before they are
// used. The test alters a good plan in one respect at a time: a version from another project, then
// a target that is not the file's path.
TEST_F(RestoreApply, ACraftedPlanIsCheckedAgainstTheArchive) {
  auto [file, version] = tracked("mine.png", "mine", 1000);
  TempDir other_root;
  const std::string other = archive.add_project("Other", other_root.path());
  const std::string foreign_file = archive.add_file(other, "theirs.png");
  const auto foreign = add_version(foreign_file, "theirs", 1000);

  RestorePlan crafted = plan_for(version.id);
  crafted.snapshot_id = foreign.id;  // another project's version, under this project's plan
  auto outcome = apply(crafted, RestoreMode::FORCE);
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error().display(), "invalid input: that version belongs to a different project");

  for (RestoreMode mode : {RestoreMode::IN_PLACE, RestoreMode::FORCE}) {
    // Planned afresh, which also undoes the foreign snapshot id from the first part.
    crafted = plan_for(version.id);
    crafted.target_path = "elsewhere/victim.png";  // not where the file lives
    // A real file at the false target makes a wrong write visible. The refusal is worded like that
    // of a stale plan, because the path no longer agrees with the file's own.
    write_file(at("elsewhere/victim.png"), "victim");
    const std::string before = archive_state();
    outcome = apply(crafted, mode);
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error().display(), "conflict: the file changed since this restore was planned; review it again");
    EXPECT_EQ(read_file(at("elsewhere/victim.png")), "victim");
    EXPECT_EQ(archive_state(), before);
  }
}

// A folder on the path, and later the file itself, is replaced by a link that leads out of the
// project. The modes must refuse by the place reached, even where the content behind the link is
// just what the plan expects.
TEST_F(RestoreApply, ALinkOnTheWayIsRefusedAndNothingIsWrittenOutside) {
  TempDir elsewhere;
  auto [file, version] = tracked("album/photo.png", "inside", 1000);
  add_version(file, "newer", 2000);
  // The real folder is moved outside the project root, to be brought back for the second half.
  std::filesystem::rename(at("album"), folder.sub("album-moved"));
  std::filesystem::create_directory_symlink(elsewhere.path(), at("album"));
  write_file(elsewhere.sub("photo.png"), "newer");  // so the plan looks safe through the link

  const RestorePlan plan = plan_for(version.id);
  const std::string before = archive_state();
  const std::string refusal =
      "invalid input: album/photo.png passes through a link to somewhere outside this project, so KELVORAN will not "
      "write there";
  for (RestoreMode mode : {RestoreMode::IN_PLACE, RestoreMode::FORCE}) {
    auto outcome = apply(plan, mode);
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error().display(), refusal);
  }
  auto copy = apply(plan, RestoreMode::COPY, "album/copy.png");
  ASSERT_FALSE(copy);
  EXPECT_EQ(copy.error().display(),
            "invalid input: album/copy.png passes through a link to somewhere outside this project, so KELVORAN will "
            "not write there");
  // The copy was refused as well, so the linked folder holds nothing but the file the test put
  // there.
  EXPECT_EQ(files_in(elsewhere.path()), std::vector<std::string>{"photo.png"});
  EXPECT_EQ(read_file(elsewhere.sub("photo.png")), "newer");
  EXPECT_EQ(archive_state(), before);
  // No marker was left for a write that did not happen; one left behind could hide a later real
  // change.
  EXPECT_EQ(recorder->own_writes().size(), 0u);

  // A link at the key itself.
  std::filesystem::remove(at("album"));
  // Removing album took away just the link, so the real folder can return to its name.
  std::filesystem::rename(folder.sub("album-moved"), at("album"));
  std::filesystem::remove(at("album/photo.png"));
  std::filesystem::create_symlink(elsewhere.sub("photo.png"), at("album/photo.png"));
  // Planned again because the path has changed since. This time the folders are genuine and the
  // last step is the link, with the same refusal.
  auto outcome = apply(plan_for(version.id), RestoreMode::FORCE);
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error().display(), refusal);
  EXPECT_EQ(read_file(elsewhere.sub("photo.png")), "newer");
}

// The key of a deleted file is held by another live file, which also has an edit not yet recorded.
// FORCE has to do three things together: record that edit, retire the newcomer with a DELETE
// event, and bring the original back.
TEST_F(RestoreApply, ForceOverAnotherFileRetiresItInTheSameTransaction) {
  auto [file, version] = tracked("photo.png", "the original", 1000);
  std::filesystem::remove(at("photo.png"));
  set_status(file, "DELETED");
  const std::string newcomer = archive.add_file(project_id, "photo.png");
  add_version(newcomer, "the newcomer", 2000);
  write_file(at("photo.png"), "the newcomer, edited");  // and not recorded yet

  const RestorePlan plan = plan_for(version.id);
  ASSERT_EQ(plan.conflict, RestoreConflict::PATH_REOCCUPIED);
  auto outcome = apply(plan, RestoreMode::FORCE);
  ASSERT_TRUE(outcome) << outcome.error().display();
  EXPECT_EQ(read_file(at("photo.png")), "the original");
  EXPECT_EQ(file_row(file).status, FileStatus::ACTIVE);
  EXPECT_EQ(file_row(newcomer).status, FileStatus::DELETED);

  const HistoryEvent restore = event(outcome->event_id);
  auto lock = lock_database(archive.db());
  // The outcome names the RESTORE event alone, so the newcomer's DELETE event is looked up by its
  // file.
  auto stmt = lock.prepare("SELECT id FROM events WHERE file_id = ?1 AND event_type = 'DELETE'");
  ASSERT_TRUE(stmt && stmt->bind_text(1, newcomer));
  ASSERT_TRUE(stmt->step().value_or(false));
  const std::string deletion_id = stmt->column_text(0);
  // deletion_id is a copy, so the statement can be given up before the next query.
  stmt = {};
  auto events = load_events_by_ids(lock, {deletion_id});
  ASSERT_TRUE(events && events->size() == 1);
  const HistoryEvent& deletion = events->at(0);
  // The equal instants tie the two events together, and the evidence RESTORE tells this deletion
  // from one seen on disk.
  EXPECT_EQ(deletion.timestamp, restore.timestamp);
  EXPECT_EQ(deletion.evidence, EventEvidence::RESTORE);
  EXPECT_EQ(deletion.previous_path, "photo.png");
  // The newcomer's unrecorded edit was recorded before it was replaced, and is its newest version.
  auto newest = latest_snapshot_of_file(lock, newcomer).value();
  ASSERT_TRUE(newest);
  EXPECT_EQ(newest->content_hash, sha256_hex("the newcomer, edited"));
  EXPECT_EQ(deletion.previous_snapshot_id, newest->id);
  EXPECT_TRUE(object_file_present(store->root(), newest->content_hash));
}

// Content above the object size limit can never be kept: it is recorded without its bytes
// first, and the restore the plan offered goes ahead, in both modes that replace a file.
TEST_F(RestoreApply, ContentBeyondTheSizeLimitIsRecordedWithoutItsBytesAndReplaced) {
  EngineSettings small;
  small.max_object_bytes = 16;
  // Replacing the fixture's recorder is enough, since context reads it on each call. The limit of
  // 16 bytes lets "short" and "small" through and is well below the 40 bytes of big.
  recorder = std::make_shared<Recorder>(archive.handle(), store, small);
  const std::string big = "an edit far longer than the object limit";

  // FORCE over an unrecorded edit that is too large to keep.
  auto [file, version] = tracked("a.png", "short", 1000);
  write_file(at("a.png"), big);
  auto forced = apply(plan_for(version.id), RestoreMode::FORCE);
  ASSERT_TRUE(forced) << forced.error().display();
  EXPECT_EQ(read_file(at("a.png")), "short");
  // stored = 0 says that the edit is known by its hash while its bytes were not kept.
  EXPECT_EQ(count(fmt::format("SELECT COUNT(*) FROM snapshots WHERE content_hash = '{}' AND stored = 0",
                              sha256_hex(big))),
            1);

  // IN_PLACE with the verdict NONE: the file on disk is the newest version, recorded without its bytes.
  auto [other, first] = tracked("b.png", "small", 1000);
  // The false records the version without its bytes, as a recorder with this limit would.
  add_version(other, big, 2000, false);
  write_file(at("b.png"), big);
  const RestorePlan plan = plan_for(first.id);
  ASSERT_EQ(plan.conflict, RestoreConflict::NONE);
  auto in_place = apply(plan, RestoreMode::IN_PLACE);
  ASSERT_TRUE(in_place) << in_place.error().display();
  EXPECT_EQ(read_file(at("b.png")), "small");
}

// The destination is proved by its identity under the lock, never read back: after the rename
// nothing opens the restored file.
TEST_F(RestoreApply, TheDestinationIsNotReadAgainAfterTheRename) {
  // The newest version is on disk, so the plan is a plain IN_PLACE replacement of an existing
  // file.
  auto [file, version] = tracked("a.png", "first", 1000);
  add_version(file, "second", 2000);
  write_file(at("a.png"), "second");
  const RestorePlan plan = plan_for(version.id);

  // Without blocking, the read loop below ends when the queue is empty; otherwise the last read
  // would wait for an event that does not come.
  const int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  ASSERT_GE(watch, 0);
  // The watch is on the folder, so events carry the names of its entries and a file renamed into
  // place is seen too. It starts after planning, which keeps the plan's own reads out of the list.
  ASSERT_GE(inotify_add_watch(watch, root.c_str(), IN_OPEN | IN_MOVED_TO), 0);
  auto outcome = apply(plan, RestoreMode::IN_PLACE);
  ASSERT_TRUE(outcome) << outcome.error().display();

  std::vector<std::pair<uint32_t, std::string>> seen;
  // The bytes are read through a pointer to inotify_event, so the buffer needs that type's
  // alignment.
  alignas(struct inotify_event) char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(watch, buffer, sizeof buffer);
    if (n <= 0) break;
    for (char* at_event = buffer; at_event < buffer + n;) {
      const auto* event = reinterpret_cast<const struct inotify_event*>(at_event);
      // A name is padded with NULs up to len, and building the string from the pointer stops at
      // the first one. Events about the folder itself have len 0 and no name.
      seen.emplace_back(event->mask, event->len ? std::string(event->name) : std::string());
      // Records vary in length: the next begins after the fixed header and the len bytes of the
      // name.
      at_event += sizeof(struct inotify_event) + event->len;
    }
  }
  ::close(watch);
  const auto moved = std::find_if(seen.begin(), seen.end(), [](const auto& e) {
    return (e.first & IN_MOVED_TO) && e.second == "a.png";
  });
  ASSERT_NE(moved, seen.end());
  // Opens before the rename are allowed, since the old file may be read to check it. From the
  // rename on there must be none of a.png; the test's own read comes after the events were
  // collected.
  EXPECT_TRUE(std::none_of(moved, seen.end(), [](const auto& e) { return (e.first & IN_OPEN) && e.second == "a.png"; }));
  EXPECT_EQ(read_file(at("a.png")), "first");
}

// A restore leaves a marker for its write, and the next recording of that key consumes it.
// Recording then reports no events and adds no rows, and with the marker gone it cannot excuse a
// second write.
TEST_F(RestoreApply, RecordingAbsorbsTheRestoresOwnWriteOnce) {
  auto [file, version] = tracked("a.png", "first", 1000);
  add_version(file, "second", 2000);
  write_file(at("a.png"), "second");
  ASSERT_TRUE(apply(plan_for(version.id), RestoreMode::IN_PLACE));
  // Dated away from the restore's instant, so recording reads the file instead of trusting its date.
  std::filesystem::last_write_time(at("a.png"), std::filesystem::file_time_type::clock::now() - std::chrono::hours(5));
  const std::string before = archive_state();
  auto recorded = record_change(*recorder, project, "a.png", false);
  ASSERT_TRUE(recorded) << recorded.error().display();
  EXPECT_TRUE(recorded->empty());
  EXPECT_EQ(archive_state(), before);
  EXPECT_EQ(recorder->own_writes().size(), 0u);
}

// Each length is one byte over its limit: 129, 4097 and 32769. Where two arguments are too long,
// the message names the one tested first, so the order shows: project_id before detail, and
// current_hash before copy_path.
TEST_F(RestoreApply, ArgumentLengthsAreTestedInOrder) {
  RestorePlan plan;
  EXPECT_TRUE(check_restore_arguments(plan, std::nullopt));
  plan.detail = std::string(4097, 'd');
  plan.project_id = std::string(129, 'p');
  EXPECT_EQ(check_restore_arguments(plan, std::nullopt).error().display(),
            "invalid input: plan.project_id is too long: 129 bytes, and the limit is 128");
  // With the first fault cleared, the same call reports the second one.
  plan.project_id.clear();
  EXPECT_EQ(check_restore_arguments(plan, std::nullopt).error().display(),
            "invalid input: plan.detail is too long: 4097 bytes, and the limit is 4096");
  plan.detail.clear();
  EXPECT_EQ(check_restore_arguments(plan, std::string(32769, 'c')).error().display(),
            "invalid input: copy_path is too long: 32769 bytes, and the limit is 32768");
  // The copy path is still too long here, but the plan's members are tested before it.
  plan.current_hash = std::string(129, 'h');
  EXPECT_EQ(check_restore_arguments(plan, std::string(32769, 'c')).error().display(),
            "invalid input: plan.current_hash is too long: 129 bytes, and the limit is 128");
}

}  // namespace
}  // namespace kelvoran

namespace kelvoran {
namespace {

// A collection can remove the version's object between the read of its bytes and the commit
// (a retention released every stored snapshot of it meanwhile); the commit puts the verified
// bytes back before it writes the snapshot that names them.
TEST_F(RestoreApply, TheCommitPutsBackAnObjectThatVanishedSinceItWasRead) {
  auto [file, first] = tracked("art/a.png", "the first bytes", 1000);
  add_version(file, "the second bytes", 2000);
  const std::string object = object_path(store->root(), first.content_hash).value();
  // Takes the object away while the test holds its bytes, the state a collection would leave
  // between the read and the commit.
  std::filesystem::remove(object);
  const std::string bytes = "the first bytes";
  // The commit is called directly, because a full apply would already stop at reading the missing
  // object. The callback does nothing and returns a default Status, so what is tested is the
  // archive's side. The last argument gives the commit the store and the verified bytes.
  auto outcome = commit_restore(archive.db(), project, file, first, "art/a.png", RestoreMode::IN_PLACE, bytes.size(),
                                first.content_hash, [] { return Status{}; }, {}, RestoredContent{store.get(), bytes});
  ASSERT_TRUE(outcome) << outcome.error().display();
  ASSERT_TRUE(outcome->snapshot_id.has_value());
  EXPECT_EQ(read_file(object), bytes);
  // The object is found under its hash, so bytes that did not give that hash would be as bad as
  // none.
  EXPECT_EQ(hash_file(object)->content_hash, first.content_hash);
}

}  // namespace
}  // namespace kelvoran
