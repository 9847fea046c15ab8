// The visual index rows and the recording hook: one row per content, re-measured rows of another
// version, the decode limit, contents that are not images, and the bounded indexing worker.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "archaeology/fingerprint/fingerprint_json.hpp"
#include "database/record_access.hpp"
#include "image_fixtures.hpp"
#include "logging/logger.hpp"
#include "media_archive.hpp"
#include "memory/index/indexing_worker.hpp"
#include "memory/index/visual_index.hpp"
#include "memory_fixture.hpp"
#include "support/temp_dir.hpp"

namespace kelvoran::testing {
namespace {

using namespace std::chrono_literals;

int64_t rows_for(const Database& db, const std::string& hash, int64_t version) {
  return count_rows(db, "SELECT COUNT(*) FROM visual_index WHERE content_hash = '" + hash +
                            "' AND index_version = " + std::to_string(version));
}

bool wait_for(const std::function<bool()>& done, std::chrono::milliseconds limit = 20s) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

TEST(VisualIndex, RecordingTheSameBytesInTwoProjectsLeavesOneRowMeasuredOnce) {
  StartedArchive archive;
  const std::string png = distinct_png(1);
  const std::string text = "notes\n";
  for (const std::string name : {"alpha", "beta"}) {
    const std::string folder = archive.make_folder(name);
    write_file(folder + "/picture.png", png);
    write_file(folder + "/notes.txt", text);
    archive.call_ok("create_project", {{"name", name}, {"rootPath", folder}});
  }
  const Database& db = *archive.state()->database;
  ASSERT_TRUE(wait_for([&] { return count_rows(db, "SELECT COUNT(*) FROM snapshots") == 4; }));
  // A version is offered to the index just after its row is committed: waiting for the index to
  // be idle as soon as the rows are there may come before the offer.
  ASSERT_TRUE(wait_for([&] { return count_rows(db, "SELECT COUNT(*) FROM visual_index") > 0; }));
  ASSERT_TRUE(archive.state()->memory_index->wait_until_indexing_idle(20s));
  const std::string hash = sha256_hex(png);
  EXPECT_EQ(count_rows(db, "SELECT COUNT(*) FROM visual_index"), 1);
  EXPECT_EQ(rows_for(db, hash, 1), 1);
  // The text version was offered as well; it is stored but never gets a row.
  EXPECT_EQ(rows_for(db, sha256_hex(text), 1), 0);
}

TEST(VisualIndex, TheHookMeasuresAgainARowOfAnotherVersionAndLeavesACurrentOneAlone) {
  MediaArchive media;
  const Database& db = *media.state()->database;
  const ObjectStore& store = *media.state()->store;
  const std::string hash = media.content_hash_of(media.add_version(distinct_png(2), "png"));
  ASSERT_EQ(outcome(index_content(db, store, hash)), "indexed");
  set_index_version(db, hash, 2);
  {
    auto lock = lock_database(db);
    ASSERT_TRUE(lock.execute("UPDATE visual_index SET indexed_at = 5, width = 0"));
  }
  index_recorded_content(db, store, hash);
  EXPECT_EQ(rows_for(db, hash, 1), 1);
  EXPECT_EQ(count_rows(db, "SELECT COUNT(*) FROM visual_index WHERE indexed_at > 5 AND width = 16"), 1);

  // A current row is not measured again.
  {
    auto lock = lock_database(db);
    ASSERT_TRUE(lock.execute("UPDATE visual_index SET indexed_at = 5"));
  }
  index_recorded_content(db, store, hash);
  EXPECT_EQ(count_rows(db, "SELECT COUNT(*) FROM visual_index WHERE indexed_at = 5"), 1);
}

TEST(VisualIndex, TheRowHoldsTheFingerprintScalarsAndItsJson) {
  MediaArchive media;
  const Database& db = *media.state()->database;
  const std::string png = distinct_png(3, 30, 20);
  const std::string hash = media.content_hash_of(media.add_version(png, "png"));
  ASSERT_EQ(outcome(index_content(db, *media.state()->store, hash)), "indexed");
  auto lock = lock_database(db);
  auto row = lock.prepare("SELECT width, height, aspect_ratio, ahash, dhash, phash, edge_density, chroma_spread, "
                          "mean_luminance, fingerprint FROM visual_index");
  ASSERT_TRUE(row && *row->step());
  auto fingerprint = parse_fingerprint(row->column_text(9));
  ASSERT_TRUE(fingerprint) << fingerprint.error().display();
  EXPECT_EQ(row->column_int(0), 30);
  EXPECT_EQ(row->column_int(1), 20);
  EXPECT_EQ(row->column_double(2), fingerprint->aspect_ratio);
  EXPECT_EQ(row->column_text(3), fingerprint->ahash);
  EXPECT_EQ(row->column_text(4), fingerprint->dhash);
  EXPECT_EQ(row->column_text(5), fingerprint->phash);
  EXPECT_EQ(row->column_double(6), fingerprint->edge_density);
  EXPECT_EQ(row->column_double(7), fingerprint->chroma_spread);
  EXPECT_EQ(row->column_double(8), fingerprint->mean_luminance);
}

// A grey PNG of that size, every row zero: cheap to write, a real decode of every pixel.
std::string blank_grey_png(uint32_t width, uint32_t height) {
  std::vector<uint8_t> rows(size_t{width} * height, 0);
  return png_file_raw(width, height, 0, 8, false, rows);
}

TEST(VisualIndex, TheDecodeLimitKeepsEightyMillionPixelsAndRefusesOneRowMore) {
  const char* saved = std::getenv("KELVORAN_LOG");
  const std::string saved_value = saved ? saved : "";
  ::setenv("KELVORAN_LOG", "kelvoran_lib=debug,warn", 1);
  MediaArchive media;
  if (saved) ::setenv("KELVORAN_LOG", saved_value.c_str(), 1);
  else ::unsetenv("KELVORAN_LOG");
  const Database& db = *media.state()->database;
  const ObjectStore& store = *media.state()->store;

  const std::string over = media.content_hash_of(media.add_version(blank_grey_png(8945, 8944), "png"));
  EXPECT_EQ(outcome(index_content(db, store, over)), "not indexed");  // 80,004,080 pixels
  EXPECT_EQ(rows_for(db, over, 1), 0);
  EXPECT_GE(media.wait_for_log("image is beyond the index decode limit; not indexed"), 1);
  EXPECT_GE(media.wait_for_log("not indexed hash=" + over.substr(0, 12) + "\n"), 1);

  const std::string exact = media.content_hash_of(media.add_version(blank_grey_png(10000, 8000), "png"));
  EXPECT_EQ(outcome(index_content(db, store, exact)), "indexed");  // exactly 80,000,000 pixels
  EXPECT_EQ(rows_for(db, exact, 1), 1);
}

TEST(VisualIndex, ContentThatCannotBeMeasuredGivesFalseAndNoRow) {
  MediaArchive media;
  const Database& db = *media.state()->database;
  const ObjectStore& store = *media.state()->store;
  const std::string text = media.content_hash_of(media.add_version("just some words\n", "txt"));
  const std::string gone = media.content_hash_of(media.add_version(distinct_png(4), "png"));
  ASSERT_EQ(::unlink((*object_path(store.root(), gone)).c_str()), 0);
  struct Case {
    const char* what;
    std::string hash;
  };
  for (const Case& c : {Case{"text", text}, Case{"missing object", gone}, Case{"not a hash", "zz"}}) {
    EXPECT_EQ(outcome(index_content(db, store, c.hash)), "not indexed") << c.what;
  }
  EXPECT_EQ(count_rows(db, "SELECT COUNT(*) FROM visual_index"), 0);
  index_recorded_content(db, store, text);
  log_info("kelvoran_lib::memory::index", "test marker after the hook");
  ASSERT_EQ(media.wait_for_log("test marker after the hook"), 1);
  EXPECT_EQ(media.wait_for_log("could not index a recorded snapshot", 0), 0);
}

// The hook holds to the rule the audit counts by: only a content with a raster-named stored
// version is measured, and other versions are never read.
TEST(VisualIndex, TheHookMeasuresOnlyContentsARasterNamedVersionHolds) {
  MediaArchive media;
  const Database& db = *media.state()->database;
  const ObjectStore& store = *media.state()->store;
  const std::string backup = media.content_hash_of(media.add_version(distinct_png(5), "bak"));
  index_recorded_content(db, store, backup);
  EXPECT_EQ(rows_for(db, backup, 1), 0) << "a PNG recorded as .bak is not indexable";

  const std::string picture = media.content_hash_of(media.add_version(distinct_png(6), "png"));
  index_recorded_content(db, store, picture);
  EXPECT_EQ(rows_for(db, picture, 1), 1);

  // The same bytes recorded again under a raster name make the content indexable.
  media.add_version(distinct_png(5), "png");
  index_recorded_content(db, store, backup);
  EXPECT_EQ(rows_for(db, backup, 1), 1);

  // The text version's object now holds an image: had the hook read it, a row would appear.
  const std::string text = media.content_hash_of(media.add_version("plain words\n", "txt"));
  write_file(*object_path(store.root(), text), distinct_png(7));
  index_recorded_content(db, store, text);
  EXPECT_EQ(rows_for(db, text, 1), 0);
}

TEST(VisualIndex, DeletingARowThatDoesNotExistSucceeds) {
  MediaArchive media;
  auto lock = lock_database(*media.state()->database);
  EXPECT_TRUE(delete_index_row(lock, std::string(64, 'a')));
}

// A job that holds the worker until the test lets it go, recording what it was given.
struct GatedJob {
  std::mutex mutex;
  std::condition_variable changed;
  bool open = false;
  std::vector<std::string> seen;
  void run(const std::string& hash) {
    std::unique_lock<std::mutex> lock(mutex);
    seen.push_back(hash);
    changed.notify_all();
    changed.wait(lock, [this] { return open; });
  }
  void release() {
    std::lock_guard<std::mutex> lock(mutex);
    open = true;
    changed.notify_all();
  }
  bool wait_seen(size_t n) {
    std::unique_lock<std::mutex> lock(mutex);
    return changed.wait_for(lock, 10s, [&] { return seen.size() >= n; });
  }
};

TEST(IndexingWorker, TakesHashesInOrderAndDropsThemWhenTheQueueIsFull) {
  GatedJob job;
  IndexingWorker worker([&](const std::string& h) { job.run(h); }, 2);
  ASSERT_TRUE(worker.offer("a"));
  ASSERT_TRUE(job.wait_seen(1));  // "a" is in hand; the queue is empty again
  EXPECT_TRUE(worker.offer("b"));
  EXPECT_TRUE(worker.offer("c"));
  EXPECT_FALSE(worker.offer("d"));  // full: dropped, catch-up will index it
  EXPECT_FALSE(worker.wait_until_idle(20ms));
  job.release();
  ASSERT_TRUE(worker.wait_until_idle(10s));
  EXPECT_EQ(job.seen, (std::vector<std::string>{"a", "b", "c"}));
}

TEST(IndexingWorker, ShutdownDropsWhatIsQueuedAndFinishesTheContentInHand) {
  GatedJob job;
  std::thread releaser;
  {
    IndexingWorker worker([&](const std::string& h) { job.run(h); }, 100000);
    ASSERT_TRUE(worker.offer("a"));
    ASSERT_TRUE(job.wait_seen(1));
    ASSERT_TRUE(worker.offer("b"));
    // Once the worker refuses offers, shutdown has begun and the queue is cleared; only then is
    // the content in hand let go.
    releaser = std::thread([&] {
      while (worker.offer("late")) std::this_thread::sleep_for(1ms);
      job.release();
    });
  }
  releaser.join();
  EXPECT_EQ(job.seen, (std::vector<std::string>{"a"}));
}

}  // namespace
}  // namespace kelvoran::testing
