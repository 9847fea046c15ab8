/*
 * Checks how a damaged or missing object is rebuilt from a source that hashes to its identity, and
 * what the rebuild leaves behind. A repair plans, copies the chosen source to staging, hashes that
 * copy, moves it over the object, hashes the object in place and then writes a maintenance_log
 * row. An account on disk covers the gap between the move and the row, and the next start turns it
 * into a row if needed. Hooks let tests act before staging and after placement, and later tests
 * kill a child in the middle of a repair.
 */
#include "integrity/repair.hpp"

#include <signal.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <random>

#include "database/connection.hpp"
#include "integrity/integrity_fixture.hpp"
#include "integrity/maintenance_log.hpp"
#include "integrity/repair_account.hpp"
#include "ipc/state/setup.hpp"
#include "support/fake_shell.hpp"
#include "support/answer_within.hpp"
#include "support/file_swaps.hpp"

namespace kelvoran {
namespace {

using testing::IntegrityArchive;
namespace fs = std::filesystem;
using testing::read_file;
using testing::write_file;

const std::string kNoneVerifiedOne =
    "1 candidate was examined and none verified. KELVORAN will not reconstruct an object from bytes it has not proved "
    "are that object.";
// Expected when the plan has no candidates at all; kNoneVerifiedOne is for one candidate whose
// bytes did not match.
const std::string kNoSource =
    "No source under KELVORAN's custody carries this content. It cannot be rebuilt from anything KELVORAN can verify.";
const std::string kRepaired =
    "Repaired. The object now hashes to its identity. No file history changed, no snapshot changed, and nothing about "
    "what holds this content changed.";

class RepairTest : public ::testing::Test {
 protected:
  IntegrityArchive fx;

