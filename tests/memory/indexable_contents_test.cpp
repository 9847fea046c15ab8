// The indexable contents kept in memory: the selections made through them give what reading
// every stored version under the lock gave, over generated mixed rows and after every kind of
// change to them, and they ask a few hundred contents to a lock hold, stopping at their limit.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <fmt/format.h>

#include <optional>
#include <random>
#include <string>
#include <vector>

#include "compare/analysis_cache.hpp"
#include "ipc/commands/project_deletion.hpp"
#include "media_archive.hpp"
#include "memory/index/index_upkeep.hpp"
#include "memory/index/visual_index.hpp"
#include "replay/media_kind.hpp"

namespace kelvoran::testing {
namespace {

// Every spelling a version's extension may have been recorded with: each raster name in several
// cases, names that only look like one, text and other kinds, none at all.
const std::vector<std::optional<std::string>> kExtensions = {
    "png",  "PNG",   "Png",  "jpg",   "JPG",      "jpeg",         "JPEG", "JpEg",  "webp",
    "WebP", "gif",   "GIF",  "bmp",   "BMP",      "svg",          "txt",  "TXT",   "md",
    "",     "png ",  " png", ".png",  "pngx",     "jpe",          "tif",  "tiff",  "PN\xC4\x9E",
    "\xEF\xBD\x90ng", std::string("png\0x", 5), std::nullopt};

// The missing list as it was first made: every stored version without a current row read in
// hash order in one hold, the raster rule applied to each row in turn; contents remembered as
// undecodable for the current version are left out (or, with `undecodable`, the only ones kept).
std::vector<std::string> unindexed_read_row_by_row(const Database& db, bool undecodable = false) {
  auto lock = lock_database(db);
  auto query = lock.prepare(fmt::format(
      "SELECT s.content_hash, s.extension FROM snapshots s WHERE s.stored = 1 AND NOT EXISTS "
      "(SELECT 1 FROM visual_index v WHERE v.content_hash = s.content_hash AND v.index_version = ?1) AND {} EXISTS "
      "(SELECT 1 FROM analysis_cache a WHERE a.family = 'UNDECODABLE' AND a.version = ?1 AND a.hash_a = s.content_hash) "
      "ORDER BY s.content_hash",
      undecodable ? "" : "NOT"));
  EXPECT_TRUE(query && query->bind_int(1, INDEX_VERSION));
  std::vector<std::string> hashes;
  while (*query->step()) {
    const std::string hash = query->column_text(0);
    if (media_kind_for_extension(query->column_optional_text(1)) != MediaKind::RASTER) continue;
    if (hashes.empty() || hashes.back() != hash) hashes.push_back(hash);
  }
  return hashes;
}

uint64_t indexable_read_row_by_row(const Database& db) {
  auto lock = lock_database(db);
  auto query = lock.prepare("SELECT content_hash, extension FROM snapshots WHERE stored = 1 ORDER BY content_hash");
  EXPECT_TRUE(query);
  uint64_t count = 0;
  std::string last;
  while (*query->step()) {
    const std::string hash = query->column_text(0);
    if (media_kind_for_extension(query->column_optional_text(1)) != MediaKind::RASTER || hash == last) continue;
    last = hash;
    ++count;
  }
  return count;
}

std::vector<std::string> prefix(const std::vector<std::string>& all, size_t count) {
  return {all.begin(), all.begin() + static_cast<std::ptrdiff_t>(std::min(count, all.size()))};
}

struct IndexableContentsTest : ::testing::Test {
  MediaArchive media;
  const Database& db = *media.state()->database;
  const MemoryIndex& index = *media.state()->memory_index;
  std::mt19937 random{20240601};
  std::vector<std::string> contents;
  std::vector<std::string> files;
  int versions = 0;

