#include "maintenance/garbage_collection.hpp"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utime.h>

#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>
#include <functional>

#include "core/json.hpp"
#include "custody_fixture.hpp"
#include "integrity/verification.hpp"
#include "maintenance/store_audit.hpp"
#include "logging/logger.hpp"
#include "maintenance/storage_ledger.hpp"
#include "maintenance/untracked_sweep_rule.hpp"
#include "core/clock.hpp"
#include "support/temp_dir.hpp"
#include "support/unprivileged.hpp"

namespace kelvoran {
namespace {

namespace fs = std::filesystem;
using testing::CustodyArchive;

class GarbageCollectionTest : public ::testing::Test {
 protected:
  CustodyArchive archive;

  GarbageCollectionResult collect(bool dry_run, const CollectionHooks& hooks = {}) {
    auto result = run_garbage_collection(archive.db(), archive.store(), dry_run, hooks);
    EXPECT_TRUE(result.has_value()) << result.error().display();
    return result ? *result : GarbageCollectionResult{};
  }
  std::string path_of(const std::string& hash) const { return *object_path(archive.store().root(), hash); }
  bool present(const std::string& hash) const { return fs::exists(path_of(hash)); }
  // An unprivileged child can reach everything in the archive, and write everywhere but the
  // shard folder of `stuck` (`freed` lies in another shard).
  void open_to_child_but(const std::string& stuck, const std::string& freed) {
    for (fs::path p = archive.store().root(); p.string().size() > 1 && p != "/tmp"; p = p.parent_path()) {
      ::chmod(p.c_str(), 0777);
    }
    for (const std::string& h : {stuck, freed}) ::chmod(fs::path(path_of(h)).parent_path().c_str(), 0777);
    for (const auto& entry : fs::directory_iterator(archive.archive().folder())) ::chmod(entry.path().c_str(), 0777);
    ::chmod(fs::path(path_of(stuck)).parent_path().c_str(), 0555);
  }
  // Sets the file's modification time `seconds_ago` before now (negative: in the future).
  void age(const std::string& hash, int64_t seconds_ago) const {
    const time_t when = ::time(nullptr) - static_cast<time_t>(seconds_ago);
    const struct utimbuf times{when, when};
    ASSERT_EQ(::utime(path_of(hash).c_str(), &times), 0);
  }
};

TEST_F(GarbageCollectionTest, AnEmptyStoreDeletesNothingAndStillRepairs) {
  const GarbageCollectionResult r = collect(false);
  EXPECT_EQ(r.objects_deleted, 0);
  EXPECT_EQ(r.bytes_freed, 0);
  EXPECT_EQ(r.ledger_repaired, 0);
  EXPECT_TRUE(r.failures.empty());
  const Json json = Json::parse(write_garbage_collection_result(r));
  std::vector<std::string> keys;
  for (const auto& item : json.items()) keys.push_back(item.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"objects_deleted", "bytes_freed", "orphans_deleted", "orphans_retained",
                                            "ledger_repaired", "failures", "dry_run"}));
  EXPECT_EQ(json["dry_run"], false);
}