  RepairPlan plan(const std::string& hash) {
    auto p = find_repair_candidates(fx.db(), fx.store, hash);
    EXPECT_TRUE(p) << p.error().display();
    return p.value_or(RepairPlan{});
  }
  // A refusal is not an error: it comes back as a RepairResult with succeeded false. Tests that
  // expect an error call repair_object directly, because this helper fails the test on one.
  RepairResult repair(const std::string& hash, const RepairHooks& hooks = {}) {
    auto r = repair_object(fx.db(), fx.store, hash, hooks);
    EXPECT_TRUE(r) << r.error().display();
    return r.value_or(RepairResult{});
  }
  int64_t log_rows() { return fx.count("SELECT COUNT(*) FROM maintenance_log"); }
  bool staging_empty() { return fs::is_empty(fx.store.staging()); }
  // Everything a repair must leave alone, as one text.
  std::string history_tables() {
    // The weights keep small changes from cancelling out: one more reference adds 7, so one byte
    // less elsewhere still leaves the sum 6 higher.
    std::string out;
    for (const char* sql : {"SELECT COUNT(*) FROM snapshots", "SELECT COUNT(*) FROM events",
                            "SELECT COALESCE(SUM(size + ref_count * 7 + stored * 11), 0) FROM objects"}) {
      out += std::to_string(fx.count(sql)) + ",";
    }
    return out;
  }
};

TEST_F(RepairTest, ASoundObjectHasNothingToRepair) {
  const std::string hash = fx.watched_version("a.png", "sound bytes");
  const RepairPlan p = plan(hash);
  EXPECT_EQ(p.damage, IntegrityState::verified(11));
  // The project file is intact and would be a valid source, yet no candidate is listed, because
  // the object itself already verifies.
  EXPECT_TRUE(p.candidates.empty());
  EXPECT_EQ(p.chosen, std::nullopt);
  EXPECT_EQ(p.statement, "This object's bytes already match its identity. There is nothing to repair.");
  const RepairResult r = repair(hash);
  EXPECT_FALSE(r.succeeded);
  EXPECT_EQ(r.statement, "REFUSED. " + p.statement);
  EXPECT_EQ(r.verified_after, IntegrityState::verified(11));
  EXPECT_EQ(r.bytes_written, 0u);
  EXPECT_EQ(r.source, std::nullopt);
  // A refusal leaves no log row; rows are for repairs that replaced the object.
  EXPECT_EQ(log_rows(), 0);
}

TEST_F(RepairTest, AnUnreadableObjectIsNeverOverwritten) {
  // The project file still holds the right bytes, so a source exists. The refusal rests only on
  // the object being unreadable, which does not prove it wrong.
  const std::string hash = fx.watched_version("a.png", "private bytes");
  const std::string object = fx.object_file(hash);
  const ArchivePaths paths = fx.archive.paths();
  const std::string root = fx.store.root();
  const bool ok = testing::run_unprivileged(fx.archive.folder(), [&] {
    if (::chmod(object.c_str(), 0) != 0) return false;
    auto db = open_database(paths);  // the parent's connection is not used across fork
    if (!db) return false;
    ObjectStore store(root, root + "/.tmp");
    auto r = repair_object(**db, store, hash);
    if (!r || r->succeeded) return false;
    const std::string expected_reason = "i/o error on " + object + ": Permission denied (os error 13)";
    return r->verified_after == IntegrityState::unreadable(expected_reason) &&
           r->statement == "REFUSED. These bytes could not be read (" + expected_reason +
                               "), which is not the same as being wrong. KELVORAN will not overwrite an object it has "
                               "not established is damaged.";
  });
  ::chmod(object.c_str(), 0644);
  EXPECT_TRUE(ok);
  // This read relies on the mode restored above; without it, a parent that is not root would be
  // denied too.
  EXPECT_EQ(read_file(object), "private bytes");
  EXPECT_EQ(log_rows(), 0);
}

TEST_F(RepairTest, AWatchedFileEditedSinceIsNoSource) {
  const std::string hash = fx.watched_version("art/a.png", "original");
  fx.damage(hash, "bit rot");
  write_file(fx.project_root + "/art/a.png", "edited since");
  const RepairPlan p = plan(hash);
  // The snapshot still ties the file to this hash, so it stays a candidate. It is listed with the
  // hash and length (12) of its present bytes, and is not chosen.
  ASSERT_EQ(p.candidates.size(), 1u);
  EXPECT_EQ(p.candidates[0].kind, RepairCandidateKind::WATCHED_FILE);
  EXPECT_EQ(p.candidates[0].description, "Studio / art/a.png");
  EXPECT_EQ(p.candidates[0].integrity, IntegrityState::corrupt(hash, sha256_hex("edited since"), 12));
  EXPECT_EQ(p.chosen, std::nullopt);
  EXPECT_EQ(p.statement, kNoneVerifiedOne);
  const RepairResult r = repair(hash);
  EXPECT_EQ(r.statement, "REFUSED. " + kNoneVerifiedOne);
  EXPECT_EQ(read_file(fx.object_file(hash)), "bit rot");
  EXPECT_EQ(log_rows(), 0);
}

TEST_F(RepairTest, TheFirstVerifiedCandidateIsChosenAndRepairs) {
  const std::string hash = fx.watched_version("a-deleted.png", "the content");
  const std::string file_b = fx.archive.add_file(fx.project_id, "b-copy.png");
  fx.add_snapshot(file_b, hash, 11);
  write_file(fx.project_root + "/b-copy.png", "the content");
  // Both files have a snapshot of the same content. With the first one gone, the choice must pass
  // over index 0 and settle on index 1.
  fs::remove(fx.project_root + "/a-deleted.png");
  fx.damage(hash, "the cont");
  // Taken after the setup has added its files and snapshots, so a difference later could come only
  // from the plan or the repair.
  const std::string before = history_tables();

  const RepairPlan p = plan(hash);
  ASSERT_EQ(p.candidates.size(), 2u);
  EXPECT_EQ(p.candidates[0].integrity, IntegrityState::missing());
  EXPECT_EQ(p.candidates[1].integrity, IntegrityState::verified(11));
  EXPECT_EQ(p.chosen, 1u);
  EXPECT_EQ(p.statement, "A verified source exists: Studio / b-copy.png. Its bytes were read and hash to this exact "
                         "identity, which is the only thing that makes it a valid source. Rebuilding from it changes "
                         "storage and nothing else.");
  const Json json = serialize_repair_plan(p);
  EXPECT_EQ(dump_json(json["candidates"][1]),
            R"({"kind":"WATCHED_FILE","description":"Studio / b-copy.png","content_hash":")" + hash +
                R"(","integrity":{"state":"VERIFIED","bytes":11}})");

