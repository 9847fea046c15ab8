// Index upkeep: the audit's counts and sentence, catch-up in batches of 64, repair with its dry
// run and its cancel, and the three commands with their progress events.
#include <gtest/gtest.h>

#include <atomic>

#include "media_archive.hpp"
#include "memory/index/index_upkeep.hpp"
#include "memory/index/visual_index.hpp"
#include "memory_fixture.hpp"
#include "store/object_store.hpp"

namespace kelvoran::testing {
namespace {

int64_t index_rows(const Database& db) { return count_rows(db, "SELECT COUNT(*) FROM visual_index"); }

std::vector<RecordedEvent> progress_events(const FakeShell& shell) {
  std::vector<RecordedEvent> found;
  for (auto& e : shell.events())
    if (e.name == kMemoryProgressEvent) found.push_back(e);
  return found;
}

struct UpkeepTest : ::testing::Test {
  MediaArchive media;
  const Database& db = *media.state()->database;
  const MemoryIndex& index = *media.state()->memory_index;
  std::atomic<bool> cancel{false};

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
  add_orphan_row(db, std::string(64, 'e'));
  EXPECT_EQ(audit().summary,
            "3 recorded images are not indexed; 1 entries describe content no snapshot references any more; 2 "
            "entries were written by a different version of the index. Repairing changes only the index; no "
            "recorded history is touched.");
}

TEST_F(UpkeepTest, VersionsThatCanNeverBeIndexedAreNotCountedMissing) {
  media.add_version("a text version\n", "txt");
  media.add_version("opaque bytes", std::nullopt);
  media.add_version(distinct_png(1), "svg");
  media.add_version(distinct_png(2), "png", /*stored=*/false);
  const std::string image = add_image(3);
  media.add_version(distinct_png(3), "PNG");  // the same content again, under an upper-case extension
  IndexAudit a = audit();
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
  for (uint64_t i = 0; i < 64; ++i) EXPECT_EQ(done[i], i);  // in order, as one thread would report
  auto second = catch_up_index(index, kCatchUpLimit, cancel, {});
  ASSERT_TRUE(second);
  EXPECT_EQ(second->examined, 6u);
  EXPECT_EQ(second->indexed, 6u);
  EXPECT_EQ(index_rows(db), 70);
  auto third = catch_up_index(index, kCatchUpLimit, cancel, {});
  ASSERT_TRUE(third);
  EXPECT_EQ(third->examined, 0u);
}

TEST_F(UpkeepTest, CatchUpCountsUnreadableAndUndecodableContentsAndLeavesThemMissing) {
  const std::string gone = add_image(1);
  ASSERT_EQ(::unlink((*object_path(media.state()->store->root(), gone)).c_str()), 0);
  media.add_version("this is not a png at all", "png");
  add_image(2);
  auto caught = catch_up_index(index, std::nullopt, cancel, {}, 1);
  ASSERT_TRUE(caught) << caught.error().display();
  EXPECT_EQ(caught->examined, 3u);
  EXPECT_EQ(caught->indexed, 1u);
  EXPECT_EQ(caught->unreadable, 1u);
  EXPECT_EQ(caught->undecodable, 1u);
  EXPECT_FALSE(caught->cancelled);
  EXPECT_EQ(audit().missing, 2u);  // nothing remembers a failed content
}

TEST_F(UpkeepTest, ARaisedCancelFlagStopsCatchUpBeforeItsFirstContent) {
  add_image(1);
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
  set_index_version(db, std::string(64, 'c'), 0);  // both orphaned and stale
  add_image(2);
  cancel = true;  // a repair lowers the flag when it starts
  auto repaired = repair_index(index, false, cancel, {});
  ASSERT_TRUE(repaired) << repaired.error().display();
  EXPECT_EQ(repaired->orphans_removed, 2u);
  EXPECT_EQ(repaired->stale_removed, 2u);  // the orphaned stale row is counted again
  EXPECT_EQ(repaired->indexed, 2u);
  EXPECT_FALSE(repaired->cancelled);
  EXPECT_FALSE(repaired->dry_run);
  EXPECT_EQ(repaired->history_removed, 0u);
  const IndexAudit a = audit();
  EXPECT_EQ(a.missing + a.orphaned + a.stale, 0u);
  EXPECT_EQ(a.indexed_current, 2u);
  EXPECT_EQ(count_rows(db, "SELECT COUNT(*) FROM snapshots"), 2);
}

TEST_F(UpkeepTest, CancellingDuringTheDeletionsAnswersAtOnceAndSkipsTheCatchUp) {
  for (char c : {'1', '2', '3'}) add_orphan_row(db, std::string(64, c));
  add_image(1);
  RepairObserver observer;
  observer.after_each_deletion = [&] { cancel = true; };
  auto repaired = repair_index(index, false, cancel, {}, observer);
  ASSERT_TRUE(repaired);
  EXPECT_TRUE(repaired->cancelled);
  EXPECT_EQ(repaired->orphans_removed, 1u);
  EXPECT_EQ(repaired->stale_removed, 0u);
  EXPECT_EQ(repaired->indexed, 0u);
  EXPECT_EQ(index_rows(db), 2);
  EXPECT_EQ(audit().missing, 1u);
}

TEST(MemoryCommands, ADryRunChangesNothingAndSendsNoProgress) {
  MediaArchive media;
  const Database& db = *media.state()->database;
  const std::string stale = media.content_hash_of(media.add_version(distinct_png(1), "png"));
  ASSERT_EQ(outcome(index_content(db, *media.state()->store, stale)), "indexed");
  set_index_version(db, stale, 2);
  add_orphan_row(db, std::string(64, 'd'));
  media.add_version(distinct_png(2), "png");
  const Json reply = media.archive().call_ok("repair_memory_index", {{"dryRun", true}});
  EXPECT_EQ(reply.dump(), R"({"indexed":2,"orphans_removed":1,"stale_removed":1,"unreadable":0,"undecodable":0,)"
                          R"("cancelled":false,"dry_run":true,"history_removed":0,"elapsed_ms":)" +
                              reply["elapsed_ms"].dump() + "}");
  EXPECT_EQ(count_rows(db, "SELECT COUNT(*) FROM visual_index WHERE index_version = 2"), 1);
  EXPECT_EQ(index_rows(db), 2);
  EXPECT_TRUE(progress_events(media.archive().shell()).empty());
}

TEST(MemoryCommands, RepairSendsIndexingProgressAndTheAuditThenReadsClean) {
  MediaArchive media;
  for (uint32_t i = 0; i < 3; ++i) media.add_version(distinct_png(i), "png");
  const Json repaired = media.archive().call_ok("repair_memory_index", {{"dryRun", false}});
  EXPECT_EQ(repaired["indexed"], 3);
  const auto events = progress_events(media.archive().shell());
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[0].payload, R"({"phase":"INDEXING","done":0,"total":3,"current":null})");
  EXPECT_EQ(events[2].payload, R"({"phase":"INDEXING","done":2,"total":3,"current":null})");
  const Json audit = media.archive().call_ok("audit_memory_index");
  EXPECT_EQ(audit["missing"], 0);
  EXPECT_EQ(audit["indexed_current"], 3);
  std::vector<std::string> keys;
  for (const auto& [key, value] : audit.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"indexable_total", "indexed_current", "indexed_total", "missing",
                                            "orphaned", "stale", "index_version", "summary"}));
}

TEST(MemoryCommands, CatchUpIndexesAtMostSixtyFourAndRepairNeedsItsDryRunArgument) {
  MediaArchive media;
  media.add_version(distinct_png(1), "png");
  const Json caught = media.archive().call_ok("catch_up_memory_index");
  EXPECT_EQ(caught["examined"], 1);
  EXPECT_EQ(caught["indexed"], 1);
  EXPECT_EQ(caught["cancelled"], false);
  const CommandReply missing = media.archive().call("repair_memory_index");
  EXPECT_EQ(missing.kind, ReplyKind::PlainText) << describe_reply(missing);
  const CommandReply mistyped = media.archive().call("repair_memory_index", {{"dryRun", "yes"}});
  EXPECT_EQ(mistyped.kind, ReplyKind::PlainText) << describe_reply(mistyped);
}

TEST(MemoryCommands, AStopGivenToEarlierWorkLeavesTheNextCatchUpIndexing) {
  MediaArchive media;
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
