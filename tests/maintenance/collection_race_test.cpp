// Recording and archiving of the same contents while collections loop and releases come and
// go: whatever the interleaving, no holder is ever left without its bytes.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include "database/object_rows.hpp"
#include "database/record_access.hpp"
#include "database/record_id.hpp"
#include "custody_fixture.hpp"
#include "maintenance/garbage_collection.hpp"
#include "maintenance/holders.hpp"

namespace kelvoran {
namespace {

using testing::CustodyArchive;

TEST(CollectionRace, EveryHolderKeepsBytesThatHashToItsName) {
  CustodyArchive archive;
  constexpr int kContents = 6;
  std::vector<SourceFile> sources;
  std::vector<std::string> hashes;
  for (int i = 0; i < kContents; ++i) {
    const std::string bytes = "content number " + std::to_string(i) + std::string(4096 * (i + 1), 'x');
    sources.push_back(SourceFile{archive.archive().folder() + "/source-" + std::to_string(i), bytes.size()});
    testing::write_file(sources.back().path, bytes);
    hashes.push_back(sha256_hex(bytes));
  }
  const std::string file_id = archive.new_file("burst.png");
  std::atomic<bool> stop{false};
  std::atomic<int> failures{0};
  std::atomic<int> collections{0};
  std::atomic<int> holders_written{0};
  std::mutex first_failure_mutex;
  std::string first_failure;
  std::atomic<int> gave_up{0};
  auto note = [&](const EngineError& e) {
    // A writer whose bytes were collected on every try writes no holder and says so; under a
    // collection that never pauses that can happen, and it loses nothing already held.
    if (e.display().find("the object was removed each time it was stored") != std::string::npos) {
      gave_up++;
      return;
    }
    failures++;
    std::lock_guard<std::mutex> guard(first_failure_mutex);
    if (first_failure.empty()) first_failure = e.display();
  };

  // Recording: a stored snapshot committed in the hold that confirmed the bytes.
  auto record = [&](int i) {
    auto admitted = store_or_confirm_under_lock(
        archive.db(), archive.store(), sources[i], hashes[i], [&](const DatabaseLock& lock, const ObjectAdmission& a) -> Status {
          KV_TRY(insert_snapshot(lock, NewSnapshot{.file_id = file_id, .content_hash = hashes[i],
                                                   .size = static_cast<int64_t>(a.size), .stored = true,
                                                   .captured_at = 1, .created_at = 1}));
          return {};
        });
    if (!admitted) note(admitted.error());
    else holders_written++;
  };
  // Archiving: an artifact in custody ARCHIVED and the content's objects row, in one hold.
  auto archive_content = [&](int i) {
    auto admitted = store_or_confirm_under_lock(
        archive.db(), archive.store(), sources[i], hashes[i], [&](const DatabaseLock& lock, const ObjectAdmission& a) -> Status {
          KV_TRY(upsert_object_row(lock, hashes[i], static_cast<int64_t>(a.size), true, 1));
          KV_ASSIGN(stmt, lock.prepare("INSERT INTO artifacts (id, content_hash, display_name, source_path, "
                                       "byte_size, custody, format, extension, width, height, discovered_at, "
                                       "analysed_at, analysis_version, fingerprint, container, snapshot_id) VALUES "
                                       "(?1, ?2, 'outside.png', NULL, 0, 'ARCHIVED', NULL, NULL, NULL, NULL, 1, 1, "
                                       "1, '', '{}', NULL)"));
          KV_TRY(stmt.bind_text(1, new_record_id("art")));
          KV_TRY(stmt.bind_text(2, hashes[i]));
          KV_TRY(stmt.execute());
          return {};
        });
    if (!admitted) note(admitted.error());
    else holders_written++;
  };

  std::vector<std::thread> threads;
  threads.emplace_back([&] {
    for (int n = 0; !stop; ++n) record(n % kContents);
  });
  threads.emplace_back([&] {
    for (int n = 0; !stop; ++n) archive_content((n * 5 + 1) % kContents);
  });
  // Releases: every holder let go again and again, so the collections have work.
  threads.emplace_back([&] {
    while (!stop) {
      archive.exec("UPDATE snapshots SET stored = 0");
      archive.exec("UPDATE artifacts SET custody = 'ANALYSED'");
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  });
  threads.emplace_back([&] {
    while (!stop) {
      auto collected = run_garbage_collection(archive.db(), archive.store(), false);
      if (!collected) note(collected.error());
      else if (!collected->failures.empty()) note(internal_error(collected->failures.front()));
      collections++;
    }
  });
  // The invariant itself, asked throughout: under the lock, every content a holder names has
  // its object file. A writer that commits a holder without confirming the bytes in its own hold
  // breaks this at once, long before the end of the run shows it.
  std::atomic<int> checks{0};
  std::atomic<int> held_without_bytes{0};
  std::string first_unbacked;
  threads.emplace_back([&] {
    const std::string held_sql = held_content_query({kHolderKinds.begin(), kHolderKinds.end()});
    while (!stop) {
      {
        const DatabaseLock lock = lock_database(archive.db());
        auto stmt = lock.prepare(held_sql);
        if (!stmt) {
          note(stmt.error());
          return;
        }
        for (auto row = stmt->step(); row && *row; row = stmt->step()) {
          const std::string hash = stmt->column_text(0);
          if (object_file_present(archive.store().root(), hash)) continue;
          if (held_without_bytes++ == 0) first_unbacked = hash;
        }
      }
      checks++;
      std::this_thread::yield();
    }
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  stop = true;
  for (std::thread& t : threads) t.join();

  // The releaser may have let go of every holder at the very end; one more write by each
  // writer, then one more collection, leaves holders whose bytes must have survived it.
  record(0);
  archive_content(1);
  ASSERT_TRUE(run_garbage_collection(archive.db(), archive.store(), false).has_value());

  EXPECT_EQ(failures.load(), 0) << first_failure;
  EXPECT_EQ(held_without_bytes.load(), 0) << "held while its object file was absent: " << first_unbacked;
  EXPECT_GT(checks.load(), 10);
  EXPECT_GT(collections.load(), 3);
  EXPECT_GT(holders_written.load(), 10);
  auto held = load_held_hashes(archive.db());
  ASSERT_TRUE(held.has_value());
  for (const std::string& hash : *held) {
    const std::string path = *object_path(archive.store().root(), hash);
    auto digest = hash_file(path);
    ASSERT_TRUE(digest.has_value()) << "a holder of " << hash << " has no bytes";
    EXPECT_EQ(digest->content_hash, hash);
  }
  // Those last holders are there, and none of them lost its bytes to a collection.
  EXPECT_FALSE(held->empty());
}

// A thread that asks for the database while a removal batch holds it is served before the next
// batch begins. Batches are counted, not timed: each batch's hold starts one waiter and lets
// go only once the lock counts it.
TEST(CollectionTurns, AThreadQueuedDuringABatchGetsTheLockBeforeTheNextBatch) {
  CustodyArchive archive;
  constexpr size_t kBatches = 4;
  constexpr size_t kBatchSize = 128;  // the collection's removals per hold
  for (size_t i = 0; i < kBatches * kBatchSize; ++i) archive.put_recorded("unheld content " + std::to_string(i));
  std::atomic<size_t> batches_begun{0};
  std::mutex served_mutex;
  std::vector<size_t> begun_when_served;
  std::vector<std::thread> waiters;
  CollectionHooks hooks;
  hooks.in_batch_hold = [&](size_t batch) {
    batches_begun = batch + 1;
    waiters.emplace_back([&] {
      const DatabaseLock lock = lock_database(archive.db());
      std::lock_guard guard(served_mutex);
      begun_when_served.push_back(batches_begun.load());
    });
    while (archive.db().lock_waiters() < 1) std::this_thread::yield();
  };
  auto collected = run_garbage_collection(archive.db(), archive.store(), false, hooks);
  for (std::thread& t : waiters) t.join();
  ASSERT_TRUE(collected.has_value()) << collected.error().display();
  EXPECT_EQ(collected->objects_deleted, static_cast<int64_t>(kBatches * kBatchSize));
  // At least as many batches as full ones fit (a batch on a slow disk ends early), and the
  // waiter queued during batch i got the lock while i + 1 batches had begun, no more.
  ASSERT_GE(batches_begun.load(), kBatches);
  std::vector<size_t> expected;
  for (size_t i = 0; i < batches_begun.load(); ++i) expected.push_back(i + 1);
  EXPECT_EQ(begun_when_served, expected);
}

}  // namespace
}  // namespace kelvoran
