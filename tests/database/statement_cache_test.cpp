// Statements lent for one lock hold come back as fresh ones and are never lent twice at once.
#include "database/statement_cache.hpp"

#include <gtest/gtest.h>

#include "database/database.hpp"
#include "support/test_archive.hpp"

namespace kelvoran {
namespace {

using testing::TestArchive;

TEST(StatementCache, ALentStatementComesBackResetWithNothingBound) {
  TestArchive archive;
  DatabaseLock lock = lock_database(archive.db());
  StatementCache statements(lock.connection());
  lock.reuse_statements(statements);
  sqlite3_stmt* first = nullptr;
  {
    auto stmt = lock.prepare("SELECT ?1 UNION ALL SELECT 2");
    ASSERT_TRUE(stmt);
    ASSERT_TRUE(stmt->bind_int(1, 7));
    ASSERT_TRUE(*stmt->step());
    EXPECT_EQ(stmt->column_int(0), 7);
    first = stmt->raw();
  }  // dropped in the middle of its rows
  auto again = lock.prepare("SELECT ?1 UNION ALL SELECT 2");
  ASSERT_TRUE(again);
  EXPECT_EQ(again->raw(), first);  // parsed once
  ASSERT_TRUE(*again->step());
  EXPECT_TRUE(again->is_null(0));  // the 7 bound before is gone; the rows start over
  ASSERT_TRUE(*again->step());
  EXPECT_EQ(again->column_int(0), 2);
}

TEST(StatementCache, AStatementStillLentIsPreparedAfreshForANestedUse) {
  TestArchive archive;
  DatabaseLock lock = lock_database(archive.db());
  StatementCache statements(lock.connection());
  lock.reuse_statements(statements);
  auto outer = lock.prepare("SELECT ?1");
  auto inner = lock.prepare("SELECT ?1");
  ASSERT_TRUE(outer && inner);
  EXPECT_NE(outer->raw(), inner->raw());
  ASSERT_TRUE(outer->bind_int(1, 1));
  ASSERT_TRUE(inner->bind_int(1, 2));
  ASSERT_TRUE(*outer->step() && *inner->step());
  EXPECT_EQ(outer->column_int(0), 1);
  EXPECT_EQ(inner->column_int(0), 2);
  // A statement that does not parse is refused and the cache goes on lending.
  EXPECT_FALSE(lock.prepare("SELEC nothing"));
  EXPECT_TRUE(lock.prepare("SELECT 1"));
}

}  // namespace
}  // namespace kelvoran
