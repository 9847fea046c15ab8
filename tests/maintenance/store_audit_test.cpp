/*
 * Each test puts files and rows into a fresh archive and compares the reported figures with sums
 * worked out by hand. The same two helpers run throughout: audit() compares the database with the
 * store's folder, and report() adds the archive's paths and a moment in time, because an untracked
 * file becomes reclaimable only with age. Both build their result anew on every call, so a test
 * can change a row or file and ask again. SQL updates set states such as a wrong reference count
 * or a size on existing rows.
 */
#include "maintenance/store_audit.hpp"

#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>

#include "core/json.hpp"
#include "custody_fixture.hpp"
#include "core/clock.hpp"
#include "maintenance/garbage_collection.hpp"
#include "maintenance/storage_ledger.hpp"

namespace kelvoran {
namespace {

namespace fs = std::filesystem;
using testing::CustodyArchive;

// Late enough that every file written by a test is past the grace a sweep gives untracked files.
int64_t much_later() { return unix_millis() + 2 * kUntrackedGraceMs; }

// GoogleTest constructs this class anew for each test, so no archive, row or file carries over
// from one test to the next.
class StoreAuditTest : public ::testing::Test {
 protected:
  CustodyArchive archive;
  const ArchivePaths& paths() { return archive.archive().paths(); }
  // A failed build is recorded as a test failure and replaced by a default value, so the caller's
  // remaining checks run without dereferencing an empty result.
  StoreAudit audit() {
    auto a = build_store_audit(archive.db(), archive.store().root());
    EXPECT_TRUE(a.has_value()) << a.error().display();
    return a ? *a : StoreAudit{};
  }
  // The default moment is worked out at each call, which puts files the test has just written past
  // the grace. A test about age must pass its own now_ms.
  MemoryReport report(int64_t now_ms = much_later()) {
    auto r = build_memory_report(archive.db(), paths(), now_ms);
    EXPECT_TRUE(r.has_value()) << r.error().display();
    return r ? *r : MemoryReport{};
  }
};

TEST_F(StoreAuditTest, AnEmptyArchiveIsAllZeros) {
  // The whole text is compared, so a renamed key, a changed order or added spacing fails here as
  // well as a wrong number.
  EXPECT_EQ(write_store_audit(audit()),
            R"({"referenced_objects":0,"referenced_bytes":0,"unreferenced_objects":0,"unreferenced_bytes":0,)"
            R"("orphaned_files":0,"orphaned_bytes":0,"missing_objects":0,"ledger_drift":0})");
  const MemoryReport r = report();
  const Json json = Json::parse(write_memory_report(r));
  std::vector<std::string> keys;
  // The expected order is not alphabetical, so this check relies on Json keeping keys in the order
  // they were parsed.
  for (const auto& item : json.items()) keys.push_back(item.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"data_dir", "database_bytes", "logical_bytes", "unique_bytes",
                                            "deduplicated_bytes", "object_count", "snapshot_count", "thumbnail_bytes",
                                            "diff_bytes", "reclaimable_bytes", "size_metadata_mismatches", "policy"}));
  EXPECT_EQ(json["data_dir"], paths().data_dir);
  EXPECT_GT(r.database_bytes, 0);
  // One sum stands for seven checks, which works as long as none of the figures is negative.
  // database_bytes stays out because even an empty archive has a database with a size.
  EXPECT_EQ(r.logical_bytes + r.unique_bytes + r.deduplicated_bytes + r.object_count + r.snapshot_count +
                r.reclaimable_bytes + r.size_metadata_mismatches,
            0);
  EXPECT_EQ(json["policy"], "KEEP_EVERYTHING");
}