  const RepairResult r = repair(hash);
  EXPECT_TRUE(r.succeeded);
  EXPECT_EQ(r.statement, kRepaired);
  EXPECT_EQ(r.verified_after, IntegrityState::verified(11));
  EXPECT_EQ(r.source, "Studio / b-copy.png");
  EXPECT_EQ(r.bytes_written, 11u);
  EXPECT_EQ(read_file(fx.object_file(hash)), "the content");
  EXPECT_EQ(history_tables(), before);
  // The staged copy must be gone once the object is in place.
  EXPECT_TRUE(staging_empty());
  auto log = load_maintenance_log(fx.db(), hash);
  ASSERT_TRUE(log);
  ASSERT_EQ(log->size(), 1u);
  EXPECT_EQ((*log)[0].problem, "CORRUPT");
  EXPECT_EQ((*log)[0].verification, "VERIFIED");
  EXPECT_EQ((*log)[0].source, "Studio / b-copy.png");
  EXPECT_TRUE((*log)[0].succeeded);
}

TEST_F(RepairTest, ASourceChangedBetweenPlanAndStagingReplacesNothing) {
  const std::string hash = fx.watched_version("a.png", "before the edit");
  fx.damage(hash, "damaged");
  RepairHooks hooks;
  // The hook runs after the plan has verified the file and before it is copied, so the plan's
  // result is out of date by then. Hashing the staged copy is what stops the wrong bytes from
  // replacing the object.
  hooks.before_staging = [&](const RepairPlan&) { write_file(fx.project_root + "/a.png", "after the edit"); };
  const RepairResult r = repair(hash, hooks);
  EXPECT_FALSE(r.succeeded);
  // The statement shows just the first 12 hex digits of the hash, followed by an ellipsis.
  EXPECT_EQ(r.statement, "REFUSED. The staged copy hashes to " + sha256_hex("after the edit").substr(0, 12) +
                             "\u2026 rather than to this object's identity, so nothing was replaced.");
  // The chosen source is still named in a refusal at this stage, while bytes_written stays 0.
  EXPECT_EQ(r.source, "Studio / a.png");
  EXPECT_EQ(r.bytes_written, 0u);
  EXPECT_EQ(read_file(fx.object_file(hash)), "damaged");
  EXPECT_TRUE(staging_empty());
  EXPECT_EQ(log_rows(), 0);
}

// Swapped between the plan and the staging: a FIFO or a link is no source any more, and a file
// that grew is staged no further than one byte past the size the plan verified, so the refusal
// names the hash of just those bytes.
TEST_F(RepairTest, ASourceSwappedBeforeStagingIsReadNoFurtherThanItsVerifiedSize) {
  int n = 0;
  for (const testing::FileSwap swap : testing::every_file_swap()) {
    // A new key gives each round new content and a new hash, so a file from an earlier round
    // cannot serve as a source.
    const std::string key = "swapped-" + std::to_string(n++) + ".png";
    const std::string bytes = "verified bytes " + key;
    const std::string hash = fx.watched_version(key, bytes);
    fx.damage(hash, "damaged");
    const std::string path = fx.project_root + "/" + key;
    RepairHooks hooks;
    hooks.before_staging = [&](const RepairPlan&) { testing::swap_file(path, swap); };
    // Opening a FIFO for reading can block until a writer appears, so the call gets a limit of 20
    // seconds.
    auto repaired = testing::answer_within(std::chrono::seconds(20), "repair_object",
                                           [&] { return repair_object(fx.db(), fx.store, hash, hooks); });
    if (swap == testing::FileSwap::Grown) {
      ASSERT_TRUE(repaired) << repaired.error().display();
      // The extra byte is enough to give a different hash from the verified one. With a one-digit
      // key the content is 28 bytes long, 15 of text and 13 of key, so the hash in the refusal
      // covers 29.
      const std::string staged = read_file(path).substr(0, bytes.size() + 1);
      EXPECT_EQ(repaired->statement, "REFUSED. The staged copy hashes to " + sha256_hex(staged).substr(0, 12) +
                                         "\u2026 rather than to this object's identity, so nothing was replaced.");
    } else {
      // A FIFO or a link ends the repair with an I/O error, whereas a regular file with the wrong
      // bytes ends it with a refusal.
      ASSERT_FALSE(repaired) << testing::file_swap_name(swap);
      EXPECT_EQ(repaired.error().display(), "i/o error on " + path + ": not a regular file any more");
    }
    EXPECT_EQ(read_file(fx.object_file(hash)), "damaged") << testing::file_swap_name(swap);
    EXPECT_TRUE(staging_empty());
  }
  EXPECT_EQ(log_rows(), 0);
}

