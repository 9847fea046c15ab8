/*
 * Builds small archives, runs integrity passes over them and pins down the counts, result order,
 * progress events, lookup batches and wording that come back. In the fixture tests, hold() and the
 * archive helpers arrange rows and files, make_run() wires the callbacks to the fixture's vectors,
 * and verify() runs the pass and hands over the report. The cancel flag is shared between fixture
 * and run, so a callback can stop a pass from inside. The last two tests use no archive and feed
 * hand-made reports to the statement and JSON functions.
 */
#include "integrity/verification.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>

#include "integrity/integrity_fixture.hpp"
#include "maintenance/holders.hpp"

namespace kelvoran {
namespace {

using testing::IntegrityArchive;
namespace fs = std::filesystem;

// The defaulted equality lets gtest compare single events as well as whole vectors of them.
struct Progress {
  uint64_t done;
  uint64_t total;
  bool operator==(const Progress&) const = default;
};

// gtest builds a new fixture for each test, so the flag and both vectors start fresh. Two verify()
// calls inside one test append to the same vectors.
class VerificationTest : public ::testing::Test {
 protected:
  IntegrityArchive fx;
  // The run takes its own reference to this flag, so raising it from a callback reaches the pass
  // that is going on.
  std::shared_ptr<std::atomic<bool>> cancel = std::make_shared<std::atomic<bool>>(false);
  std::vector<Progress> events;
  std::vector<size_t> batches;
  // Holds the contents through one preservation set, so the held set is asked as the product asks it.
  void hold(const std::vector<std::string>& hashes) {
    fx.exec("INSERT OR IGNORE INTO preservation_sets (id, label, source_kind, source_version, evidence, created_at) "
            "VALUES ('prs_t', 'kept', 'MANUAL', 1, '{}', 1)");
    // Positions follow the order in which the hashes are passed and start again at 0 on each call.
    int position = 0;
    for (const auto& hash : hashes) {
      fx.exec("INSERT INTO preservation_members VALUES ('prs_t', '" + hash + "', 1, " + std::to_string(position++) + ")");
    }
  }