TEST_F(StoreAuditTest, EachKindOfFileAndRowIsCountedOnce) {
  const std::string held = archive.put_recorded("held by two versions");  // 20 bytes
  archive.add_snapshot(held);
  archive.add_snapshot(held);
  const std::string unheld = archive.put_file("unheld!");  // 7 bytes on disk
  // The file has 7 bytes and its row says 70. The audit below expects 7, the size on disk, and the
  // report counts the disagreement as its one size mismatch.
  archive.record(unheld, 70);                                // recorded size disagrees
  const std::string orphan = archive.put_file("orphan");     // 6 bytes
  archive.record(sha256_hex("gone"), 4);                     // missing
  archive.add_preservation("Keep", {sha256_hex("preserved, gone")});
  archive.record(sha256_hex("preserved, gone"), 5, /*stored=*/false);  // held and gone: missing
  archive.record(sha256_hex("let go"), 6, /*stored=*/false);           // released on purpose: not missing
  // Two snapshots name this content, so a count of 2 agrees with them. The next update claims 3
  // for content no snapshot names, which makes it the single drift.
  archive.exec("UPDATE objects SET ref_count = 2 WHERE content_hash = '" + held + "'");
  archive.exec("UPDATE objects SET ref_count = 3 WHERE content_hash = '" + unheld + "'");  // drift

  const StoreAudit a = audit();
  EXPECT_EQ(a.referenced_objects, 1);
  EXPECT_EQ(a.referenced_bytes, 20);
  EXPECT_EQ(a.unreferenced_objects, 1);
  EXPECT_EQ(a.unreferenced_bytes, 7);
  EXPECT_EQ(a.orphaned_files, 1);
  EXPECT_EQ(a.orphaned_bytes, 6);
  // These are "gone", which is recorded without a file, and "preserved, gone", which a
  // preservation still holds although its row is not stored. "let go" has neither claim and stays
  // out.
  EXPECT_EQ(a.missing_objects, 2);
  EXPECT_EQ(a.ledger_drift, 1);

  testing::write_file(paths().thumbnails + "/a/b/thumb.webp", "12345");
  // With its folder removed, the report must still succeed and give 0 for diff_bytes.
  fs::remove_all(paths().diffs);
  const MemoryReport r = report();
  EXPECT_EQ(r.logical_bytes, 0);  // the fixture's snapshots record size 0
  EXPECT_EQ(r.snapshot_count, 2);
  // Files are counted here, not rows: five hashes are recorded, but only held, unheld and orphan
  // lie on disk, and their sizes give 20 + 7 + 6 = 33 unique bytes.
  EXPECT_EQ(r.object_count, 3);
  EXPECT_EQ(r.unique_bytes, 33);
  // Logical minus unique would be 0 - 33, so the expected 0 shows that the saving does not drop
  // below zero.
  EXPECT_EQ(r.deduplicated_bytes, 0);
  // The unheld recorded file and the orphan, 7 + 6; the 20 bytes held by snapshots are not
  // reclaimable.
  EXPECT_EQ(r.reclaimable_bytes, 13);
  EXPECT_EQ(r.size_metadata_mismatches, 1);
  EXPECT_EQ(r.thumbnail_bytes, 5);
  EXPECT_EQ(r.diff_bytes, 0);
  (void)orphan;
}

// The panel's "Reclaimable" and the ledger's figure of what a sweep would free are one rule: an
// untracked file counts only when nothing holds it and it is past the grace period.
TEST_F(StoreAuditTest, ReclaimableCountsTheUntrackedFilesTheLedgerCounts) {
  const std::string unheld = archive.put_recorded("recorded, unheld");  // 16 bytes, always counted
  const std::string young = archive.put_file("young untracked");        // 15 bytes
  const std::string old = archive.put_file("old untracked!");           // 14 bytes
  const std::string held_old = archive.put_file("held, old");           // 9 bytes
  archive.add_preservation("Keep", {held_old});
  const std::string future = archive.put_file("dated ahead");  // 11 bytes
  // Shifts the file's own write time by the given seconds: negative makes it older, positive dates
  // it ahead of the clock.
  const auto age = [&](const std::string& hash, std::chrono::seconds by) {
    const auto path = *object_path(archive.store().root(), hash);
    fs::last_write_time(path, fs::last_write_time(path) + by);
  };
  age(old, std::chrono::seconds(-901));
  age(held_old, std::chrono::seconds(-901));
  age(future, std::chrono::seconds(3600));
  struct Case {
    const char* when;
    int64_t now_ms;
    int64_t reclaimable;
  };
  // All three cases build on one reading of the clock. After 1,200 s young has outlived the grace,
  // while future, dated 3,600 s ahead, still lies about 2,400 s away. After 7,200 s future is
  // about 3,600 s old and joins the sum. held_old is old enough from the start but never counts,
  // because a preservation holds it.
  const int64_t now = unix_millis();
  for (const Case& c : {Case{"now", now, 16 + 14}, Case{"in twenty minutes", now + 1'200'000, 16 + 14 + 15},
                        Case{"in two hours", now + 7'200'000, 16 + 14 + 15 + 11}}) {
    auto ledger = compute_storage_ledger(archive.db(), archive.store(), c.now_ms);
    ASSERT_TRUE(ledger.has_value());
    EXPECT_EQ(ledger->reclaimable_bytes, c.reclaimable) << c.when;
    EXPECT_EQ(report(c.now_ms).reclaimable_bytes, ledger->reclaimable_bytes) << c.when;
  }
  // The audit is given no moment, so age plays no part, and held_old counts too because no object
  // row was recorded for it.
  EXPECT_EQ(audit().orphaned_bytes, 15 + 14 + 9 + 11) << "the audit itself still counts every orphan";
  (void)unheld, (void)young;
}