TEST_F(RepairTest, AMissingObjectWithoutItsShardFolderIsRebuilt) {
  const std::string hash = fx.watched_version("a.png", "lost and found");
  // The object's parent folder goes too, so the repair has to create it before it can place the
  // file.
  fs::remove_all(fs::path(fx.object_file(hash)).parent_path());
  const RepairResult r = repair(hash);
  EXPECT_TRUE(r.succeeded);
  EXPECT_EQ(read_file(fx.object_file(hash)), "lost and found");
  auto log = load_maintenance_log(fx.db(), hash);
  ASSERT_TRUE(log);
  ASSERT_EQ(log->size(), 1u);
  EXPECT_EQ((*log)[0].problem, "MISSING");
  EXPECT_EQ((*log)[0].verification, "VERIFIED");
}

TEST_F(RepairTest, AMissingObjectNothingCarriesCannotBeRebuilt) {
  // This adds the bytes and an objects row but no project file, snapshot or artifact, so nothing
  // is left to rebuild from once the object is removed.
  const std::string hash = fx.store_object("orphan");
  fs::remove(fx.object_file(hash));
  const RepairPlan p = plan(hash);
  EXPECT_EQ(p.damage, IntegrityState::missing());
  EXPECT_EQ(p.statement, kNoSource);
  EXPECT_EQ(repair(hash).statement, "REFUSED. " + kNoSource);
}

TEST_F(RepairTest, APostCheckThatFailsIsRecordedNotHidden) {
  const std::string hash = fx.watched_version("a.png", "will not stick");
  fx.damage(hash, "rot");
  RepairHooks hooks;
  // Cuts the object to 4 bytes after it was put in place. The staged copy had verified, so only
  // the final hash of the object itself can notice.
  hooks.after_placement = [&](const std::string& object) { fs::resize_file(object, 4); };
  const RepairResult r = repair(hash, hooks);
  EXPECT_FALSE(r.succeeded);
  EXPECT_EQ(r.verified_after.kind, IntegrityKind::CORRUPT);
  EXPECT_EQ(r.statement, "The replacement was written and then failed verification (CORRUPT). This is recorded rather "
                         "than hidden.");
  auto log = load_maintenance_log(fx.db(), hash);
  ASSERT_TRUE(log);
  // Once the object has been replaced, a row is written even when the final check fails.
  ASSERT_EQ(log->size(), 1u);
  EXPECT_FALSE((*log)[0].succeeded);
  EXPECT_EQ((*log)[0].verification, "CORRUPT");
}

TEST_F(RepairTest, AFailedLogInsertFailsTheRepairAfterTheObjectWasReplaced) {
  const std::string hash = fx.watched_version("a.png", "logged or not");
  fx.damage(hash, "rot");
  // The trigger makes the insert fail when the replacement is already in place. The caller gets
  // the database error, and the object keeps its new, correct bytes rather than going back to the
  // damaged ones.
  fx.exec("CREATE TRIGGER refuse_log BEFORE INSERT ON maintenance_log BEGIN SELECT RAISE(ABORT, 'log refused'); END");
  auto r = repair_object(fx.db(), fx.store, hash);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, ErrorKind::Database);
  EXPECT_NE(r.error().display().find("log refused"), std::string::npos);
  EXPECT_EQ(read_file(fx.object_file(hash)), "logged or not");
}