  // The callbacks capture this fixture, so the run must not outlive it. A test that replaces
  // progress or on_size_lookup afterwards loses the recording set up here and has to push events
  // itself if it checks them.
  VerificationRun make_run(size_t workers = 4) {
    VerificationRun run;
    run.database = &fx.db();
    run.store = &fx.store;
    run.cancel = cancel;
    run.workers = workers;
    run.progress = [this](uint64_t done, uint64_t total) { events.push_back({done, total}); };
    run.on_size_lookup = [this](const std::string&, size_t n) { batches.push_back(n); };
    run.held = load_held_hashes;
    return run;
  }
  // ASSERT cannot be used in a function that returns a value, hence EXPECT. After a failed run the
  // caller receives an empty report, so its own checks fail instead of reading an absent value.
  // The error text is evaluated only when the check fails.
  VerificationReport verify(ScopeKind kind, size_t workers = 4, const std::string& hash = "") {
    auto report = run_integrity_verification(make_run(workers), {kind, hash});
    EXPECT_TRUE(report) << report.error().display();
    return report.value_or(VerificationReport{});
  }
};

TEST_F(VerificationTest, AnEmptyArchiveReadsNothingAndSaysSo) {
  const VerificationReport report = verify(ScopeKind::EVERYTHING);
  EXPECT_TRUE(events.empty());
  EXPECT_TRUE(report.results.empty());
  EXPECT_EQ(report.verified + report.corrupt + report.missing + report.unreadable, 0u);
  EXPECT_EQ(report.accounting.objects_examined, 0u);
  // Both queries are counted even when they find nothing to examine.
  EXPECT_EQ(report.accounting.queries_performed, 2u);
  EXPECT_FALSE(report.accounting.cancelled);
  EXPECT_EQ(report.statement, "0 objects were read in full and their SHA-256 matched.");
  EXPECT_EQ(report.scope_statement, "Checked every object KELVORAN has a record of.");
}

TEST_F(VerificationTest, AThousandObjectsAreLookedUpInBatchesAndReportedAHundredTimes) {
  std::vector<std::string> hashes;
  for (int i = 0; i < 1000; ++i) hashes.push_back(fx.store_object("object " + std::to_string(i)));
  // Results come back in hash order, not in the order the objects were stored.
  std::sort(hashes.begin(), hashes.end());
  const VerificationReport report = verify(ScopeKind::EVERYTHING);
  // A lookup takes at most 400 hashes here, so 1000 objects split into 400, 400 and the remaining
  // 200.
  EXPECT_EQ(batches, (std::vector<size_t>{400, 400, 200}));
  ASSERT_EQ(events.size(), 100u);
  // An event carries the number of objects already done, so the first is 0 and the last is 990,
  // with one every 10 objects. No event says 1000 of 1000.
  for (size_t i = 0; i < events.size(); ++i) EXPECT_EQ(events[i], (Progress{i * 10, 1000}));
  // The count does not grow with the batches: three size lookups still leave it at 2, the same as
  // for the empty archive.
  EXPECT_EQ(report.accounting.queries_performed, 2u);
  EXPECT_EQ(report.verified, 1000u);
  ASSERT_EQ(report.results.size(), 1000u);
  for (size_t i = 0; i < hashes.size(); ++i) {
    EXPECT_EQ(report.results[i].content_hash, hashes[i]);
    // The size from the row is compared with the number of bytes actually hashed.
    EXPECT_EQ(report.results[i].recorded_size, static_cast<int64_t>(report.results[i].integrity.bytes));
  }
}

TEST_F(VerificationTest, ManyHashingThreadsReportExactlyWhatOneThreadReports) {
  std::vector<std::string> hashes;
  // Lengths run from 1000 to 5403 bytes. The letters repeat after 26 objects but the lengths never
  // do, so all 120 contents, and therefore their hashes, differ.
  for (int i = 0; i < 120; ++i) hashes.push_back(fx.store_object(std::string(1000 + i * 37, static_cast<char>('a' + i % 26))));
  fx.damage(hashes[3], "bad");
  fs::remove(fx.object_file(hashes[50]));
  // This adds a row whose content was never stored, so the pass has 121 objects to examine and
  // this one counts as missing.
  fx.record_object(sha256_hex("row only"), 7);
  // Both passes see the same unchanged archive, so a difference can come only from the number of
  // workers.
  const VerificationReport one = verify(ScopeKind::EVERYTHING, 1);
  const VerificationReport many = verify(ScopeKind::EVERYTHING, 8);
  ASSERT_EQ(one.results.size(), many.results.size());
  for (size_t i = 0; i < one.results.size(); ++i) {
    EXPECT_EQ(one.results[i].content_hash, many.results[i].content_hash);
    EXPECT_EQ(one.results[i].integrity, many.results[i].integrity);
    EXPECT_EQ(one.results[i].recorded_size, many.results[i].recorded_size);
  }
  // Of 121 objects, one is damaged and two have no file, which leaves 118 verified. The two
  // missing ones cause no read, hence 119 reads.
  EXPECT_EQ(many.verified, 118u);
  EXPECT_EQ(many.corrupt, 1u);
  EXPECT_EQ(many.missing, 2u);
  EXPECT_EQ(many.accounting.filesystem_reads, 119u);
  EXPECT_EQ(one.accounting.bytes_hashed, many.accounting.bytes_hashed);
  EXPECT_EQ(one.statement, many.statement);
}

TEST_F(VerificationTest, TheHeldScopeNamesWhatItFoundAndWhatItLeftOut) {
  std::vector<std::string> good;
  for (int i = 0; i < 3; ++i) good.push_back(fx.store_object("good " + std::to_string(i)));
  const std::string c1 = fx.store_object("corrupt one");
  const std::string c2 = fx.store_object("corrupt two");
  fx.damage(c1, "x");
  fx.damage(c2, "y");
  const std::string gone = fx.store_object("missing");
  fs::remove(fx.object_file(gone));
  // Damaged like the two above but left out of hold(), so it must not raise the corrupt count.
  const std::string outside = fx.store_object("not held");
  fx.damage(outside, "damage nobody asked about");
  hold({good[0], good[1], good[2], c1, c2, gone});

  const VerificationReport report = verify(ScopeKind::HELD);
  EXPECT_EQ(report.statement,
            "3 objects verified. 2 objects have bytes that do not match the identity; 1 object has no bytes on disk. "
            "This covered every object something currently holds, anything outside that scope is UNVERIFIED, not "
            "sound.");
  ASSERT_EQ(report.results.size(), 6u);
  EXPECT_TRUE(std::is_sorted(report.results.begin(), report.results.end(),
                             [](const ObjectCheck& a, const ObjectCheck& b) { return a.content_hash < b.content_hash; }));
  EXPECT_EQ(report.accounting.queries_performed, 2u);
  // Six objects are held, and the one whose file was removed gives nothing to read.
  EXPECT_EQ(report.accounting.filesystem_reads, 5u);
}

TEST_F(VerificationTest, AHeldIdentityWithoutARowIsStillExamined) {
  const std::string bytes = "held by a preservation only";
  const std::string hash = sha256_hex(bytes);
  // No store call has made the directory for this hash, so it has to exist before the file can be
  // written by hand.
  fs::create_directories(fs::path(fx.object_file(hash)).parent_path());
  testing::write_file(fx.object_file(hash), bytes);
  hold({hash});
  const VerificationReport report = verify(ScopeKind::HELD);
  ASSERT_EQ(report.results.size(), 1u);
  EXPECT_EQ(report.results[0].integrity, IntegrityState::verified(bytes.size()));
  // With no row there is no recorded size to report, yet the bytes are hashed and match.
  EXPECT_EQ(report.results[0].recorded_size, std::nullopt);
}

TEST_F(VerificationTest, AStopDuringTheFirstBatchEndsBeforeTheFirstObject) {
  for (int i = 0; i < 5; ++i) fx.store_object("x" + std::to_string(i));
  VerificationRun run = make_run();
  // Raising the flag inside the size lookup places the stop after the pass has begun but before
  // any object, so nothing is examined and no event is sent.
  run.on_size_lookup = [this](const std::string&, size_t) { cancel->store(true); };
  cancel->store(true);  // a stop from before the pass started is lost
  auto report = run_integrity_verification(run, {ScopeKind::EVERYTHING, ""});
  // A stopped pass is still a successful run; only the cancelled mark and the extra sentence in
  // the statement tell it apart.
  ASSERT_TRUE(report);
  EXPECT_EQ(report->accounting.objects_examined, 0u);
  EXPECT_TRUE(report->accounting.cancelled);
  EXPECT_TRUE(events.empty());
  EXPECT_EQ(report->statement,
            "0 objects were read in full and their SHA-256 matched. The pass was stopped early, so it is incomplete.");
}

TEST_F(VerificationTest, AStopMidwayKeepsExactlyTheObjectsBeforeIt) {
  for (int i = 0; i < 300; ++i) fx.store_object("object " + std::to_string(i));
  VerificationRun run = make_run(8);
  run.progress = [this](uint64_t done, uint64_t total) {
    events.push_back({done, total});
    // The stop depends on 90 being a position that gets reported. The count starts at 0, so
    // objects 0 to 90 make 91 examined, and with eight workers nothing beyond them may enter the
    // report.
    if (done == 90) cancel->store(true);  // after the event, so object 90 is still examined
  };
  auto report = run_integrity_verification(run, {ScopeKind::EVERYTHING, ""});
  ASSERT_TRUE(report);
  EXPECT_TRUE(report->accounting.cancelled);
  EXPECT_EQ(report->accounting.objects_examined, 91u);
  EXPECT_EQ(report->verified, 91u);
  EXPECT_EQ(events.back(), (Progress{90, 300}));
}

TEST_F(VerificationTest, EverythingLeavesOutContentReleasedOnPurpose) {
  const std::string kept = fx.store_object("kept");
  const std::string released = fx.store_object("released", false);
  // The file is gone on purpose and nothing holds the content, so it must be neither listed nor
  // counted as missing.
  fs::remove(fx.object_file(released));
  const std::string preserved = fx.store_object("preserved", false);
  fx.exec("INSERT INTO preservation_sets (id, label, source_kind, source_version, evidence, created_at) "
          "VALUES ('prs_1', 'keep', 'MANUAL', 1, '{}', 1)");
  // Stored with the same false argument as the released object; membership in a preservation set
  // is what brings it back into the scope.
  fx.exec("INSERT INTO preservation_members VALUES ('prs_1', '" + preserved + "', 1, 0)");
  const VerificationReport report = verify(ScopeKind::EVERYTHING);
  std::vector<std::string> listed;
  for (const auto& r : report.results) listed.push_back(r.content_hash);
  std::vector<std::string> expected{kept, preserved};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(listed, expected);
  EXPECT_EQ(report.missing, 0u);
}

// Asking for an unknown hash is not an error: the answer is one missing result without a recorded
// size, found with one query and no read.
TEST_F(VerificationTest, OneObjectWithNeitherRecordNorFile) {
  const std::string hash = sha256_hex("nowhere");
  const VerificationReport report = verify(ScopeKind::OBJECT, 4, hash);
  ASSERT_EQ(report.results.size(), 1u);
  EXPECT_EQ(report.results[0].integrity, IntegrityState::missing());
  EXPECT_EQ(report.results[0].recorded_size, std::nullopt);
  EXPECT_EQ(report.accounting.filesystem_reads, 0u);
  EXPECT_EQ(report.accounting.queries_performed, 1u);
  // The wording shortens the hash to its first 12 characters, while the result keeps all of it.
  const std::string phrase = "one object (" + hash.substr(0, 12) + ")";
  EXPECT_EQ(report.scope_statement, "Checked " + phrase + ".");
  EXPECT_EQ(report.statement, "0 objects verified. 1 object has no bytes on disk. This covered " + phrase +
                                  ", anything outside that scope is UNVERIFIED, not sound.");
  EXPECT_EQ(events, (std::vector<Progress>{{0, 1}}));
}

// With nothing wrong the sentence says the objects were read in full, and it keeps the plural even
// for 1. As soon as another count is above zero it becomes "N objects verified." followed by the
// nonzero problems, joined by semicolons in the order corrupt, missing, unreadable.
TEST(VerificationStatement, CountsAndPlurals) {
  struct Case {
    uint64_t verified, corrupt, missing, unreadable;
    std::string expected;
  };
  const Case cases[] = {
      {1, 0, 0, 0, "1 objects were read in full and their SHA-256 matched."},
      {1, 1, 0, 0, "1 objects verified. 1 object has bytes that do not match the identity."},
      {0, 2, 2, 0, "0 objects verified. 2 objects have bytes that do not match the identity; 2 objects have no bytes on disk."},
      {5, 0, 0, 2, "5 objects verified. 2 could not be read at all, which is not the same as being wrong."},
      {5, 1, 1, 1,
       "5 objects verified. 1 object has bytes that do not match the identity; 1 object has no bytes on disk; 1 could "
       "not be read at all, which is not the same as being wrong."},
  };
  for (const auto& c : cases) {
    VerificationReport report;
    // This scope adds no closing sentence about what was left out, so the expected texts end after
    // the counts.
    report.scope.kind = ScopeKind::EVERYTHING;
    report.verified = c.verified;
    report.corrupt = c.corrupt;
    report.missing = c.missing;
    report.unreadable = c.unreadable;
    EXPECT_EQ(verification_statement(report), c.expected);
  }
}

TEST(VerificationJson, KeysInTheirOrder) {
  VerificationReport report;
  report.scope = {ScopeKind::OBJECT, "abc"};
  report.results.push_back({"abc", IntegrityState::missing(), std::nullopt, 5});
  const Json json = serialize_verification_report(report);
  std::vector<std::string> keys;
  for (const auto& [key, value] : json.items()) keys.push_back(key);
  // Iteration must give the keys in the order they were written, so moving a member in the
  // serializer fails here.
  EXPECT_EQ(keys, (std::vector<std::string>{"scope", "scope_statement", "results", "verified", "corrupt", "missing",
                                            "unreadable", "accounting", "statement"}));
  EXPECT_EQ(dump_json(json["scope"]), R"({"kind":"OBJECT","content_hash":"abc"})");
  EXPECT_EQ(dump_json(json["accounting"]),
            R"({"objects_examined":0,"bytes_hashed":0,"queries_performed":0,"filesystem_reads":0,"elapsed_ms":0,"cancelled":false})");
  // Only the OBJECT scope carries a content_hash member; for HELD the key is left out rather than
  // written empty.
  EXPECT_EQ(dump_json(serialize_verification_scope({ScopeKind::HELD, ""})), R"({"kind":"HELD"})");
}

}  // namespace
}  // namespace kelvoran
