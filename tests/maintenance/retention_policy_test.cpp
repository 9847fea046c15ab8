/*
 * Tests retention on an archive with a database and an object store: reading and writing the
 * policy, what a preview counts, what a release marks and what applying deletes. The tests add
 * versions at chosen times, make the call, then read rows back with SQL as well as checking the
 * returned figures. Previews take the present as an argument and get a fixed one; applying takes
 * none, so its versions are dated from the clock or just after the epoch. Applying saves the
 * policy, commits the release, then collects bytes, and two failure tests check what the earlier
 * steps leave behind.
 */
#include "maintenance/retention_policy.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "core/clock.hpp"
#include "core/json.hpp"
#include "custody_fixture.hpp"

namespace kelvoran {
namespace {

namespace fs = std::filesystem;
using testing::CustodyArchive;

// A fixed present in milliseconds makes the expected cutoffs exact, such as kNow - 30 * kDay for a
// policy of 30 days.
constexpr int64_t kNow = 1'800'000'000'000;
constexpr int64_t kDay = kMillisPerDay;

// The test framework builds a new fixture object for each test, so rows, settings and triggers
// from one test do not reach the next.
class RetentionTest : public ::testing::Test {
 protected:
  CustodyArchive archive;

  // The error text is evaluated just when the expectation fails, so error() is not called on a
  // good result. After a failure the caller gets an empty preview and goes on to its own checks.
  RetentionPreview preview(const RetentionPolicy& policy, int64_t now = kNow) {
    auto p = preview_retention(archive.db(), policy, now);
    EXPECT_TRUE(p.has_value()) << p.error().display();
    return p ? *p : RetentionPreview{};
  }
  // Gives 1 while the version is kept and 0 once it is released. The id is joined into the SQL as
  // it is, so it must hold no single quote.
  int64_t stored(const std::string& snapshot_id) {
    return archive.count("SELECT stored FROM snapshots WHERE id = '" + snapshot_id + "'");
  }
  // Reads the row directly, because load_retention_policy answers a missing row and a saved
  // KEEP_EVERYTHING alike. Here a missing row gives "(none)".
  std::string saved_text() {
    auto lock = lock_database(archive.db());
    auto stmt = lock.prepare("SELECT value FROM settings WHERE key = 'retention.policy'");
    return stmt && *stmt->step() ? stmt->column_text(0) : std::string("(none)");
  }
  // Stores the text without passing through the policy writer, so malformed settings can be saved
  // too. Replacing the row lets one test try many texts under the same key. A failed ASSERT_TRUE
  // leaves this helper but not the test that called it.
  void save_text(const std::string& text) {
    auto lock = lock_database(archive.db());
    auto stmt = lock.prepare("INSERT OR REPLACE INTO settings (key, value, updated_at) VALUES ('retention.policy', ?1, 1)");
    ASSERT_TRUE(stmt && stmt->bind_text(1, text) && stmt->execute());
  }
};

TEST_F(RetentionTest, SettingTextsAndTheirReadBacks) {
  EXPECT_EQ(retention_policy_setting_text(RetentionPolicy::keep_days(30)), "KEEP_DAYS:30");
  EXPECT_EQ(retention_policy_setting_text(RetentionPolicy::keep_everything()), "KEEP_EVERYTHING");
  // A day count may have a plus sign and leading zeros, and runs from 1 to 4294967295, the largest
  // unsigned 32-bit value. One more, 4294967296, is rejected and neither wraps nor gets clamped.
  // The rejected texts here read as keeping everything, so a damaged setting leads to no release.
  const std::vector<std::pair<std::string, RetentionPolicy>> cases = {
      {"KEEP_DAYS:30", RetentionPolicy::keep_days(30)},
      {"KEEP_DAYS:+30", RetentionPolicy::keep_days(30)},
      {"KEEP_DAYS:4294967295", RetentionPolicy::keep_days(4294967295u)},
      {"KEEP_DAYS:007", RetentionPolicy::keep_days(7)},
      {"KEEP_DAYS: 30", RetentionPolicy::keep_everything()},
      {"KEEP_DAYS:-30", RetentionPolicy::keep_everything()},
      {"KEEP_DAYS:30a", RetentionPolicy::keep_everything()},
      {"KEEP_DAYS:4294967296", RetentionPolicy::keep_everything()},
      {"KEEP_DAYS:0", RetentionPolicy::keep_everything()},
      {"KEEP_DAYS:+0", RetentionPolicy::keep_everything()},
      {"KEEP_DAYS:", RetentionPolicy::keep_everything()},
      {"KEEP_DAYS:+", RetentionPolicy::keep_everything()},
      {"keep_days:30", RetentionPolicy::keep_everything()},
      {"KEEP_DAYS", RetentionPolicy::keep_everything()},
      {"KEEP_EVERYTHING", RetentionPolicy::keep_everything()},
  };
  for (const auto& [text, policy] : cases) {
    save_text(text);
    auto loaded = load_retention_policy(archive.db());
    ASSERT_TRUE(loaded.has_value());
    EXPECT_EQ(*loaded, policy) << text;
  }
  // The JSON form is not the setting text: a policy with a day count becomes an object with one
  // key, and the other a plain string.
  EXPECT_EQ(write_retention_policy(RetentionPolicy::keep_days(30)), R"({"KEEP_DAYS":30})");
  EXPECT_EQ(write_retention_policy(RetentionPolicy::keep_everything()), R"("KEEP_EVERYTHING")");
}

TEST_F(RetentionTest, NoSavedPolicyReadsAsKeepEverything) {
  // A missing row is not an error; it gives the same policy as a setting that cannot be read.
  EXPECT_EQ(load_retention_policy(archive.db()).value(), RetentionPolicy::keep_everything());
}

// The file has two versions, so there is one that a release could take. That it stays stored, and
// that no setting appears, shows the check comes before both the save and the release.
TEST_F(RetentionTest, KeepingZeroDaysIsRefusedBeforeAnythingIsTouched) {
  const std::string file = archive.new_file("a.png");
  const std::string old = archive.add_snapshot(archive.put_recorded("old"), true, 1000, file);
  archive.add_snapshot(archive.put_recorded("new"), true, 2000, file);
  for (auto result : {preview_retention(archive.db(), RetentionPolicy::keep_days(0), kNow).error(),
                      apply_retention(archive.db(), archive.store(), RetentionPolicy::keep_days(0)).error()}) {
    EXPECT_EQ(result.kind, ErrorKind::Invalid);
    EXPECT_EQ(result.display(), "invalid input: a retention must keep at least one day");
  }
  EXPECT_EQ(saved_text(), "(none)");
  EXPECT_EQ(stored(old), 1);
}

TEST_F(RetentionTest, TheNewestVersionRuleAndTheCutoff) {
  // A version is old when its time is below this number; one at exactly this time is not.
  const int64_t cutoff = kNow - 30 * kDay;
  // A single old version: protected, and its content keeps itself.
  const std::string single = archive.add_snapshot(archive.put_recorded("single"), true, cutoff - 5 * kDay);
  // Two versions at the same instant: the later row is the newest.
  const std::string twins = archive.new_file("twins.png");
  const std::string twin_a = archive.add_snapshot(archive.put_recorded("twin a"), true, cutoff - kDay, twins);
  const std::string twin_b = archive.add_snapshot(archive.put_recorded("twin b"), true, cutoff - kDay, twins);
  // One at exactly the cutoff is not old; the older one before it is, and so is a shared one.
  const std::string edge = archive.new_file("edge.png");
  const std::string shared = archive.put_recorded("shared");
  // Both old versions of this file have a newer one at the cutoff, so neither is protected as the
  // newest.
  const std::string edge_old = archive.add_snapshot(archive.put_recorded("edge old"), true, cutoff - 1, edge);
  const std::string edge_shared = archive.add_snapshot(shared, true, cutoff - 2, edge);
  const std::string edge_at = archive.add_snapshot(archive.put_recorded("edge at"), true, cutoff, edge);
  archive.add_snapshot(shared, true, kNow);  // a staying version elsewhere shares it
  // An old version already released counts for nothing but still decides which is newest.
  const std::string released_file = archive.new_file("released.png");
  // If the released row below were ignored, this version would be the newest and protected, and
  // the preview would show 4 affected and 3 protected instead of 5 and 2.
  const std::string before = archive.add_snapshot(archive.put_recorded("before"), true, cutoff - 3 * kDay, released_file);
  archive.add_snapshot(archive.put_recorded("released newest"), false, cutoff - 2 * kDay, released_file);
  // Old content an archived artifact also holds is not reclaimable.
  const std::string artifact_file = archive.new_file("artifact.png");
  const std::string by_artifact = archive.put_recorded("artifact too");
  archive.add_snapshot(by_artifact, true, cutoff - 9 * kDay, artifact_file);
  // Without this newer version the old one would be protected as the newest of its file, and the
  // artifact's hold would go untested.
  archive.add_snapshot(archive.put_recorded("artifact file newest"), true, kNow, artifact_file);
  archive.add_artifact(by_artifact, "ARCHIVED");

  // Seven contents belong to old versions. Three are reclaimable, three are kept by a version that
  // stays, and the one held by the archived artifact is in neither count.
  const RetentionPreview p = preview(RetentionPolicy::keep_days(30));
  EXPECT_EQ(p.cutoff, cutoff);
  // twin a, edge old, edge shared, before, artifact too
  EXPECT_EQ(p.snapshots_affected, 5);
  // single, twin b
  EXPECT_EQ(p.protected_as_current, 2);
  // twin a, edge old, before: 6 + 8 + 6 bytes
  EXPECT_EQ(p.objects_reclaimable, 3);
  EXPECT_EQ(p.bytes_reclaimable, 20);
  // single and twin b keep themselves; shared is kept by a staying version
  EXPECT_EQ(p.objects_shared_and_kept, 3);
  EXPECT_EQ(p.events_removed, 0);
  const Json json = Json::parse(write_retention_preview(p));
  // Doubled braces are how fmt writes a literal brace; the single pair takes the cutoff.
  EXPECT_EQ(json.dump(), fmt::format(R"({{"policy":{{"KEEP_DAYS":30}},"cutoff":{},"snapshots_affected":5,)"
                                     R"("protected_as_current":2,"objects_reclaimable":3,"bytes_reclaimable":20,)"
                                     R"("objects_shared_and_kept":3,"events_removed":0}})",
                                     cutoff));
  (void)single, (void)twin_b, (void)edge_at, (void)edge_old, (void)edge_shared, (void)before, (void)twin_a;
}

TEST_F(RetentionTest, KeepEverythingAndTheLongestKeepReleaseNothing) {
  archive.add_snapshot(archive.put_recorded("ancient"), true, 1, archive.new_file("f.png"));
  const RetentionPreview all = preview(RetentionPolicy::keep_everything());
  EXPECT_FALSE(all.cutoff.has_value());
  EXPECT_EQ(Json::parse(write_retention_preview(all))["cutoff"], nullptr);
  // The longest retention puts the cutoff far below zero, about 3.7e17 milliseconds before kNow,
  // so even a version at time 1 is not old. That number needs 64-bit arithmetic.
  const RetentionPreview longest = preview(RetentionPolicy::keep_days(4294967295u));
  EXPECT_EQ(longest.cutoff, kNow - int64_t{4294967295} * kDay);
  // The one version is the newest of its file, so it would count as protected if it were old. A
  // sum of 0 shows it was not considered at all.
  EXPECT_EQ(longest.snapshots_affected + longest.protected_as_current, 0);
}

TEST_F(RetentionTest, ApplyingReleasesOldVersionsAndCollectsTheirBytes) {
  const std::string file = archive.new_file("a.png");
  // Dated from the clock because applying takes no time argument; 100 days leaves a wide margin
  // over the 30 that are kept.
  const int64_t long_ago = unix_millis() - 100 * kDay;
  const std::string old_hash = archive.put_recorded("old bytes");
  const std::string old = archive.add_snapshot(old_hash, true, long_ago, file);
  // One millisecond later than the other version and just as far past the cutoff, so it stays only
  // because it is the newest of its file.
  const std::string newest = archive.add_snapshot(archive.put_recorded("newest"), true, long_ago + 1, file);
  const std::string orphan = archive.put_file("old orphan");
  // Sets access and modification time two hours back, which takes the orphan out of the grace
  // period for untracked files.
  const struct timespec times[2] = {{::time(nullptr) - 7200, 0}, {::time(nullptr) - 7200, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, object_path(archive.store().root(), orphan)->c_str(), times, 0), 0);

  auto result = apply_retention(archive.db(), archive.store(), RetentionPolicy::keep_days(30));
  ASSERT_TRUE(result.has_value()) << result.error().display();
  EXPECT_EQ(result->snapshots_released, 1);
  EXPECT_EQ(result->objects_deleted, 1);
  // The released content has 9 bytes and the orphan 10. The orphan adds to the bytes freed but not
  // to objects_deleted, which stays at 1.
  EXPECT_EQ(result->bytes_freed, 9 + 10);
  EXPECT_EQ(stored(old), 0);
  EXPECT_EQ(stored(newest), 1);
  EXPECT_FALSE(fs::exists(*object_path(archive.store().root(), old_hash)));
  EXPECT_EQ(saved_text(), "KEEP_DAYS:30");
  EXPECT_EQ(write_retention_result(*result),
            R"({"policy":{"KEEP_DAYS":30},"snapshots_released":1,"objects_deleted":1,"bytes_freed":19})");

  // A policy without a cutoff is applied in the same way and replaces the saved text, though it
  // releases and deletes nothing.
  auto everything = apply_retention(archive.db(), archive.store(), RetentionPolicy::keep_everything());
  ASSERT_TRUE(everything.has_value());
  EXPECT_EQ(write_retention_result(*everything),
            R"({"policy":"KEEP_EVERYTHING","snapshots_released":0,"objects_deleted":0,"bytes_freed":0})");
  EXPECT_EQ(saved_text(), "KEEP_EVERYTHING");
}

// The versions of the newest-version rule, each with bytes of its own, so two archives built
// alike can be compared by the contents they release.
void add_cutoff_cases(CustodyArchive& archive, int64_t cutoff) {
  archive.add_snapshot(archive.put_recorded("single"), true, cutoff - 5 * kDay);
  const std::string twins = archive.new_file("twins.png");
  archive.add_snapshot(archive.put_recorded("twin a"), true, cutoff - kDay, twins);
  archive.add_snapshot(archive.put_recorded("twin b"), true, cutoff - kDay, twins);
  const std::string edge = archive.new_file("edge.png");
  const std::string shared = archive.put_recorded("shared");
  archive.add_snapshot(archive.put_recorded("edge old"), true, cutoff - 1, edge);
  archive.add_snapshot(shared, true, cutoff - 2, edge);
  archive.add_snapshot(archive.put_recorded("edge at"), true, cutoff, edge);
  archive.add_snapshot(shared, true, kNow);
  const std::string released_file = archive.new_file("released.png");
  archive.add_snapshot(archive.put_recorded("before"), true, cutoff - 3 * kDay, released_file);
  // Already released, so it is among the unstored rows at the end although neither release counts
  // it.
  archive.add_snapshot(archive.put_recorded("released newest"), false, cutoff - 2 * kDay, released_file);
  const std::string many = archive.new_file("many.png");
  // The times run from cutoff - 10 to cutoff - 5, so all six are old. The last one is the newest
  // and stays, which leaves five to release.
  for (int i = 0; i < 6; ++i) archive.add_snapshot(archive.put_recorded("many " + std::to_string(i)), true, cutoff - 10 + i, many);
}

// Lists content hashes instead of ids, because equal bytes hash alike in both archives. Sorting
// makes the result independent of the order in which rows were released.
std::vector<std::string> released_contents(const CustodyArchive& archive) {
  auto lock = lock_database(archive.db());
  auto stmt = lock.prepare("SELECT content_hash FROM snapshots WHERE stored = 0 ORDER BY content_hash");
  std::vector<std::string> hashes;
  while (stmt && *stmt->step()) hashes.push_back(stmt->column_text(0));
  return hashes;
}

// The one statement and the list of ids with an UPDATE each release the same versions.
TEST(RetentionRelease, OneStatementReleasesWhatTheUpdatePerIdReleases) {
  const int64_t cutoff = kNow - 30 * kDay;
  // Each way of releasing gets its own archive, since the first release would leave the second
  // nothing to find.
  CustodyArchive by_statement;
  CustodyArchive by_id;
  add_cutoff_cases(by_statement, cutoff);
  add_cutoff_cases(by_id, cutoff);
  const auto released = release_old_versions(by_statement.db(), cutoff);
  const auto released_each = detail::release_old_versions_each(by_id.db(), cutoff);
  ASSERT_TRUE(released.has_value()) << released.error().display();
  ASSERT_TRUE(released_each.has_value()) << released_each.error().display();
  // twin a, edge old, edge shared, before, and five of the six "many"
  EXPECT_EQ(*released, 9);
  EXPECT_EQ(*released_each, 9);
  EXPECT_EQ(released_contents(by_statement), released_contents(by_id));
  EXPECT_EQ(released_contents(by_statement).size(), 10u);  // the version released beforehand too
  // Nothing more is old once released.
  EXPECT_EQ(*release_old_versions(by_statement.db(), cutoff), 0);
}

TEST_F(RetentionTest, AFailingUpdateRollsTheWholeReleaseBackWithThePolicySaved) {
  const std::string file = archive.new_file("a.png");
  std::vector<std::string> versions;
  // Times 1000 to 1004 lie just after the epoch, so all five versions are older than a day and the
  // last is protected as the newest.
  for (int i = 0; i < 5; ++i) versions.push_back(archive.add_snapshot(archive.put_recorded("v" + std::to_string(i)), true, 1000 + i, file));
  // The release updates in the order of its SELECT; refuse the third of them.
  std::vector<std::string> order;
  {
    // The block ends the statement and the lock before the database is used again below.
    auto lock = lock_database(archive.db());
    // Picks what the release picks: stored, old and not the newest of its file, where equal times
    // are decided by rowid. The bound lies far beyond the present and lets all five through;
    // leaving out the newest makes four.
    auto stmt = lock.prepare("SELECT s.id FROM snapshots s WHERE s.stored = 1 AND s.created_at < 999999999999999 AND "
                             "s.id <> (SELECT s2.id FROM snapshots s2 WHERE s2.file_id = s.file_id ORDER BY "
                             "s2.created_at DESC, s2.rowid DESC LIMIT 1)");
    while (*stmt->step()) order.push_back(stmt->column_text(0));
  }
  ASSERT_EQ(order.size(), 4u);
  // The trigger aborts at the third id and lets other rows pass, so earlier updates may already
  // have been made when the error comes. As a TEMP trigger it exists for this connection alone.
  archive.exec("CREATE TEMP TRIGGER refuse_third BEFORE UPDATE OF stored ON snapshots WHEN OLD.id = '" + order[2] +
               "' BEGIN SELECT RAISE(ABORT, 'refused'); END");
  auto result = apply_retention(archive.db(), archive.store(), RetentionPolicy::keep_days(1));
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().kind, ErrorKind::Database);
  // Five and not three: updates made before the refused one are undone with it. The policy is
  // saved outside that rollback, so the setting names the new retention although nothing was
  // released.
  EXPECT_EQ(archive.count("SELECT COUNT(*) FROM snapshots WHERE stored = 1"), 5);
  EXPECT_EQ(saved_text(), "KEEP_DAYS:1");
}

TEST_F(RetentionTest, AFailingCollectionLeavesTheReleaseCommitted) {
  const std::string file = archive.new_file("a.png");
  const std::string old = archive.add_snapshot(archive.put_recorded("old"), true, 1000, file);
  archive.add_snapshot(archive.put_recorded("new"), true, 2000, file);
  // The release does not need to update ref_count, as its commit below shows, so this refusal hits
  // the collection that follows.
  archive.exec("CREATE TEMP TRIGGER refuse_repair BEFORE UPDATE OF ref_count ON objects BEGIN "
               "SELECT RAISE(ABORT, 'no repair'); END");
  archive.exec("UPDATE snapshots SET size = size");  // the trigger is in place before the counters drift
  auto result = apply_retention(archive.db(), archive.store(), RetentionPolicy::keep_days(1));
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().kind, ErrorKind::Database);
  // Release and collection are not one transaction. An error from applying therefore does not mean
  // that nothing changed: here the version is already released and the policy saved.
  EXPECT_EQ(stored(old), 0);
  EXPECT_EQ(saved_text(), "KEEP_DAYS:1");
}

}  // namespace
}  // namespace kelvoran