TEST_F(StoreAuditTest, DeduplicationIsWhatTwoVersionsOfOneContentSave) {
  const std::string hash = archive.put_recorded("ten bytes!");
  archive.add_snapshot(hash);
  archive.add_snapshot(hash);
  // Fixture snapshots have size 0, so both are set to the content's real length: 2 * 10 logical
  // bytes over one 10-byte file leave 10 saved.
  archive.exec("UPDATE snapshots SET size = 10");
  const MemoryReport r = report();
  EXPECT_EQ(r.logical_bytes, 20);
  EXPECT_EQ(r.unique_bytes, 10);
  EXPECT_EQ(r.deduplicated_bytes, 10);
}

TEST_F(StoreAuditTest, AfterACollectionReleasedContentIsNotMissing) {
  const std::string released = archive.put_recorded("released");
  // The snapshot names the content without holding it, which leaves the collection free to release
  // it. Were the released object still expected on disk, missing_objects would be 1 below.
  archive.add_snapshot(released, false);
  ASSERT_TRUE(run_garbage_collection(archive.db(), archive.store(), false).has_value());
  const StoreAudit a = audit();
  EXPECT_EQ(a.missing_objects, 0);
  EXPECT_EQ(a.ledger_drift, 0);
  EXPECT_EQ(report().reclaimable_bytes, 0);
}

// A damaged row naming its content in capitals is no file's row, yet its own counts still hold.
TEST_F(StoreAuditTest, ARowWhoseIdentityIsNotAHashStillAnswersForItself) {
  const std::string hash = archive.put_file("named in capitals");
  std::string upper = hash;
  // The cast matters because std::toupper is undefined for negative char values. Digits pass
  // through unchanged, so only the letters of the hash differ from the file's name.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  archive.add_snapshot(upper);
  archive.add_snapshot(upper, false);
  archive.exec("UPDATE objects SET ref_count = 2 WHERE content_hash = '" + upper + "'");
  StoreAudit a = audit();
  EXPECT_EQ(a.orphaned_files, 1);   // no row bears the file's own name
  EXPECT_EQ(a.missing_objects, 1);  // held under its capitals, and no file has them
  EXPECT_EQ(a.ledger_drift, 0);     // both snapshot rows counted
  // The file under the lower-case name has 17 bytes and nothing holds that name, so all of it is
  // reclaimable.
  EXPECT_EQ(report().reclaimable_bytes, 17);

  // Both tables must change: the first update ends the snapshots' hold, the second marks the
  // object itself as released.
  archive.exec("UPDATE snapshots SET stored = 0");
  archive.exec("UPDATE objects SET stored = 0");
  a = audit();
  EXPECT_EQ(a.missing_objects, 0);  // released and held by nothing: let go
  // Two snapshot rows still name the content, so 1 is a drift even though neither is stored.
  archive.exec("UPDATE objects SET ref_count = 1");
  EXPECT_EQ(audit().ledger_drift, 1);
}

TEST_F(StoreAuditTest, DirectoryBytesSkipsLinksAndMissingFolders) {
  const std::string folder = archive.archive().folder() + "/measured";
  testing::write_file(folder + "/one", "1234");
  testing::write_file(folder + "/deep/er/two", "12");
  fs::create_symlink(folder + "/one", folder + "/link");
  // 4 + 2 bytes from the two real files; following the link would add another 4 and give 10.
  EXPECT_EQ(directory_bytes(folder), 6);
  EXPECT_EQ(directory_bytes(folder + "/absent"), 0);
}

}  // namespace
}  // namespace kelvoran