  void exec(const std::string& sql) {
    auto lock = lock_database(db);
    ASSERT_TRUE(lock.execute(sql)) << sql;
  }
  // Projects, files and `count` contents with their objects rows, written at once.
  void make_room(const std::string& project, int file_count, int content_count) {
    auto lock = lock_database(db);
    ASSERT_TRUE(lock.execute(fmt::format("INSERT INTO projects VALUES ('{0}', '{0}', '/nowhere/{0}', 1, 1, NULL)",
                                         project)));
    for (int i = 0; i < file_count; ++i) {
      files.push_back(fmt::format("fil_{}_{}", project, i));
      ASSERT_TRUE(lock.execute(fmt::format(
          "INSERT INTO files VALUES ('{}', '{}', 'f{}', 'f{}', NULL, 1, 1, 'ACTIVE')", files.back(), project, i, i)));
    }
    for (int i = 0; i < content_count; ++i) {
      contents.push_back(fmt::format("{:016x}{:048x}", random(), contents.size()));
      ASSERT_TRUE(lock.execute(fmt::format("INSERT INTO objects VALUES ('{}', 1, 0, 1, 1)", contents.back())));
    }
  }
  // `count` versions of random contents, extensions and files, four in five stored.
  void add_versions(int count, const std::string& file_prefix = "") {
    auto lock = lock_database(db);
    ASSERT_TRUE(lock.execute("BEGIN"));
    auto insert = lock.prepare(
        "INSERT INTO snapshots (id, file_id, content_hash, size, mime_type, extension, stored, captured_at, "
        "created_at) VALUES (?1, ?2, ?3, 1, NULL, ?4, ?5, 1, 1)");
    ASSERT_TRUE(insert);
    std::vector<std::string> eligible;
    for (const auto& f : files)
      if (f.starts_with(file_prefix)) eligible.push_back(f);
    for (int i = 0; i < count; ++i) {
      ASSERT_TRUE(insert->reset() && insert->bind_text(1, fmt::format("snp_{}", versions++)) &&
                  insert->bind_text(2, eligible[random() % eligible.size()]) &&
                  insert->bind_text(3, contents[random() % contents.size()]) &&
                  insert->bind_optional_text(4, kExtensions[random() % kExtensions.size()]) &&
                  insert->bind_int(5, random() % 5 != 0 ? 1 : 0) && insert->execute());
    }
    ASSERT_TRUE(lock.execute("COMMIT"));
  }
  // Index rows for some contents: most of the current version, some of another.
  void index_some(int one_in) {
    auto lock = lock_database(db);
    for (const std::string& hash : contents) {
      if (random() % one_in != 0) continue;
      ASSERT_TRUE(lock.execute(fmt::format(
          "INSERT OR REPLACE INTO visual_index VALUES ('{}', {}, 1, 8, 8, 1.0, '0', '0', '0', 0, 0, 0, '{{}}')", hash,
          random() % 4 == 0 ? INDEX_VERSION + 1 : INDEX_VERSION)));
    }
  }
  // Contents remembered as undecodable: most for the current version, some for another.
  void remember_some(int one_in) {
    auto lock = lock_database(db);
    for (const std::string& hash : contents) {
      if (random() % one_in != 0) continue;
      const int64_t version = random() % 4 == 0 ? INDEX_VERSION + 1 : INDEX_VERSION;
      ASSERT_TRUE(write_analysis_cache(
          lock, {undecodable_cache_key(hash, version), CacheFamily::UNDECODABLE, hash, hash, version, "{}", 1}));
    }
  }
  void expect_the_selections_of_reading_every_version() {
    const std::vector<std::string> expected = unindexed_read_row_by_row(db);
    auto all = find_unindexed_contents(index, std::nullopt);
    ASSERT_TRUE(all) << all.error().display();
    EXPECT_EQ(*all, expected);
    for (uint64_t limit : {0u, 1u, 64u, 401u}) {
      auto some = find_unindexed_contents(index, limit);
      ASSERT_TRUE(some) << some.error().display();
      EXPECT_EQ(*some, prefix(expected, limit)) << "limit " << limit;
    }
    auto count = count_indexable_contents(index);
    ASSERT_TRUE(count) << count.error().display();
    EXPECT_EQ(*count, indexable_read_row_by_row(db));
    auto audit = audit_index(index);
    ASSERT_TRUE(audit) << audit.error().display();
    EXPECT_EQ(audit->missing, expected.size());
    EXPECT_EQ(audit->undecodable, unindexed_read_row_by_row(db, true).size());
    EXPECT_EQ(audit->indexable_total, *count);
  }
};

TEST_F(IndexableContentsTest, SelectionsAreThoseOfReadingEveryVersionThroughEveryKindOfChange) {
  make_room("prj_big", 40, 1500);
  make_room("prj_small", 10, 0);
  add_versions(12000, "fil_prj_big");
  add_versions(800, "fil_prj_small");
  index_some(3);
  remember_some(7);
  exec("INSERT INTO visual_index VALUES ('" + std::string(64, 'f') +
       "', 1, 1, 8, 8, 1.0, '0', '0', '0', 0, 0, 0, '{}')");  // an orphan
  ASSERT_GT(unindexed_read_row_by_row(db).size(), 401u);
  ASSERT_GT(unindexed_read_row_by_row(db, true).size(), 10u);
  expect_the_selections_of_reading_every_version();
  EXPECT_EQ(index.indexable().loads(), 1u);

  // Followed in place: new versions, the stored flag going, deleted versions and files (the
  // versions go by the cascade), renamed extensions, a rolled-back transaction, the index written,
  // undecodable contents remembered again (rows replaced), forgotten and moved to another version.
  add_versions(600);
  exec("UPDATE snapshots SET stored = 0 WHERE rowid % 11 = 0");
  exec("DELETE FROM snapshots WHERE rowid % 13 = 0");
  exec("DELETE FROM files WHERE id IN ('fil_prj_big_3', 'fil_prj_small_1')");
  exec("UPDATE snapshots SET extension = 'PNG' WHERE rowid % 17 = 0");
  exec("UPDATE snapshots SET stored = 1 WHERE rowid % 19 = 0");
  exec("BEGIN; UPDATE snapshots SET stored = 0; DELETE FROM snapshots WHERE rowid % 2 = 0; ROLLBACK");
  index_some(4);
  remember_some(6);
  expect_the_selections_of_reading_every_version();
  exec("DELETE FROM visual_index WHERE rowid % 5 = 0");
  exec("DELETE FROM analysis_cache WHERE rowid % 5 = 0");
  exec("UPDATE analysis_cache SET version = 9 WHERE rowid % 7 = 0");
  exec("BEGIN; DELETE FROM analysis_cache WHERE rowid > 0; DELETE FROM visual_index WHERE rowid > 0; ROLLBACK");
  expect_the_selections_of_reading_every_version();
  EXPECT_EQ(index.indexable().loads(), 1u);

  // Rows written over rows the set holds (a replace reports only the new row) and deleted before
  // the set is read: which rows they replaced cannot be told, so the set is read again.
  index_some(3);
  remember_some(3);
  exec("DELETE FROM visual_index WHERE rowid % 3 = 0");
  exec("DELETE FROM analysis_cache WHERE rowid % 3 = 0");
  expect_the_selections_of_reading_every_version();
  EXPECT_EQ(index.indexable().loads(), 2u);

  // Deleting the big project empties and refills the versions table in one step each: the set is
  // read again.
  {
    auto lock = lock_database(db);
    auto deleted = delete_project_rows(lock, "prj_big");
    ASSERT_TRUE(deleted && *deleted) << (deleted ? "no such project" : deleted.error().display());
  }
  db.write_back_log();
  ASSERT_GT(unindexed_read_row_by_row(db).size(), 0u);
  expect_the_selections_of_reading_every_version();
  EXPECT_EQ(index.indexable().loads(), 3u);
}

// Rows another connection commits (a tool run against the archive while the program runs) are
// never told to the set row by row: the set sees that the archive was written elsewhere and is
// read again, so the audit and the catch-up count what the archive holds.
TEST_F(IndexableContentsTest, RowsWrittenByAnotherConnectionAreSeen) {
  make_room("prj_one", 4, 300);
  add_versions(900);
  index_some(1);
  exec("UPDATE visual_index SET index_version = " + std::to_string(INDEX_VERSION));
  expect_the_selections_of_reading_every_version();
  ASSERT_EQ(unindexed_read_row_by_row(db).size(), 0u);
  const uint64_t loads = index.indexable().loads();

  sqlite3* other = nullptr;
  ASSERT_EQ(sqlite3_open(db.path().c_str(), &other), SQLITE_OK);
  sqlite3_busy_timeout(other, 5000);
  ASSERT_EQ(sqlite3_exec(other, "DELETE FROM visual_index WHERE rowid % 2 = 0", nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(other);

  ASSERT_GT(unindexed_read_row_by_row(db).size(), 0u);
  expect_the_selections_of_reading_every_version();
  EXPECT_EQ(index.indexable().loads(), loads + 1);
  // The program's own writes still follow row by row.
  exec("DELETE FROM visual_index WHERE rowid % 3 = 0");
  expect_the_selections_of_reading_every_version();
  EXPECT_EQ(index.indexable().loads(), loads + 1);
}

TEST_F(IndexableContentsTest, TheMissingAreAskedForAFewHundredToALockHoldAndALimitStopsThere) {
  make_room("prj_one", 1, 1000);
  {
    auto lock = lock_database(db);
    ASSERT_TRUE(lock.execute("BEGIN"));
    for (size_t i = 0; i < contents.size(); ++i) {
      ASSERT_TRUE(lock.execute(fmt::format(
          "INSERT INTO snapshots VALUES ('snp_{0}', 'fil_prj_one_0', '{1}', 1, NULL, 'png', 1, 1, 1); "
          "INSERT INTO snapshots VALUES ('snp_text_{0}', 'fil_prj_one_0', '{1}', 1, NULL, 'txt', 1, 1, 1)",
          i, contents[i])));
    }
    ASSERT_TRUE(lock.execute("COMMIT"));
  }
  const auto holds = [&](std::optional<uint64_t> limit) {
    const uint64_t before = db.queries_performed();
    auto found = find_unindexed_contents(index, limit);
    EXPECT_TRUE(found) << found.error().display();
    return std::make_pair(found ? found->size() : 0, db.queries_performed() - before);
  };
  EXPECT_EQ(holds(std::nullopt), std::make_pair(size_t{1000}, uint64_t{3}));  // 400 + 400 + 200
  EXPECT_EQ(holds(kCatchUpLimit), std::make_pair(size_t{64}, uint64_t{1}));
  index_some(1);
  exec("UPDATE visual_index SET index_version = " + std::to_string(INDEX_VERSION));
  // Nothing missing: the covered contents are known in memory, so one short hold answers.
  EXPECT_EQ(holds(kCatchUpLimit), std::make_pair(size_t{0}, uint64_t{1}));
  EXPECT_EQ(holds(std::nullopt), std::make_pair(size_t{0}, uint64_t{1}));
  EXPECT_EQ(index.indexable().loads(), 1u);
}

}  // namespace
}  // namespace kelvoran::testing