TEST_F(GarbageCollectionTest, OrphansGoOnlyOnceNineHundredSecondsOld) {
  struct Case {
    const char* bytes;
    int64_t seconds_ago;
    bool deleted;
  };
  const std::vector<Case> cases = {{"exactly 900 s", 900, true},
                                   {"one hour", 3600, true},
                                   // Not 899 s: modification times are set in whole seconds, so
                                   // a collection that starts in the next second would see 900.
                                   {"ten seconds short", 890, false},
                                   {"just written", 0, false},
                                   {"in the future", -600, false}};
  std::vector<std::string> hashes;
  for (const Case& c : cases) {
    hashes.push_back(archive.put_file(c.bytes));
    age(hashes.back(), c.seconds_ago);
  }
  const GarbageCollectionResult dry = collect(true);
  EXPECT_EQ(dry.orphans_deleted, 2);
  EXPECT_EQ(dry.orphans_retained, 3);
  EXPECT_EQ(dry.bytes_freed, static_cast<int64_t>(std::string("exactly 900 s").size() + std::string("one hour").size()));
  for (const std::string& hash : hashes) EXPECT_TRUE(present(hash)) << "a dry run removed " << hash;

  const GarbageCollectionResult real = collect(false);
  EXPECT_EQ(real.orphans_deleted, 2);
  EXPECT_EQ(real.orphans_retained, 3);
  EXPECT_EQ(real.objects_deleted, 0);
  for (size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(present(hashes[i]), !cases[i].deleted) << cases[i].bytes;
}

TEST_F(GarbageCollectionTest, HeldContentIsNeverTouchedWhateverHoldsIt) {
  const std::string by_snapshot = archive.put_recorded("snapshot");
  archive.add_snapshot(by_snapshot);
  const std::string by_artifact = archive.put_file("artifact, unrecorded");
  age(by_artifact, 7200);
  archive.add_artifact(by_artifact, "ARCHIVED");
  const std::string by_preservation = archive.put_recorded("preserved");
  archive.add_preservation("Keep", {by_preservation});
  const std::string analysed_only = archive.put_recorded("analysed only");
  archive.add_artifact(analysed_only, "ANALYSED");

  const GarbageCollectionResult r = collect(false);
  EXPECT_EQ(r.objects_deleted, 1);
  EXPECT_EQ(r.orphans_deleted + r.orphans_retained, 0);
  EXPECT_TRUE(present(by_snapshot));
  EXPECT_TRUE(present(by_artifact));
  EXPECT_TRUE(present(by_preservation));
  EXPECT_FALSE(present(analysed_only));
  EXPECT_EQ(archive.count("SELECT COUNT(*) FROM objects WHERE content_hash = '" + analysed_only + "'"), 0);
}

TEST_F(GarbageCollectionTest, AHolderCreatedAfterTheHeldSetWasLoadedKeepsItsBytes) {
  const std::string recorded = archive.put_recorded("recorded, about to be preserved");
  const std::string orphan = archive.put_file("orphan, about to be archived");
  age(orphan, 3600);
  const GarbageCollectionResult r = collect(false, {.before_removal = [&](std::string_view hash) {
                                              if (hash == recorded) archive.add_preservation("Late", {recorded});
                                              if (hash == orphan) archive.add_artifact(orphan, "ARCHIVED");
                                            }});
  EXPECT_EQ(r.objects_deleted, 0);
  EXPECT_EQ(r.orphans_deleted, 0);
  EXPECT_EQ(r.bytes_freed, 0);
  EXPECT_TRUE(present(recorded));
  EXPECT_TRUE(present(orphan));
}

TEST_F(GarbageCollectionTest, AFileThatVanishedBeforeItsRemovalCountsAsDeleted) {
  const std::string hash = archive.put_recorded("vanishing bytes");
  const GarbageCollectionResult r = collect(false, {.before_removal = [&](std::string_view) {
                                              fs::remove(path_of(hash));
                                            }});
  EXPECT_EQ(r.objects_deleted, 1);
  EXPECT_EQ(r.bytes_freed, 15);
  EXPECT_TRUE(r.failures.empty());
  EXPECT_EQ(archive.count("SELECT COUNT(*) FROM objects"), 0);
}

TEST_F(GarbageCollectionTest, ReleasedContentKeepsItsRowMarkedNotStored) {
  const std::string released = archive.put_recorded("released version");
  archive.add_snapshot(released, /*stored=*/false);
  const std::string kept = archive.put_recorded("kept version");
  archive.add_snapshot(kept);
  archive.exec("UPDATE objects SET ref_count = 7");

  const GarbageCollectionResult r = collect(false);
  EXPECT_EQ(r.objects_deleted, 1);
  EXPECT_EQ(r.bytes_freed, 16);
  EXPECT_EQ(r.ledger_repaired, 2);
  EXPECT_FALSE(present(released));
  EXPECT_TRUE(present(kept));
  EXPECT_EQ(archive.count("SELECT stored FROM objects WHERE content_hash = '" + released + "'"), 0);
  EXPECT_EQ(archive.count("SELECT stored FROM objects WHERE content_hash = '" + kept + "'"), 1);
  EXPECT_EQ(archive.count("SELECT COUNT(*) FROM objects WHERE ref_count <> (SELECT COUNT(*) FROM snapshots s "
                          "WHERE s.content_hash = objects.content_hash)"),
            0);
  // The shard folder of the deleted object is gone, the other one stays; the staging folder stays
  // even when empty.
  const fs::path released_shard = fs::path(path_of(released)).parent_path();
  const fs::path kept_shard = fs::path(path_of(kept)).parent_path();
  ASSERT_NE(released_shard, kept_shard) << "the two contents must lie in shards of their own";
  EXPECT_FALSE(fs::exists(released_shard));
  EXPECT_TRUE(fs::exists(kept_shard));
  EXPECT_TRUE(fs::exists(archive.store().staging()));
  // A second run finds nothing more to do.
  const GarbageCollectionResult again = collect(false);
  EXPECT_EQ(again.objects_deleted, 0);
  EXPECT_EQ(again.ledger_repaired, 0);
}

// The row a released version still names cannot be marked not stored (the database refuses the
// update): the file is gone all the same, and the real log says the ledger row was not cleared.
TEST_F(GarbageCollectionTest, ARefusedNotStoredMarkIsLoggedAsAnUnclearedLedgerRow) {
  testing::TempDir logs;
  auto guard = init_logging(logs.path());
  ASSERT_TRUE(guard) << guard.error().display();
  const std::string released = archive.put_recorded("released version");
  archive.add_snapshot(released, /*stored=*/false);
  archive.exec("CREATE TRIGGER refuse_mark BEFORE UPDATE OF stored ON objects "
               "BEGIN SELECT RAISE(ABORT, 'marking refused'); END");

  const GarbageCollectionResult r = collect(false);
  EXPECT_EQ(r.objects_deleted, 1);
  EXPECT_FALSE(present(released));
  EXPECT_EQ(archive.count("SELECT stored FROM objects WHERE content_hash = '" + released + "'"), 1);
  (*guard)->flush();
  int warnings = 0;
  for (const auto& entry : fs::directory_iterator(logs.path())) {
    const std::string text = testing::read_file(entry.path().string());
    for (auto at = text.find("deleted an object but could not clear its ledger row"); at != std::string::npos;
         at = text.find("deleted an object but could not clear its ledger row", at + 1)) {
      ++warnings;
      EXPECT_NE(text.find("marking refused", at), std::string::npos) << "the warning carries the database's error";
    }
  }
  EXPECT_EQ(warnings, 1);
}

// More rows than one hold reads: the held set, the recorded set and the counter repair go a page
// at a time, and together they still see every row.
TEST_F(GarbageCollectionTest, TablesLargerThanOneHoldAreReadWhole) {
  const std::string file_id = archive.new_file("shots/many.png");
  archive.exec("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 20000) "
               "INSERT INTO objects (content_hash, size, ref_count, stored, created_at) "
               "SELECT printf('%064x', i), 1, 0, 1, 1 FROM n");
  archive.exec("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 20000) "
               "INSERT INTO snapshots (id, file_id, content_hash, size, stored, captured_at, created_at) "
               "SELECT printf('snp_%032x', i), '" + file_id + "', printf('%064x', i), 1, 1, i, i FROM n");
  // The last row's bytes are on disk and held; an unheld recorded object sits past every page.
  const std::string held_last = archive.put_recorded("held after many rows");
  archive.add_snapshot(held_last);
  const std::string unheld = archive.put_recorded("unheld after many rows");
  const int64_t drifted = archive.count("SELECT COUNT(*) FROM objects WHERE content_hash <> '" + unheld +
                                        "' AND ref_count <> (SELECT COUNT(*) FROM snapshots s "
                                        "WHERE s.content_hash = objects.content_hash)");
  ASSERT_GE(drifted, 20000);

  const GarbageCollectionResult r = collect(false);
  EXPECT_EQ(r.objects_deleted, 1);
  EXPECT_TRUE(present(held_last));
  EXPECT_FALSE(present(unheld));
  EXPECT_EQ(r.ledger_repaired, drifted);
  EXPECT_EQ(archive.count("SELECT COUNT(*) FROM objects WHERE ref_count <> (SELECT COUNT(*) FROM snapshots s "
                          "WHERE s.content_hash = objects.content_hash)"),
            0);
}

TEST_F(GarbageCollectionTest, FilesOutsideTheShardLayoutAreNeverSeen) {
  const std::string hash = sha256_hex("staged");
  const std::string staged = archive.store().staging() + "/" + hash.substr(2);
  testing::write_file(staged, "staged");
  testing::write_file(archive.store().root() + "/" + hash, "top level");
  testing::write_file(archive.store().root() + "/ab/not-a-hash", "odd name");
  testing::write_file(archive.store().root() + "/" + hash.substr(0, 2) + "/x/" + hash.substr(2), "too deep");
  fs::create_directories(archive.store().root() + "/cd");
  for (const auto& entry : fs::recursive_directory_iterator(archive.store().root())) {
    if (entry.is_regular_file()) {
      const struct utimbuf old{::time(nullptr) - 7200, ::time(nullptr) - 7200};
      ::utime(entry.path().c_str(), &old);
    }
  }
  const GarbageCollectionResult r = collect(false);
  EXPECT_EQ(r.orphans_deleted + r.orphans_retained + r.objects_deleted, 0);
  EXPECT_TRUE(fs::exists(staged));
  EXPECT_TRUE(fs::exists(archive.store().root() + "/" + hash));
  EXPECT_TRUE(fs::exists(archive.store().root() + "/ab/not-a-hash"));
  EXPECT_FALSE(fs::exists(archive.store().root() + "/cd")) << "an empty shard folder stays";
}

TEST_F(GarbageCollectionTest, AShardFolderThatIsALinkIsNeitherEnteredNorRemoved) {
  const std::string hash = archive.put_recorded("behind a link");
  const fs::path shard = fs::path(path_of(hash)).parent_path();
  const fs::path elsewhere = fs::path(archive.archive().folder()) / "elsewhere";
  fs::rename(shard, elsewhere);
  fs::create_directory_symlink(elsewhere, shard);
  const GarbageCollectionResult r = collect(false);
  EXPECT_EQ(r.objects_deleted, 0);
  // Not entered, so nothing behind it was tried and nothing failed.
  EXPECT_TRUE(r.failures.empty()) << (r.failures.empty() ? std::string() : r.failures.front());
  EXPECT_TRUE(fs::exists(elsewhere / hash.substr(2)));
  EXPECT_TRUE(fs::is_symlink(shard));
}

// What verification over everything and the audit say is damaged: missing and corrupt objects.
struct DamageReported {
  uint64_t verification = 0;
  int64_t audit = 0;
};

DamageReported damage_reported(const CustodyArchive& archive) {
  DamageReported out;
  VerificationRun run{.database = &archive.db(), .store = &archive.store()};
  auto report = run_integrity_verification(run, VerificationScope{ScopeKind::EVERYTHING, {}});
  EXPECT_TRUE(report.has_value()) << report.error().display();
  if (report) out.verification = report->missing + report->corrupt + report->unreadable;
  auto audit = build_store_audit(archive.db(), archive.store().root());
  EXPECT_TRUE(audit.has_value()) << audit.error().display();
  if (audit) out.audit = audit->missing_objects;
  return out;
}

// A batch whose commit fails is rolled back with every one of its files still in place: no row
// is left saying its bytes are kept when they are gone. The commit is made to fail by a row that
// names the content through a deferred foreign key, which the database checks only at COMMIT.
TEST_F(GarbageCollectionTest, ABatchWhoseCommitFailsLeavesEveryRowWithItsFile) {
  std::vector<std::string> hashes;
  for (int i = 0; i < 5; ++i) hashes.push_back(archive.put_recorded("unheld content " + std::to_string(i)));
  archive.exec("CREATE TABLE pin (content_hash TEXT REFERENCES objects(content_hash) DEFERRABLE INITIALLY DEFERRED)");
  archive.exec("INSERT INTO pin VALUES ('" + hashes[3] + "')");

  auto collected = run_garbage_collection(archive.db(), archive.store(), false);
  EXPECT_FALSE(collected.has_value()) << "the refused commit is the collection's error";
  for (const std::string& hash : hashes) {
    EXPECT_TRUE(present(hash)) << hash << " lost its file while its row stayed";
  }
  EXPECT_EQ(archive.count("SELECT COUNT(*) FROM objects WHERE stored = 1"), 5);
  const DamageReported damage = damage_reported(archive);
  EXPECT_EQ(damage.verification, 0u);
  EXPECT_EQ(damage.audit, 0);

  // Once the pin is gone the same collection removes them all, rows and files together.
  archive.exec("DROP TABLE pin");
  const GarbageCollectionResult r = collect(false);
  EXPECT_EQ(r.objects_deleted, 5);
  for (const std::string& hash : hashes) EXPECT_FALSE(present(hash));
  EXPECT_EQ(archive.count("SELECT COUNT(*) FROM objects"), 0);
}

// Rows that say their bytes are kept while no file is there (left by a removal cut short before
// its rows were committed): the collection settles those that nothing holds, as it settles a
// removal whose file was already gone, and leaves every other row as it is.
TEST_F(GarbageCollectionTest, RowsClaimingBytesThatAreGoneAreSettledWhenNothingHoldsThem) {
  struct Case {
    const char* name;
    const char* holder;  // "", "snapshot", "released", "artifact", "preservation"
    bool file_kept;
    bool row_stays;      // after a real run
    int64_t stored_after;
  };
  const std::vector<Case> cases = {
      {"unheld, no file", "", false, false, 0},
      {"named by a released version, no file", "released", false, true, 0},
      {"held by a stored version, no file", "snapshot", false, true, 1},
      {"held by an archived artifact, no file", "artifact", false, true, 1},
      {"held by a preservation, no file", "preservation", false, true, 1},
      {"held, file present", "snapshot", true, true, 1},
  };
  std::vector<std::string> hashes;
  for (const Case& c : cases) {
    const std::string bytes = std::string("bytes of ") + c.name;
    const std::string hash = c.file_kept ? archive.put_recorded(bytes) : sha256_hex(bytes);
    if (!c.file_kept) archive.record(hash, static_cast<int64_t>(bytes.size()));
    const std::string holder = c.holder;
    if (holder == "snapshot") archive.add_snapshot(hash);
    if (holder == "released") archive.add_snapshot(hash, /*stored=*/false);
    if (holder == "artifact") archive.add_artifact(hash, "ARCHIVED");
    if (holder == "preservation") archive.add_preservation("kept", {hash});
    hashes.push_back(hash);
  }
  const int64_t held_missing = 3;
  const DamageReported before = damage_reported(archive);
  EXPECT_EQ(before.verification, static_cast<uint64_t>(held_missing + 2));

  const GarbageCollectionResult dry = collect(true);
  EXPECT_EQ(dry.objects_deleted, 2);
  EXPECT_EQ(dry.bytes_freed, 0);
  EXPECT_EQ(archive.count("SELECT COUNT(*) FROM objects WHERE stored = 1"), static_cast<int64_t>(cases.size()));

  const GarbageCollectionResult r = collect(false);
  EXPECT_EQ(r.objects_deleted, 2);
  EXPECT_EQ(r.bytes_freed, 0);
  EXPECT_TRUE(r.failures.empty());
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    const std::string where = " FROM objects WHERE content_hash = '" + hashes[i] + "'";
    EXPECT_EQ(archive.count("SELECT COUNT(*)" + where), cases[i].row_stays ? 1 : 0);
    if (cases[i].row_stays) {
      EXPECT_EQ(archive.count("SELECT stored" + where), cases[i].stored_after);
    }
    EXPECT_EQ(present(hashes[i]), cases[i].file_kept);
  }
  // What stays reported is what holders lack; a second run has nothing more to settle.
  EXPECT_EQ(damage_reported(archive).verification, static_cast<uint64_t>(held_missing));
  EXPECT_EQ(collect(false).objects_deleted, 0);
}

