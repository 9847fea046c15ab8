// Index upkeep: the audit's counts and sentence, catch-up in batches of 64, repair with its dry
// run and its cancel, and the three commands with their progress events.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include "compare/analysis_cache.hpp"
#include "image_fixtures.hpp"
#include "media_archive.hpp"
#include "memory/index/index_upkeep.hpp"
#include "memory/index/visual_index.hpp"
#include "memory_fixture.hpp"
#include "store/object_store.hpp"

namespace kelvoran::testing {
namespace {

// Checks that the index can be audited, filled and repaired without touching recorded history.
// Images are recorded first and stay missing until `index_content`, a catch-up or a repair writes
// their rows; tests then age rows, add orphans or remove objects, and compare the audit before and
// after. A cancel flag, a decode budget and the remembered undecodable contents steer how far a
// catch-up goes. The last tests send the same work through the archive's commands and look at the
// replies and progress events.
int64_t index_rows(const Database& db) { return count_rows(db, "SELECT COUNT(*) FROM visual_index"); }

// Keeps the events in the order they were sent, so tests can address them by position.
std::vector<RecordedEvent> progress_events(const FakeShell& shell) {
  std::vector<RecordedEvent> found;
  for (auto& e : shell.events())
    if (e.name == kMemoryProgressEvent) found.push_back(e);
  return found;
}

// The references point into the archive's state, so `media` is declared before them. `cancel` is
// handed to the upkeep calls and starts lowered.
struct UpkeepTest : ::testing::Test {
  MediaArchive media;
  const Database& db = *media.state()->database;
  const MemoryIndex& index = *media.state()->memory_index;
  std::atomic<bool> cancel{false};