TEST_F(RepairTest, SourcesOutsideTheProjectRootAreNeverRead) {
  const std::string bytes = "lives outside";
  const std::string hash = fx.watched_version("inside.png", bytes);
  fs::remove(fx.project_root + "/inside.png");
  const std::string outside = fx.archive.folder() + "/outside.png";
  write_file(outside, bytes);
  // A key that climbs out with .. and an absolute key both lead to a file with the right bytes.
  // Only its place outside the project root can rule it out, and neither key is listed even as a
  // failed candidate.
  for (const std::string& key : {std::string("../outside.png"), outside}) {
    const std::string file = fx.archive.add_file(fx.project_id, key);
    fx.add_snapshot(file, hash, static_cast<int64_t>(bytes.size()));
  }
  fx.damage(hash, "rot");
  const RepairPlan p = plan(hash);
  ASSERT_EQ(p.candidates.size(), 1u) << "only the key below the root is a candidate";
  EXPECT_EQ(p.candidates[0].description, "Studio / inside.png");
  EXPECT_EQ(p.candidates[0].integrity, IntegrityState::missing());
  EXPECT_EQ(p.chosen, std::nullopt);
}

TEST_F(RepairTest, AFifoOrALinkInAFilesPlaceIsNoSourceAndHangsNothing) {
  const std::string bytes = "linked content";
  const std::string hash = fx.watched_version("pipe.png", bytes);
  const std::string linked = fx.archive.add_file(fx.project_id, "link.png");
  fx.add_snapshot(linked, hash, static_cast<int64_t>(bytes.size()));
  fs::remove(fx.project_root + "/pipe.png");
  ASSERT_EQ(::mkfifo((fx.project_root + "/pipe.png").c_str(), 0644), 0);
  write_file(fx.archive.folder() + "/target.png", bytes);
  fs::create_symlink(fx.archive.folder() + "/target.png", fx.project_root + "/link.png");
  fx.damage(hash, "rot");
  // The plan runs on a thread of its own so that the test can stop waiting and report a hang.
  auto planned = std::async(std::launch::async, [&] { return find_repair_candidates(fx.db(), fx.store, hash); });
  ASSERT_EQ(planned.wait_for(std::chrono::seconds(20)), std::future_status::ready) << "a FIFO hung the plan";
  auto p = planned.get();
  ASSERT_TRUE(p);
  ASSERT_EQ(p->candidates.size(), 2u);
  EXPECT_EQ(p->candidates[0].integrity, IntegrityState::missing());
  // The link leads to a file with the right bytes, yet it counts as missing just like the FIFO:
  // only a regular file at the key itself can be a source.
  EXPECT_EQ(p->candidates[1].integrity, IntegrityState::missing());
  EXPECT_EQ(p->statement, "2 candidates were examined and none verified. KELVORAN will not reconstruct an object from "
                          "bytes it has not proved are that object.");
}

TEST_F(RepairTest, AnAnalysedArtifactIsASourceAfterTheWatchedFiles) {
  const std::string bytes = "imported image";
  const std::string hash = fx.store_object(bytes);
  const std::string source = fx.archive.folder() + "/import.png";
  write_file(source, bytes);
  // The artifact row alone ties this hash to a file. Its byte_size is 1 while the file has 14
  // bytes, and the repair still succeeds, so the hash decides and not the recorded size.
  fx.add_artifact(hash, "import.png", source);
  fx.damage(hash, "rot");
  const RepairPlan p = plan(hash);
  ASSERT_EQ(p.candidates.size(), 1u);
  EXPECT_EQ(p.candidates[0].kind, RepairCandidateKind::ANALYSED_ARTIFACT);
  EXPECT_EQ(p.candidates[0].description, "import.png");
  EXPECT_TRUE(repair(hash).succeeded);
}