// What a removal cut short after its commit leaves, a file whose row is gone or says it is not
// kept, goes with the next collection: the unrecorded one by the orphans' age rule, the one
// whose row says not stored at once.
TEST_F(GarbageCollectionTest, FilesLeftByARemovalCutShortAfterItsCommitGoNextTime) {
  const std::string unrecorded = archive.put_file("its row was deleted");
  const std::string not_stored = archive.put_recorded("its row says not stored");
  archive.add_snapshot(not_stored, /*stored=*/false);
  archive.exec("UPDATE objects SET stored = 0");

  const GarbageCollectionResult young = collect(false);
  EXPECT_EQ(young.objects_deleted, 1);
  EXPECT_EQ(young.orphans_retained, 1);
  EXPECT_FALSE(present(not_stored));
  EXPECT_TRUE(present(unrecorded));
  EXPECT_TRUE(sweep_would_remove_untracked(archive.store().root(), unrecorded, false,
                                           unix_millis() + kUntrackedGraceMs));

  age(unrecorded, kOrphanAgeLimitSeconds);
  const GarbageCollectionResult old = collect(false);
  EXPECT_EQ(old.orphans_deleted, 1);
  EXPECT_FALSE(present(unrecorded));
  EXPECT_EQ(damage_reported(archive).verification, 0u);
}

