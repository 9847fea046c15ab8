// The open's read-back of every page: done apart from the open only when the open itself writes
// nothing, and always before anything else may write.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "database/connection.hpp"
#include "older_format.hpp"
#include "support/temp_dir.hpp"

namespace kelvoran {
namespace {

namespace fs = std::filesystem;
using testing::build_database_in_format;
using testing::RawConnection;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

constexpr const char* kMalformed = "database disk image is malformed";

// An archive database in `format` and `journal` mode with a table large enough to damage pages
// well inside the file; returns its path.
std::string archive_database(TempDir& dir, int format, const std::string& journal) {
  fs::create_directories(dir.sub("archive"));
  const std::string path = dir.sub("archive/kelvoran.db");
  build_database_in_format(path, format);
  RawConnection db(path);
  db.exec("PRAGMA journal_mode = " + journal);
  db.exec("CREATE TABLE bulk (x); WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 2000)"
          " INSERT INTO bulk SELECT printf('%0200d', i) FROM n;");
  return path;
}

// Overwrites five pages in the middle of the file; returns the file's bytes after.
std::string damage_pages(const std::string& path) {
  std::string bytes = read_file(path);
  EXPECT_GT(bytes.size(), 40u * 4096);
  for (size_t i = 30 * 4096; i < 35 * 4096; ++i) bytes[i] = static_cast<char>(0xA5);
  write_file(path, bytes);
  return bytes;
}

bool has_backups(TempDir& dir) {
  return fs::exists(dir.sub("archive/backups")) && !fs::is_empty(dir.sub("archive/backups"));
}

TEST(PageCheck, DamageIsToldBeforeAnythingIsWrittenWhetherCheckedApartOrOnTheOpen) {
  struct Case {
    const char* name;
    int format;
    const char* journal;
    bool apart;  // the open returns and the check tells later
  };
  const Case cases[] = {
      {"current format in WAL: checked apart", 7, "WAL", true},
      {"current format with a rollback journal: the switch to WAL would write", 7, "DELETE", false},
      {"older format: the backup and the migration would write", 6, "WAL", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string path = archive_database(dir, c.format, c.journal);
    const std::string bytes = damage_pages(path);
    const ArchivePaths paths = ArchivePaths::under(dir.sub("archive"));
    {
      auto opened = open_database_checking_pages_apart(paths);
      if (c.apart) {
        ASSERT_TRUE(opened) << opened.error().display();
        const Status verdict = opened->pages.wait();
        ASSERT_FALSE(verdict);
        EXPECT_NE(verdict.error().display().find(kMalformed), std::string::npos) << verdict.error().display();
        const Status again = opened->pages.wait();
        ASSERT_FALSE(again);
        EXPECT_EQ(again.error().display(), verdict.error().display());
      } else {
        ASSERT_FALSE(opened);
        EXPECT_NE(opened.error().display().find(kMalformed), std::string::npos) << opened.error().display();
      }
    }
    // The waiting open refuses all three alike.
    auto waited = open_database(paths);
    ASSERT_FALSE(waited);
    EXPECT_NE(waited.error().display().find(kMalformed), std::string::npos) << waited.error().display();
    EXPECT_EQ(read_file(path), bytes);
    EXPECT_FALSE(has_backups(dir));
  }
}

TEST(PageCheck, ASoundDatabaseOpensAndItsCheckApartPasses) {
  for (const char* journal : {"WAL", "DELETE"}) {
    SCOPED_TRACE(journal);
    TempDir dir;
    archive_database(dir, 7, journal);
    auto opened = open_database_checking_pages_apart(ArchivePaths::under(dir.sub("archive")));
    ASSERT_TRUE(opened) << opened.error().display();
    EXPECT_TRUE(opened->pages.wait());
    auto lock = lock_database(*opened->db);
    EXPECT_EQ(*query_int(lock.connection(), "SELECT COUNT(*) FROM bulk"), 2000);
    EXPECT_EQ(*query_int(lock.connection(), "PRAGMA user_version"), 7);
  }
}

}  // namespace
}  // namespace kelvoran