TEST_F(RepairTest, AShardFolderThatIsALinkIsRefused) {
  const std::string hash = fx.watched_version("a.png", "linked shard");
  const fs::path shard = fs::path(fx.object_file(hash)).parent_path();
  fs::remove_all(shard);
  const std::string elsewhere = fx.archive.folder() + "/elsewhere";
  fs::create_directories(elsewhere);
  // Following this link would place the object outside the store. The repair must end in an error
  // with the target folder empty, the staged copy removed and no log row.
  fs::create_directory_symlink(elsewhere, shard);
  auto r = repair_object(fx.db(), fx.store, hash);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, ErrorKind::IoAt);
  EXPECT_TRUE(fs::is_empty(elsewhere));
  EXPECT_TRUE(staging_empty());
  EXPECT_EQ(log_rows(), 0);
}

// A repair killed at any moment leaves the damaged object either untouched or fully replaced,
// never a partial file; what it staged is cleared at the next start.
TEST(RepairKilled, LeavesTheObjectWholeAndOnlyStagingToClear) {
  IntegrityArchive fx;
  // 4 << 20 is 4194304 bytes, which gives a kill time to land inside a copy or a hash. The fixed
  // seed repeats the content and the delays, but where each kill lands still depends on the
  // machine.
  std::string bytes(4 << 20, '\0');
  std::mt19937 random(27);
  for (auto& c : bytes) c = static_cast<char>(random());
  const std::string hash = fx.watched_version("big.bin", bytes);
  // The damage has a known hash of its own, so three outcomes can be told apart: the whole object,
  // the untouched damage and anything in between, which is the failure.
  const std::string damaged = bytes.substr(0, 1000);
  const std::string damaged_hash = sha256_hex(damaged);
  const ArchivePaths paths = fx.archive.paths();
  const std::string root = fx.store.root();
  std::uniform_int_distribution<int> delay_us(0, 40000);
  int replaced = 0;
  int untouched = 0;
  for (int round = 0; round < 30; ++round) {
    fx.damage(hash, damaged);
    const pid_t child = ::fork();
    if (child == 0) {
      // The child opens its own connection, because an SQLite connection must not be carried
      // across a fork.
      auto db = open_database(paths);
      if (!db) ::_exit(2);
      ObjectStore store(root, root + "/.tmp");
      // This loop has no exit, so the child works until it is killed. With a delay of at most 40
      // ms, the kill can fall while the database opens, in a step of a repair or during the new
      // damage.
      for (;;) {
        (void)repair_object(**db, store, hash);
        // Damage again in one rename, so the next round of the loop has work to do.
        write_file(store.root() + "/again", damaged);
        fs::rename(store.root() + "/again", *object_path(root, hash));
      }
    }
    std::this_thread::sleep_for(std::chrono::microseconds(delay_us(random)));
    ::kill(child, SIGKILL);
    // The child must be gone before the object is hashed, or it could still replace the file
    // during the read.
    int status = 0;
    ::waitpid(child, &status, 0);
    const auto digest = hash_file(fx.object_file(hash));
    ASSERT_TRUE(digest);
    if (digest->content_hash == hash) {
      ++replaced;
    } else {
      ASSERT_EQ(digest->content_hash, damaged_hash) << "round " << round << " left a partial object";
      ++untouched;
    }
    for (const auto& entry : fs::directory_iterator(fx.store.staging())) {
      EXPECT_TRUE(entry.path().filename().string().ends_with(".part")) << entry.path();
    }
  }
  // How the 30 rounds divide depends on timing, so the two counts are recorded with the test
  // result and not asserted.
  RecordProperty("replaced", replaced);
  RecordProperty("untouched", untouched);
  // Staged files from killed rounds may have piled up until here; one call must clear them all.
  ASSERT_TRUE(clear_object_staging(fx.store.staging()));
  EXPECT_TRUE(fs::is_empty(fx.store.staging()));
  // The database survived every kill: sound to a fresh connection, as the next start opens it,
  // and every log row the repairs wrote reads whole and names the object they repaired.
  auto reopened = open_database(paths);
  ASSERT_TRUE(reopened) << reopened.error().display();
  {
    auto lock = lock_database(**reopened);
    auto check = lock.prepare("PRAGMA integrity_check");
    ASSERT_TRUE(check);
    ASSERT_TRUE(check->step().value_or(false));
    EXPECT_EQ(check->column_text(0), "ok");
  }
  auto log = load_maintenance_log(**reopened, hash);
  ASSERT_TRUE(log) << log.error().display();
  // A load for one hash is not cut at 200 rows, so it can be compared with the full count. Equal
  // numbers mean that each row in the table names this object.
  EXPECT_EQ(static_cast<int64_t>(log->size()), fx.count("SELECT COUNT(*) FROM maintenance_log"));
  // Nothing a kill left behind stands in the way of the next repair, which makes the object whole.
  fx.damage(hash, damaged);
  // This repair uses the parent's connection, open since before the first fork, so it also shows
  // that the kills did not block it.
  auto repaired = repair_object(fx.db(), fx.store, hash);
  ASSERT_TRUE(repaired) << repaired.error().display();
  EXPECT_TRUE(repaired->succeeded) << repaired->statement;
  const auto digest = hash_file(fx.object_file(hash));
  ASSERT_TRUE(digest);
  EXPECT_EQ(digest->content_hash, hash);
}

