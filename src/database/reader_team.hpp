#pragma once
// A few read-only connections reading one moment of the archive side by side. Their snapshots
// are all taken on one hold of the database lock, so each sees exactly the state that hold
// guards, and a long read split over them (by ranges of rowids or of an indexed column) ends in
// a fraction of one connection's time, beside every writer once the lock is released.
#include <sqlite3.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "core/engine_error.hpp"
#include "database/apart_reader.hpp"
#include "database/database.hpp"

namespace kelvoran {

class ReaderTeam {
 public:
  // `size` readers (at least one) on the database's file.
  static Result<std::unique_ptr<ReaderTeam>> open(const Database& database, size_t size,
                                                  ApartReaderSettings settings = {});
  ReaderTeam(const ReaderTeam&) = delete;
  ReaderTeam& operator=(const ReaderTeam&) = delete;

  size_t size() const { return readers_.size(); }
  sqlite3* connection(size_t reader) const { return readers_[reader]->connection(); }

  // Takes every reader's snapshot on the caller's hold of the lock. The shared connection must
  // have no transaction of its own open: its uncommitted rows are not what the readers see
  // (Internal "the archive is inside a transaction; it cannot be read apart now").
  Status begin_snapshots(const DatabaseLock& lock);
  void end_snapshots();
  // Makes the statement each reader runs stop at its next step; callable from another thread.
  void interrupt() const;

  // Runs work(part, connection) for parts 0..parts-1, part i on reader i % size(), every reader
  // on a thread of its own (the first on the caller's thread; a thread that cannot be started
  // leaves its parts to the caller). The first failure in part order is the result.
  Status run(size_t parts, const std::function<Status(size_t part, sqlite3* connection)>& work);

 private:
  ReaderTeam() = default;
  std::vector<std::unique_ptr<ApartReader>> readers_;
};

// [low, high] cut into at most `parts` inclusive ranges [from, to] of about equal width, in
// order, that together cover it once; empty when high < low.
std::vector<std::pair<int64_t, int64_t>> split_range(int64_t low, int64_t high, size_t parts);

}  // namespace kelvoran