using testing::run_unprivileged;

TEST_F(GarbageCollectionTest, ARefusedUnlinkIsAFailureEntryAndTheCollectionGoesOn) {
  std::string stuck;
  std::string freed;
  for (int i = 0; stuck.empty() || freed.empty() || stuck.substr(0, 2) == freed.substr(0, 2); ++i) {
    const std::string hash = sha256_hex("content " + std::to_string(i));
    if (stuck.empty()) stuck = hash;
    else freed = hash;
  }
  for (const std::string& h : {stuck, freed}) {
    testing::write_file(path_of(h), "x");
    archive.record(h, 1);
  }
  open_to_child_but(stuck, freed);
  const bool as_expected = run_unprivileged([&] {
    auto r = run_garbage_collection(archive.db(), archive.store(), false);
    return r && r->objects_deleted == 1 && r->failures.size() == 1 && r->failures[0].starts_with(stuck.substr(0, 12) + ": ") &&
           r->failures[0].find("ermission denied") != std::string::npos;
  });
  ::chmod(fs::path(path_of(stuck)).parent_path().c_str(), 0700);
  EXPECT_TRUE(as_expected);
  EXPECT_TRUE(present(stuck));
  EXPECT_FALSE(present(freed));
}

// The unlink comes after the commit of the row change: when it is refused, the removal is a
// failure whose bytes are not counted as freed, the file stays, and with its row already gone it
// is an orphan that a later collection removes once old enough.
TEST_F(GarbageCollectionTest, AnUnlinkRefusedAfterTheCommitFreesNothingAndGoesNextTime) {
  const std::string stuck = archive.put_recorded("stuck bytes");
  std::string freed;
  for (int i = 0; freed.empty() || freed.substr(0, 2) == stuck.substr(0, 2); ++i) {
    freed = sha256_hex("freed bytes " + std::to_string(i));
  }
  testing::write_file(path_of(freed), "freed bytes");
  archive.record(freed, 11);
  open_to_child_but(stuck, freed);
  const bool as_expected = run_unprivileged([&] {
    auto r = run_garbage_collection(archive.db(), archive.store(), false);
    return r && r->objects_deleted == 1 && r->bytes_freed == 11 && r->failures.size() == 1 &&
           r->failures[0].starts_with(stuck.substr(0, 12) + ": ");
  });
  ::chmod(fs::path(path_of(stuck)).parent_path().c_str(), 0700);
  EXPECT_TRUE(as_expected);
  EXPECT_TRUE(present(stuck));
  EXPECT_EQ(archive.count("SELECT COUNT(*) FROM objects WHERE content_hash = '" + stuck + "'"), 0);
  EXPECT_EQ(damage_reported(archive).verification, 0u);

  age(stuck, kOrphanAgeLimitSeconds);
  const GarbageCollectionResult again = collect(false);
  EXPECT_EQ(again.orphans_deleted, 1);
  EXPECT_FALSE(present(stuck));
}

TEST_F(GarbageCollectionTest, ReleasedContentIsNotReportedMissingAndComesBackWhenRecordedAgain) {
  const std::string released = archive.put_recorded("released, then recorded again");
  archive.add_snapshot(released, false);
  collect(false);
  auto ledger = compute_storage_ledger(archive.db(), archive.store(), 0);
  ASSERT_TRUE(ledger.has_value());
  EXPECT_EQ(ledger->missing, 0u);
  {
    auto lock = lock_database(archive.db());
    ASSERT_TRUE(upsert_object_row(lock, released, 29, true, 2).has_value());
  }
  EXPECT_EQ(archive.count("SELECT stored FROM objects WHERE content_hash = '" + released + "'"), 1);
}

}  // namespace
}  // namespace kelvoran