  // Records the image without indexing it, so it counts as missing until something catches it up.
  // The same seed gives the same content again.
  std::string add_image(uint32_t seed) { return media.content_hash_of(media.add_version(distinct_png(seed), "png")); }
  IndexAudit audit() {
    auto a = audit_index(index);
    EXPECT_TRUE(a) << a.error().display();
    return a ? *a : IndexAudit{};
  }
};

TEST_F(UpkeepTest, ACompleteIndexAuditsClean) {
  for (uint32_t i = 0; i < 3; ++i) ASSERT_EQ(outcome(index_content(db, *media.state()->store, add_image(i))), "indexed");
  const IndexAudit a = audit();
  EXPECT_EQ(a.indexable_total, 3u);
  EXPECT_EQ(a.indexed_current, 3u);
  EXPECT_EQ(a.indexed_total, 3u);
  EXPECT_EQ(a.missing + a.orphaned + a.stale, 0u);
  EXPECT_EQ(a.index_version, 1u);
  EXPECT_EQ(a.summary, "The visual memory index covers all 3 distinct images KELVORAN has recorded and retained.");
}

TEST_F(UpkeepTest, TheAuditJoinsItsPartsForMissingAndStaleRows) {
  std::vector<std::string> hashes;
  for (uint32_t i = 0; i < 3; ++i) hashes.push_back(add_image(i));
  for (int i = 0; i < 2; ++i) {
    // An aged row no longer covers its image, so it is stale and its image is missing as well.
    // That makes three missing: one never indexed and two with rows of version 2.
    ASSERT_EQ(outcome(index_content(db, *media.state()->store, hashes[i])), "indexed");
    set_index_version(db, hashes[i], 2);
  }
  const IndexAudit a = audit();
  EXPECT_EQ(a.missing, 3u);
  EXPECT_EQ(a.stale, 2u);
  EXPECT_EQ(a.orphaned, 0u);
  EXPECT_EQ(a.indexed_total, 2u);
  EXPECT_EQ(a.indexed_current, 0u);
  EXPECT_EQ(a.summary,
            "3 recorded images are not indexed; 2 entries were written by a different version of the index. "
            "Repairing changes only the index; no recorded history is touched.");
  // The orphan's part goes between the missing and the stale ones, and its wording stays plural
  // for a count of one.
  add_orphan_row(db, std::string(64, 'e'));
  EXPECT_EQ(audit().summary,
            "3 recorded images are not indexed; 1 entries describe content no snapshot references any more; 2 "
            "entries were written by a different version of the index. Repairing changes only the index; no "
            "recorded history is touched.");
}

TEST_F(UpkeepTest, VersionsThatCanNeverBeIndexedAreNotCountedMissing) {
  media.add_version("a text version\n", "txt");
  media.add_version("opaque bytes", std::nullopt);
  // These are valid PNG bytes, so it is the extension that leaves them out. The next version has a
  // fitting extension but no stored bytes.
  media.add_version(distinct_png(1), "svg");
  media.add_version(distinct_png(2), "png", /*stored=*/false);
  const std::string image = add_image(3);
  media.add_version(distinct_png(3), "PNG");  // the same content again, under an upper-case extension
  IndexAudit a = audit();
  // Contents are counted, not versions: the lower-case and upper-case entries share one hash and
  // make one indexable image.
  EXPECT_EQ(a.indexable_total, 1u);
  EXPECT_EQ(a.missing, 1u);
  auto caught = catch_up_index(index, kCatchUpLimit, cancel, {});
  ASSERT_TRUE(caught) << caught.error().display();
  EXPECT_EQ(caught->examined, 1u);
  EXPECT_EQ(caught->indexed, 1u);
  EXPECT_EQ(audit().missing, 0u);
}

TEST_F(UpkeepTest, SeventyMissingImagesAreCaughtUpAsSixtyFourThenSix) {
  for (uint32_t i = 0; i < 70; ++i) add_image(i);
  std::vector<uint64_t> done;
  // The total given to the callback is the size of this batch, 64, not the 70 that are missing.
  auto first = catch_up_index(index, kCatchUpLimit, cancel,
                              [&](std::string_view phase, uint64_t d, uint64_t total) {
                                EXPECT_EQ(phase, "INDEXING");
                                EXPECT_EQ(total, 64u);
                                done.push_back(d);
                              });
  ASSERT_TRUE(first) << first.error().display();
  EXPECT_EQ(first->examined, 64u);
  EXPECT_EQ(first->indexed, 64u);
  ASSERT_EQ(done.size(), 64u);
  // Each value is the number finished before that content, so the sequence runs from 0 to 63 and
  // never reports 64.
  for (uint64_t i = 0; i < 64; ++i) EXPECT_EQ(done[i], i);  // in order, as one thread would report
  // Nothing is carried over between calls; the second finds the last six because the first 64 now
  // have rows.
  auto second = catch_up_index(index, kCatchUpLimit, cancel, {});
  ASSERT_TRUE(second);
  EXPECT_EQ(second->examined, 6u);
  EXPECT_EQ(second->indexed, 6u);
  EXPECT_EQ(index_rows(db), 70);
  auto third = catch_up_index(index, kCatchUpLimit, cancel, {});
  ASSERT_TRUE(third);
  EXPECT_EQ(third->examined, 0u);
}

TEST_F(UpkeepTest, CatchUpCountsUnreadableAndUndecodableContentsAndRemembersOnlyTheUndecodable) {
  const std::string gone = add_image(1);
  // Removes the object's file but leaves its record, so the image is still expected and merely
  // cannot be read.
  ASSERT_EQ(::unlink((*object_path(media.state()->store->root(), gone)).c_str()), 0);
  // The extension makes it a candidate, and only the attempt to decode shows that it is no image.
  media.add_version("this is not a png at all", "png");
  add_image(2);
  auto caught = catch_up_index(index, std::nullopt, cancel, {}, 1);
  ASSERT_TRUE(caught) << caught.error().display();
  // Every content taken up is counted under one result: 1 indexed + 1 unreadable + 1 undecodable =
  // 3 examined.
  EXPECT_EQ(caught->examined, 3u);
  EXPECT_EQ(caught->indexed, 1u);
  EXPECT_EQ(caught->unreadable, 1u);
  EXPECT_EQ(caught->undecodable, 1u);
  EXPECT_FALSE(caught->cancelled);
  const IndexAudit a = audit();
  EXPECT_EQ(a.missing, 1u);  // the unreadable one: its bytes may come back
  EXPECT_EQ(a.undecodable, 1u);
}

// A progressive JPEG of thousands of scans over 4096x4096 that never decodes, beside an image
// that does: the catch-up takes it up once, remembers it for the index's version, and no later
// catch-up selects it; the audit counts it apart; a repair tries it again.
TEST_F(UpkeepTest, UndecodableContentIsSelectedOnceThenLeftOutUntilARepair) {
  const std::string hostile = media.content_hash_of(media.add_version(
      jpeg_with_repeated_last_scan(jpeg_file(solid_image(4096, 4096, 3, {20, 200, 90}), 80, true), 490), "jpg"));
  const std::string image = add_image(1);
  auto first = catch_up_index(index, kCatchUpLimit, cancel, {});
  ASSERT_TRUE(first) << first.error().display();
  EXPECT_EQ(first->examined, 2u);
  EXPECT_EQ(first->indexed, 1u);
  EXPECT_EQ(first->undecodable, 1u);
  // Pins the form of the remembered row: its key is built from content hash and index version,
  // both hash columns name the same content, and the version has a column of its own.
  EXPECT_EQ(count_rows(db, fmt::format("SELECT COUNT(*) FROM analysis_cache WHERE cache_key = '{}' AND family = "
                                       "'UNDECODABLE' AND hash_a = '{}' AND hash_b = hash_a AND version = {}",
                                       undecodable_cache_key(hostile, INDEX_VERSION), hostile, INDEX_VERSION)),
            1);
  for (int again = 0; again < 2; ++again) {
    auto later = catch_up_index(index, kCatchUpLimit, cancel, {});
    ASSERT_TRUE(later) << later.error().display();
    EXPECT_EQ(later->examined, 0u);
  }
  // The two indexable images split into one indexed and one undecodable. Nothing is missing, yet
  // the summary still mentions the one left out.
  IndexAudit a = audit();
  EXPECT_EQ(a.indexable_total, 2u);
  EXPECT_EQ(a.indexed_current, 1u);
  EXPECT_EQ(a.missing, 0u);
  EXPECT_EQ(a.undecodable, 1u);
  EXPECT_EQ(a.summary,
            "1 recorded images could not be decoded and are left out until a repair tries them again. Repairing "
            "changes only the index; no recorded history is touched.");

  // The dry run counts the remembered content as work to do without decoding it, so its figure can
  // be higher than what a real repair indexes.
  auto dry = repair_index(index, true, cancel, {});
  ASSERT_TRUE(dry) << dry.error().display();
  EXPECT_EQ(dry->indexed, 1u);  // what a repair would take up

  // An image remembered by mistake (as an earlier decoder might have left it) is indexed by a
  // repair; the hostile file is tried and remembered again.
  const std::string wrongly = add_image(2);
  {
    auto lock = lock_database(db);
    ASSERT_TRUE(write_analysis_cache(lock, {undecodable_cache_key(wrongly, INDEX_VERSION), CacheFamily::UNDECODABLE,
                                            wrongly, wrongly, INDEX_VERSION, "{}", 1}));
  }
  // Nothing is examined because both remaining contents are remembered, the good image included; a
  // catch-up trusts the row and does not test it.
  auto skipped = catch_up_index(index, kCatchUpLimit, cancel, {});
  ASSERT_TRUE(skipped);
  EXPECT_EQ(skipped->examined, 0u);
  auto repaired = repair_index(index, false, cancel, {});
  ASSERT_TRUE(repaired) << repaired.error().display();
  EXPECT_EQ(repaired->indexed, 1u);
  EXPECT_EQ(repaired->undecodable, 1u);
  a = audit();
  EXPECT_EQ(a.indexed_current, 2u);
  EXPECT_EQ(a.missing, 0u);
  EXPECT_EQ(a.undecodable, 1u);
  // One row is left: the good image's was cleared and the hostile file has a single entry, not a
  // second one beside the old.
  EXPECT_EQ(count_rows(db, "SELECT COUNT(*) FROM analysis_cache WHERE family = 'UNDECODABLE'"), 1);
}

// The remembered row holds for the index's version only: a row of any other version, or of
// another family under the same content, leaves the content missing.
TEST_F(UpkeepTest, AnUndecodableRowOfAnotherVersionLeavesTheContentMissing) {
  struct Case {
    const char* name;
    CacheFamily family;
    int64_t version;
    bool left_out;
  };
  // Only the exact pair of family and version leaves a content out. Newer and older versions are
  // both tried, so a test for "at least this version" would not pass.
  const Case cases[] = {
      {"the index's version", CacheFamily::UNDECODABLE, INDEX_VERSION, true},
      {"a newer version", CacheFamily::UNDECODABLE, INDEX_VERSION + 1, false},
      {"an older version", CacheFamily::UNDECODABLE, INDEX_VERSION - 1, false},
      {"a fingerprint of the content", CacheFamily::FINGERPRINT, INDEX_VERSION, false},
  };
  uint32_t seed = 10;
  // Each case takes a new seed, so its content has no row or cache entry from an earlier case.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string hash = add_image(seed++);
    {
      auto lock = lock_database(db);
      const std::string key = c.family == CacheFamily::UNDECODABLE ? undecodable_cache_key(hash, c.version)
                                                                   : fingerprint_cache_key(hash, c.version);
      ASSERT_TRUE(write_analysis_cache(lock, {key, c.family, hash, hash, c.version, "{}", 1}));
    }
    auto missing = find_unindexed_contents(index, std::nullopt);
    ASSERT_TRUE(missing) << missing.error().display();
    EXPECT_EQ(std::count(missing->begin(), missing->end(), hash), c.left_out ? 0 : 1);
    // The row moved to another version: the content is selected again.
    {
      auto lock = lock_database(db);
      // Only the version column changes while the key keeps its old text. In the first case the
      // key still names the index's version, so the selection has to look at the column and not at
      // the key alone.
      ASSERT_TRUE(lock.execute(fmt::format("UPDATE analysis_cache SET version = {} WHERE hash_a = '{}'",
                                           INDEX_VERSION + 7, hash)));
    }
    auto again = find_unindexed_contents(index, std::nullopt);
    ASSERT_TRUE(again);
    EXPECT_EQ(std::count(again->begin(), again->end(), hash), 1);
    // Indexing the content here also clears the way for the next case, whose count of one relies
    // on no other image being missing.
    auto caught = catch_up_index(index, std::nullopt, cancel, {});
    ASSERT_TRUE(caught);
    EXPECT_EQ(caught->indexed, 1u);
  }
}

TEST_F(UpkeepTest, ARaisedCancelFlagStopsCatchUpBeforeItsFirstContent) {
  add_image(1);
  // Stopping is not an error: the call succeeds, reports nothing examined and says it was
  // cancelled.
  cancel = true;
  auto caught = catch_up_index(index, kCatchUpLimit, cancel, {});
  ASSERT_TRUE(caught);
  EXPECT_EQ(caught->examined, 0u);
  EXPECT_TRUE(caught->cancelled);
  EXPECT_TRUE(cancel.load());  // catch-up reads the flag, it does not lower it
}

TEST_F(UpkeepTest, RepairRemovesOrphansAndStaleRowsAndIndexesWhatIsMissing) {
  const std::string stale = add_image(1);
  ASSERT_EQ(outcome(index_content(db, *media.state()->store, stale)), "indexed");
  set_index_version(db, stale, 2);
  add_orphan_row(db, std::string(64, 'b'));
  add_orphan_row(db, std::string(64, 'c'));
  // Version 0 differs from the index's version just as 2 does, so an older row is as stale as a
  // newer one.
  set_index_version(db, std::string(64, 'c'), 0);  // both orphaned and stale
  add_image(2);
  cancel = true;  // a repair lowers the flag when it starts
  auto repaired = repair_index(index, false, cancel, {});
  ASSERT_TRUE(repaired) << repaired.error().display();
  EXPECT_EQ(repaired->orphans_removed, 2u);
  EXPECT_EQ(repaired->stale_removed, 2u);  // the orphaned stale row is counted again
  // One is the image that was never indexed, the other the image whose stale row was removed and
  // which is written anew.
  EXPECT_EQ(repaired->indexed, 2u);
  EXPECT_FALSE(repaired->cancelled);
  EXPECT_FALSE(repaired->dry_run);
  EXPECT_EQ(repaired->history_removed, 0u);
  const IndexAudit a = audit();
  EXPECT_EQ(a.missing + a.orphaned + a.stale, 0u);
  EXPECT_EQ(a.indexed_current, 2u);
  // The versions recorded at the start are still there: the repair deletes index rows and leaves
  // snapshots alone.
  EXPECT_EQ(count_rows(db, "SELECT COUNT(*) FROM snapshots"), 2);
}

TEST_F(UpkeepTest, CancellingDuringTheDeletionsAnswersAtOnceAndSkipsTheCatchUp) {
  for (char c : {'1', '2', '3'}) add_orphan_row(db, std::string(64, c));
  add_image(1);
  RepairObserver observer;
  // The flag has to be raised from inside the repair, because one raised beforehand is lowered
  // when the repair starts.
  observer.after_each_deletion = [&] { cancel = true; };
  auto repaired = repair_index(index, false, cancel, {}, observer);
  ASSERT_TRUE(repaired);
  EXPECT_TRUE(repaired->cancelled);
  // The flag is read between deletions: the first orphan goes, the other two stay, and neither the
  // stale rows nor the missing image are reached.
  EXPECT_EQ(repaired->orphans_removed, 1u);
  EXPECT_EQ(repaired->stale_removed, 0u);
  EXPECT_EQ(repaired->indexed, 0u);
  EXPECT_EQ(index_rows(db), 2);
  EXPECT_EQ(audit().missing, 1u);
}

TEST_F(UpkeepTest, CatchUpDecodesWaitForRoomInTheProgramsSharedBudget) {
  for (uint32_t i = 0; i < 6; ++i) add_image(i);
  ByteBudget& budget = *media.state()->decode_budget;
  // The index must draw on the very budget the test fills; with a budget of its own the catch-up
  // would simply run through.
  ASSERT_EQ(&index.decode_budget(), &budget);
  // Holding the full capacity leaves no room for even the smallest decode.
  ByteBudget::Hold everything = budget.acquire(budget.capacity());  // a decode elsewhere in the program
  // Runs on another thread because it blocks until the budget is released below.
  auto caught = std::async(std::launch::async, [&] { return catch_up_index(index, std::nullopt, cancel, {}, 16); });
  // Polls for about five seconds at most until a decode is waiting, so the checks do not depend on
  // how fast the threads start.
  for (int i = 0; i < 5000 && budget.waiting() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  // These checks must not leave the test early. `caught` is destroyed before `everything`, and the
  // future of an async task waits for the task in its destructor, so a return here would wait for
  // a catch-up that can get no room.
  EXPECT_GE(budget.waiting(), 1u);
  EXPECT_EQ(caught.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
  EXPECT_EQ(index_rows(db), 0);
  // Must come before `get`, which would otherwise wait on a catch-up that is itself waiting for
  // this hold.
  everything.release();
  auto result = caught.get();
  ASSERT_TRUE(result) << result.error().display();
  EXPECT_EQ(result->indexed, 6u);
  // Each decode has given its share back once the catch-up is over.
  EXPECT_EQ(budget.held(), 0u);
}

// Every index row but the time it was written, in key order.
std::vector<std::string> index_contents(const Database& database) {
  std::vector<std::string> rows;
  auto db = lock_database(database);
  // Joining the columns into one text makes a row comparable as a single string. The order by hash
  // removes the effect of which thread wrote first.
  auto query = db.prepare("SELECT content_hash || ' ' || width || ' ' || height || ' ' || ahash || ' ' || dhash || ' ' || "
                          "phash || ' ' || edge_density || ' ' || chroma_spread || ' ' || mean_luminance || ' ' || "
                          "fingerprint FROM visual_index ORDER BY content_hash");
  EXPECT_TRUE(query);
  if (!query) return rows;
  while (true) {
    auto row = query->step();
    if (!row || !*row) break;
    rows.push_back(query->column_text(0));
  }
  return rows;
}

// Sixteen threads catching up images of several sizes in an archive whose decodes share
// `decode_budget` bytes; the rows they wrote and the counts.
std::pair<std::vector<std::string>, std::string> catch_up_with_decode_budget(std::uint64_t decode_budget) {
  EngineSettings settings = test_engine_settings();
  // Set before the archive is built, which receives the settings in its constructor.
  settings.decode_memory_bytes = decode_budget;
  MediaArchive media(settings);
  // Sizes grow from 16x12 to 223x127, so the decodes need different amounts of the budget.
  for (uint32_t i = 0; i < 24; ++i) media.add_version(distinct_png(i, 16 + 9 * i, 12 + 5 * i), "png");
  std::atomic<bool> cancel{false};
  auto caught = catch_up_index(*media.state()->memory_index, std::nullopt, cancel, {}, 16);
  EXPECT_TRUE(caught);
  IndexCatchUpResult counts = caught ? *caught : IndexCatchUpResult{};
  // The elapsed time differs from run to run and would spoil the comparison of the two texts.
  counts.elapsed_ms = 0;
  return {index_contents(*media.state()->database), dump_json(index_catch_up_json(counts))};
}

TEST(CatchUpDecodeBudget, RowsAndCountsAreTheSameWhateverRoomDecodesHave) {
  // One byte is less than any of these images needs, so this also shows that a decode larger than
  // the whole budget still gets its turn. The other run has 4 GiB to share.
  const auto one_at_a_time = catch_up_with_decode_budget(1);
  const auto roomy = catch_up_with_decode_budget(std::uint64_t{4} << 30);
  // Makes sure that the equality below compares 24 real rows and not two empty lists.
  EXPECT_EQ(roomy.first.size(), 24u);
  EXPECT_EQ(one_at_a_time.first, roomy.first);
  EXPECT_EQ(one_at_a_time.second, roomy.second);
}

TEST(MemoryCommands, ADryRunChangesNothingAndSendsNoProgress) {
  MediaArchive media;
  const Database& db = *media.state()->database;
  const std::string stale = media.content_hash_of(media.add_version(distinct_png(1), "png"));
  ASSERT_EQ(outcome(index_content(db, *media.state()->store, stale)), "indexed");
  set_index_version(db, stale, 2);
  add_orphan_row(db, std::string(64, 'd'));
  media.add_version(distinct_png(2), "png");
  // Two images would be indexed, the stale one and the one never indexed, while one orphan and one
  // stale row would go.
  const Json reply = media.archive().call_ok("repair_memory_index", {{"dryRun", true}});
  // The comparison covers the whole reply, field order included; only the elapsed time is copied
  // from the reply, since it cannot be foreseen.
  EXPECT_EQ(reply.dump(), R"({"indexed":2,"orphans_removed":1,"stale_removed":1,"unreadable":0,"undecodable":0,)"
                          R"("cancelled":false,"dry_run":true,"history_removed":0,"elapsed_ms":)" +
                              reply["elapsed_ms"].dump() + "}");
  EXPECT_EQ(count_rows(db, "SELECT COUNT(*) FROM visual_index WHERE index_version = 2"), 1);
  // The stale row and the orphan are both still there, and the missing image has gained no row.
  EXPECT_EQ(index_rows(db), 2);
  EXPECT_TRUE(progress_events(media.archive().shell()).empty());
}

TEST(MemoryCommands, RepairSendsIndexingProgressAndTheAuditThenReadsClean) {
  MediaArchive media;
  for (uint32_t i = 0; i < 3; ++i) media.add_version(distinct_png(i), "png");
  const Json repaired = media.archive().call_ok("repair_memory_index", {{"dryRun", false}});
  EXPECT_EQ(repaired["indexed"], 3);
  const auto events = progress_events(media.archive().shell());
  // One event comes before each image, with 0, 1 and 2 done; there is no closing event with 3 of
  // 3.
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[0].payload, R"({"phase":"INDEXING","done":0,"total":3,"current":null})");
  EXPECT_EQ(events[2].payload, R"({"phase":"INDEXING","done":2,"total":3,"current":null})");
  const Json audit = media.archive().call_ok("audit_memory_index");
  EXPECT_EQ(audit["missing"], 0);
  EXPECT_EQ(audit["indexed_current"], 3);
  std::vector<std::string> keys;
  for (const auto& [key, value] : audit.items()) keys.push_back(key);
  // The list fixes the order of the reply's fields as well as their names.
  EXPECT_EQ(keys, (std::vector<std::string>{"indexable_total", "indexed_current", "indexed_total", "missing",
                                            "orphaned", "stale", "undecodable", "index_version", "summary"}));
}

TEST(MemoryCommands, CatchUpIndexesAtMostSixtyFourAndRepairNeedsItsDryRunArgument) {
  MediaArchive media;
  media.add_version(distinct_png(1), "png");
  const Json caught = media.archive().call_ok("catch_up_memory_index");
  EXPECT_EQ(caught["examined"], 1);
  EXPECT_EQ(caught["indexed"], 1);
  EXPECT_EQ(caught["cancelled"], false);
  // The argument has no default: leaving it out, or giving text instead of a boolean, is answered
  // with plain text and not with a repair result.
  const CommandReply missing = media.archive().call("repair_memory_index");
  EXPECT_EQ(missing.kind, ReplyKind::PlainText) << describe_reply(missing);
  const CommandReply mistyped = media.archive().call("repair_memory_index", {{"dryRun", "yes"}});
  EXPECT_EQ(mistyped.kind, ReplyKind::PlainText) << describe_reply(mistyped);
}

TEST(MemoryCommands, AStopGivenToEarlierWorkLeavesTheNextCatchUpIndexing) {
  MediaArchive media;
  // `catch_up_index` itself only reads the flag, so the command must not pass on a stop that was
  // raised before it began.
  media.archive().call_ok("cancel_memory_work");  // a Stop with nothing running, or after a search
  media.add_version(distinct_png(2), "png");
  const Json caught = media.archive().call_ok("catch_up_memory_index");
  EXPECT_EQ(caught["cancelled"], false);
  EXPECT_EQ(caught["examined"], 1);
  EXPECT_EQ(caught["indexed"], 1);
  EXPECT_EQ(media.archive().call_ok("audit_memory_index")["missing"], 0);
}

}  // namespace
}  // namespace kelvoran::testing
