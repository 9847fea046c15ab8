#pragma once
// Archive databases in an older format, built from the migrations that shaped them, with a few
// rows in every table that format has.
#include <sqlite3.h>

#include <string>

namespace kelvoran::testing {

// Creates the database file at path in format n (1 to 7) and fills it. Throws on failure.
void build_database_in_format(const std::string& path, int format);

// Count of rows in a table, or -1 when the query fails.
long long count_rows(sqlite3* db, const std::string& table);

class RawConnection {
 public:
  explicit RawConnection(const std::string& path, int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
  ~RawConnection();
  RawConnection(const RawConnection&) = delete;
  RawConnection& operator=(const RawConnection&) = delete;
  sqlite3* get() const { return db_; }
  void exec(const std::string& sql) const;
  long long integer(const std::string& sql) const;
  std::string text(const std::string& sql) const;

 private:
  sqlite3* db_ = nullptr;
};

}  // namespace kelvoran::testing
