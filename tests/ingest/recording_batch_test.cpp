// Recording in one read and in batches: a new file's bytes are read once (hashed while staged);
// a batch commits nothing before its bytes are durable and in the store, then writes every
// version at once.
#include "analysis/ingest/recording_batch.hpp"

#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "ingest_fixture.hpp"
#include "maintenance/garbage_collection.hpp"
#include "store/object_store.hpp"

namespace kelvoran {
namespace {

using testing::IngestFixture;

class RecordingBatchTest : public ::testing::Test {
 protected:
  IngestFixture fx;
  WatchedProject project = fx.add_project("art");

  size_t staged_files() const {
    size_t n = 0;
    for (const auto& entry : std::filesystem::directory_iterator(fx.store->staging())) n += entry.is_regular_file();
    return n;
  }
};

// How often the file was opened while `work` ran, seen by inotify on its folder.
template <typename Work>
int opens_of(const std::string& folder, const std::string& name, Work work) {
  const int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  EXPECT_GE(watch, 0);
  EXPECT_GE(inotify_add_watch(watch, folder.c_str(), IN_OPEN), 0);
  work();
  int opens = 0;
  alignas(struct inotify_event) char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(watch, buffer, sizeof buffer);
    if (n <= 0) break;
    for (char* at = buffer; at < buffer + n;) {
      const auto* event = reinterpret_cast<const struct inotify_event*>(at);
      if ((event->mask & IN_OPEN) && event->len && name == event->name) ++opens;
      at += sizeof(struct inotify_event) + event->len;
    }
  }
  ::close(watch);
  return opens;
}

TEST_F(RecordingBatchTest, ANewFileIsReadOnceToHashAndStoreIt) {
  fx.write(project, "a.png", std::string(3 << 20, 'a'));
  int opens = 0;
  Result<Events> recorded = Events{};
  opens = opens_of(project.root, "a.png", [&] { recorded = record_change(*fx.recorder, project, "a.png", false); });
  ASSERT_TRUE(recorded) << recorded.error().display();
  ASSERT_EQ(recorded->size(), 1u);
  EXPECT_EQ(opens, 1);
  EXPECT_TRUE(fx.object_present(recorded->at(0).content_hash.value_or("")));
  EXPECT_EQ(staged_files(), 0u);

  // Content already stored: the staged copy is dropped, nothing is left in staging.
  fx.write(project, "b.png", std::string(3 << 20, 'a'));
  auto again = record_change(*fx.recorder, project, "b.png", false);
  ASSERT_TRUE(again && again->size() == 1u);
  EXPECT_EQ(staged_files(), 0u);
  EXPECT_EQ(fx.count("SELECT COUNT(*) FROM objects"), 1);
}

TEST_F(RecordingBatchTest, NothingIsCommittedBeforeTheBatchsBytesAreInTheStore) {
  RecordingBatch batch(*fx.recorder);
  std::vector<std::string> hashes;
  for (int i = 0; i < 12; ++i) {
    const std::string bytes = "content " + std::to_string(i % 10);  // two pairs share content
    fx.write(project, "f" + std::to_string(i) + ".png", bytes);
    hashes.push_back(sha256_hex(bytes));
    auto recorded = record_change(*fx.recorder, project, "f" + std::to_string(i) + ".png", true, &batch);
    ASSERT_TRUE(recorded) << recorded.error().display();
    EXPECT_TRUE(recorded->empty());
  }
  EXPECT_EQ(batch.pending(), 12u);
  EXPECT_EQ(fx.count("SELECT COUNT(*) FROM snapshots"), 0);
  EXPECT_EQ(fx.count("SELECT COUNT(*) FROM events"), 0);
  for (const auto& hash : hashes) EXPECT_FALSE(fx.object_present(hash));

  ASSERT_TRUE(batch.flush());
  const Events events = batch.take_ready();
  ASSERT_EQ(events.size(), 12u);
  for (const auto& event : events) EXPECT_EQ(event.event_type, EventType::CREATE);
  EXPECT_EQ(fx.count("SELECT COUNT(*) FROM snapshots WHERE stored = 1"), 12);
  EXPECT_EQ(fx.count("SELECT COUNT(*) FROM objects"), 10);
  // Each new identity is written seen at the time of its first version.
  EXPECT_EQ(fx.count("SELECT COUNT(*) FROM files f JOIN events e ON e.file_id = f.id WHERE f.last_seen_at = "
                     "e.timestamp AND f.status = 'ACTIVE'"),
            12);
  for (const auto& hash : hashes) EXPECT_TRUE(fx.object_present(hash));
  EXPECT_EQ(batch.skipped(), 0u);
  EXPECT_EQ(staged_files(), 0u);
  EXPECT_EQ(fx.indexed.size(), 12u);
}

TEST_F(RecordingBatchTest, ABatchDroppedUnflushedLeavesNothingBehind) {
  {
    RecordingBatch batch(*fx.recorder);
    fx.write(project, "a.png", "a");
    ASSERT_TRUE(record_change(*fx.recorder, project, "a.png", true, &batch));
    EXPECT_EQ(staged_files(), 1u);
  }
  EXPECT_EQ(staged_files(), 0u);
  EXPECT_EQ(fx.count("SELECT COUNT(*) FROM snapshots"), 0);
  // A file first seen gets its identity with its version, in the batch's transaction.
  EXPECT_EQ(fx.count("SELECT COUNT(*) FROM files"), 0);
  // The key's claim went with the batch: it can be recorded again at once.
  auto recorded = record_change(*fx.recorder, project, "a.png", true);
  ASSERT_TRUE(recorded && recorded->size() == 1u);
}

TEST_F(RecordingBatchTest, AFullBatchIsWrittenAsItFills) {
  RecordingBatch batch(*fx.recorder, 4);
  for (int i = 0; i < 9; ++i) {
    fx.write(project, "f" + std::to_string(i) + ".png", "bytes " + std::to_string(i));
    ASSERT_TRUE(record_change(*fx.recorder, project, "f" + std::to_string(i) + ".png", true, &batch));
  }
  EXPECT_EQ(batch.take_ready().size(), 8u);
  EXPECT_EQ(batch.pending(), 1u);
  ASSERT_TRUE(batch.flush());
  EXPECT_EQ(batch.take_ready().size(), 1u);
  EXPECT_EQ(fx.count("SELECT COUNT(*) FROM events"), 9);
}

// Released content has a row that nothing holds, so a collection may take its object the moment
// a batch has placed it again. The version is still recorded: its bytes are copied in anew.
TEST_F(RecordingBatchTest, AnObjectCollectedBeforeTheCommitIsCopiedAgainAndRecorded) {
  const std::string bytes(64 << 10, 'r');
  const std::string hash = sha256_hex(bytes);
  fx.write(project, "old.png", bytes);
  ASSERT_TRUE(record_change(*fx.recorder, project, "old.png", false));
  {
    auto lock = lock_database(*fx.db);
    ASSERT_TRUE(lock.execute("UPDATE snapshots SET stored = 0"));
  }
  auto first = run_garbage_collection(*fx.db, *fx.store, false);
  ASSERT_TRUE(first) << first.error().display();
  ASSERT_FALSE(fx.object_present(hash));
  ASSERT_EQ(fx.count("SELECT stored FROM objects"), 0);

  RecordingBatch batch(*fx.recorder);
  int collections = 0;
  int64_t collected = 0;
  batch.set_before_commit_hook([&] {
    ++collections;
    auto swept = run_garbage_collection(*fx.db, *fx.store, false);
    ASSERT_TRUE(swept) << swept.error().display();
    collected += swept->objects_deleted;
  });
  fx.write(project, "again.png", bytes);
  fx.write(project, "other.png", "other bytes");
  ASSERT_TRUE(record_change(*fx.recorder, project, "again.png", true, &batch));
  ASSERT_TRUE(record_change(*fx.recorder, project, "other.png", true, &batch));
  ASSERT_EQ(batch.pending(), 2u);
  ASSERT_TRUE(batch.flush());
  EXPECT_EQ(collections, 1);
  EXPECT_EQ(collected, 1);  // the placed object really was taken

  const Events events = batch.take_ready();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(batch.skipped(), 0u);
  const FileRecord again = fx.file_at(project, "again.png");
  const auto snapshots = fx.snapshots_of(again.id);
  ASSERT_EQ(snapshots.size(), 1u);
  EXPECT_TRUE(snapshots[0].stored);
  EXPECT_EQ(snapshots[0].content_hash, hash);
  ASSERT_TRUE(fx.object_present(hash));
  auto digest = hash_file(*object_path(fx.store->root(), hash));
  ASSERT_TRUE(digest);
  EXPECT_EQ(digest->content_hash, hash);
  EXPECT_EQ(fx.count("SELECT stored FROM objects WHERE content_hash = '" + hash + "'"), 1);
  EXPECT_EQ(staged_files(), 0u);
  EXPECT_EQ(fx.indexed.size(), 3u);  // old.png, then both versions of the batch
}

// When the file no longer holds the bytes that vanished, that version cannot be recorded: it is
// skipped, and the file's new bytes are the watcher's next version.
TEST_F(RecordingBatchTest, AVanishedObjectWhoseFileChangedSinceIsSkipped) {
  const std::string bytes(4096, 's');
  fx.write(project, "old.png", bytes);
  ASSERT_TRUE(record_change(*fx.recorder, project, "old.png", false));
  {
    auto lock = lock_database(*fx.db);
    ASSERT_TRUE(lock.execute("UPDATE snapshots SET stored = 0"));
  }
  ASSERT_TRUE(run_garbage_collection(*fx.db, *fx.store, false));

  RecordingBatch batch(*fx.recorder);
  batch.set_before_commit_hook([&] {
    fx.write(project, "again.png", "changed meanwhile");
    ASSERT_TRUE(run_garbage_collection(*fx.db, *fx.store, false));
  });
  fx.write(project, "again.png", bytes);
  ASSERT_TRUE(record_change(*fx.recorder, project, "again.png", true, &batch));
  ASSERT_TRUE(batch.flush());
  EXPECT_TRUE(batch.take_ready().empty());
  EXPECT_EQ(batch.skipped(), 1u);
  EXPECT_EQ(fx.count("SELECT COUNT(*) FROM snapshots WHERE stored = 1"), 0);
  EXPECT_EQ(staged_files(), 0u);
}

// While a batch holds a version of a path, a rename from another thread (the watcher handling a
// move while a rescan records) may move a tracked file over that path: the moved file replaced
// the bytes that were read. That version is skipped; the rest of the batch is written, and the
// path belongs to the moved identity.
struct MovedOverCase {
  const char* name;
  bool tracked_before;  // the path held a tracked file (its version would be a MODIFY)
};

class RenameOntoABatchedPath : public RecordingBatchTest, public ::testing::WithParamInterface<MovedOverCase> {};

TEST_P(RenameOntoABatchedPath, SkipsThatVersionAndWritesTheRest) {
  fx.write(project, "moved.png", "the moved file");
  ASSERT_TRUE(record_change(*fx.recorder, project, "moved.png", false));
  const FileRecord moved = fx.file_at(project, "moved.png");
  std::optional<FileRecord> before;
  if (GetParam().tracked_before) {
    fx.write(project, "target.png", "first");
    ASSERT_TRUE(record_change(*fx.recorder, project, "target.png", false));
    before = fx.file_at(project, "target.png");
  }

  RecordingBatch batch(*fx.recorder);
  for (const char* key : {"a.png", "target.png", "c.png"}) {
    fx.write(project, key, std::string("new bytes of ") + key);
    auto recorded = record_change(*fx.recorder, project, key, false, &batch);
    ASSERT_TRUE(recorded) << recorded.error().display();
  }
  ASSERT_EQ(batch.pending(), 3u);
  std::filesystem::rename(fx.path_of(project, "moved.png"), fx.path_of(project, "target.png"));
  auto renamed = record_rename(*fx.recorder, project, moved.id, "moved.png", "target.png", EventEvidence::WATCHER,
                               unix_millis());
  ASSERT_TRUE(renamed) << renamed.error().display();

  auto flushed = batch.flush();
  ASSERT_TRUE(flushed) << flushed.error().display();
  const Events events = batch.take_ready();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].new_path, "a.png");
  EXPECT_EQ(events[1].new_path, "c.png");
  EXPECT_EQ(batch.skipped(), 1u);
  EXPECT_EQ(fx.file_at(project, "target.png").id, moved.id);
  EXPECT_EQ(fx.count("SELECT COUNT(*) FROM files WHERE current_path = 'target.png' AND status = 'ACTIVE'"), 1);
  EXPECT_EQ(fx.count("SELECT COUNT(*) FROM snapshots"), GetParam().tracked_before ? 4 : 3);
  if (before) {
    EXPECT_EQ(fx.snapshots_of(before->id).size(), 1u);
  }
  EXPECT_EQ(staged_files(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Table, RenameOntoABatchedPath,
                         ::testing::Values(MovedOverCase{"new_file", false}, MovedOverCase{"tracked_file", true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kelvoran