// Starts the archive as the window does, and lets it go again.
void start_archive_once(const IntegrityArchive& fx) {
  // The start opens the same data folder while the fixture's own connection stays open, so a test
  // can read through that connection what the start has recorded.
  auto started = setup_archive(std::make_shared<testing::FakeShell>(), fx.archive.paths().data_dir);
  ASSERT_TRUE(started) << started.error().text;
}

// Killed after the rename made its replacement visible and before its row was written (the row
// waits for the replaced object to be hashed again): the next start records the repair, once.
TEST(RepairKilled, AfterItsReplacementIsVisibleIsRecordedAtTheNextStart) {
  IntegrityArchive fx;
  const std::string hash = fx.watched_version("a.png", "repaired, then killed");
  fx.damage(hash, "rot");
  const ArchivePaths paths = fx.archive.paths();
  const pid_t child = ::fork();
  if (child == 0) {
    auto db = open_database(paths);
    if (!db) ::_exit(2);
    ObjectStore store(paths.objects, paths.objects + "/.tmp");
    RepairHooks hooks;
    // SIGKILL cannot be caught, so no cleanup runs and the child dies between the rename and the
    // log row.
    hooks.after_placement = [](const std::string&) { ::raise(SIGKILL); };
    (void)repair_object(**db, store, hash, hooks);
    ::_exit(3);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  // An exit status of 2 would mean that the database did not open, and 3 that the repair returned.
  // Only death by a signal shows that the hook was reached.
  ASSERT_TRUE(WIFSIGNALED(status)) << "the repair ended by itself: " << status;
  ASSERT_EQ(read_file(fx.object_file(hash)), "repaired, then killed") << "the replacement is visible";
  EXPECT_EQ(fx.count("SELECT COUNT(*) FROM maintenance_log"), 0);

  // The object verifies by now and no longer shows what was wrong with it, so the problem and the
  // source in the new row must come from the account the child left on disk.
  start_archive_once(fx);
  auto log = load_maintenance_log(fx.db(), hash);
  ASSERT_TRUE(log) << log.error().display();
  ASSERT_EQ(log->size(), 1u) << "a visible repair without its log row";
  EXPECT_EQ((*log)[0].problem, "CORRUPT");
  EXPECT_EQ((*log)[0].verification, "VERIFIED");
  EXPECT_TRUE((*log)[0].succeeded);
  EXPECT_EQ((*log)[0].source, std::optional<std::string>("Studio / a.png"));
  // The first start dropped the account, so a second one finds nothing to record and the count
  // stays at 1.
  start_archive_once(fx);
  EXPECT_EQ(fx.count("SELECT COUNT(*) FROM maintenance_log"), 1) << "recorded once only";
}

// What a start does with each account a repair left: only a replacement that is in place and
// verifies, and is not in the log yet, becomes a row; every account is dropped.
TEST(PendingRepairs, OnlyAVisibleUnrecordedReplacementBecomesARow) {
  struct Case {
    const char* name;
    bool replaced;        // the object verifies now
    bool already_logged;  // its row was written before the kill
    // The total in the log after the start, including a row that was there before it.
    int64_t rows_after;
  };
  const std::vector<Case> cases = {{"replaced, row missing", true, false, 1},
                                   {"killed before the rename", false, false, 0},
                                   {"replaced and logged", true, true, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    IntegrityArchive fx;
    const std::string hash = fx.watched_version("a.png", std::string("bytes of ") + c.name);
    // An undamaged object stands for a rename that took place, and a damaged one for a kill that
    // came before it.
    if (!c.replaced) fx.damage(hash, "rot");
    ObjectRepairRecord account{hash, IntegrityKind::MISSING, "Studio / a.png", IntegrityKind::VERIFIED, true, 1234,
                               "mnt_0123456789abcdef0123456789abcdef"};
    // The log row and the account are made from the same record, id included, as when a kill falls
    // after the row was written but before the account was dropped.
    if (c.already_logged) {
      ASSERT_TRUE(record_object_repair(fx.db(), account));
    }
    ASSERT_TRUE(write_pending_repair(fx.store.root(), account));
    // An account cut off in the middle of its JSON. It must not fail the call or add to the count,
    // and it is removed along with the complete one.
    testing::write_file(pending_repairs_folder(fx.store.root()) + "/torn.account", "{\"id\": \"mnt_");

    auto recorded = record_pending_repairs(fx.db(), fx.store);
    ASSERT_TRUE(recorded) << recorded.error().display();
    // Only the first case records anything. In the third the row already exists, so 0 are recorded
    // and the log still holds 1.
    EXPECT_EQ(*recorded, c.replaced && !c.already_logged ? 1u : 0u);
    EXPECT_EQ(fx.count("SELECT COUNT(*) FROM maintenance_log"), c.rows_after);
    if (c.rows_after > 0) {
      // The row keeps the time from the account, not the time of the start that recorded it.
      EXPECT_EQ(fx.count("SELECT at FROM maintenance_log"), 1234);
      EXPECT_EQ(fx.count("SELECT succeeded FROM maintenance_log"), 1);
    }
    EXPECT_TRUE(fs::is_empty(pending_repairs_folder(fx.store.root())));
  }
}

// A finished repair leaves no account behind; one whose row cannot be written leaves its account
// for the next start, which records it.
TEST_F(RepairTest, AFinishedRepairLeavesNoAccountAndAnUnrecordedOneIsRecordedLater) {
  const std::string hash = fx.watched_version("a.png", "accounted for");
  fx.damage(hash, "rot");
  EXPECT_TRUE(repair(hash).succeeded);
  const std::string pending = pending_repairs_folder(fx.store.root());
  // The folder may not exist at all, and fs::is_empty throws on a missing path, so existence is
  // tested first.
  EXPECT_TRUE(!fs::exists(pending) || fs::is_empty(pending));

  const std::string other = fx.watched_version("b.png", "refused a row");
  fx.damage(other, "rot");
  fx.exec("CREATE TRIGGER refuse_log BEFORE INSERT ON maintenance_log BEGIN SELECT RAISE(ABORT, 'log refused'); END");
  // The object has been replaced by the time this fails, so the account is all that tells of the
  // repair.
  ASSERT_FALSE(repair_object(fx.db(), fx.store, other));
  // The trigger has to go first, since it would refuse the insert made from the account as well.
  fx.exec("DROP TRIGGER refuse_log");
  auto recorded = record_pending_repairs(fx.db(), fx.store);
  ASSERT_TRUE(recorded) << recorded.error().display();
  // Just the second repair counts; the first one wrote its row and left no account.
  EXPECT_EQ(*recorded, 1u);
  auto log = load_maintenance_log(fx.db(), other);
  ASSERT_TRUE(log);
  EXPECT_EQ(log->size(), 1u);
}

}  // namespace
}  // namespace kelvoran
