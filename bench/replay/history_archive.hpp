#pragma once
// Builds a large, realistic archive database for the history benchmarks: file identities that
// are created, modified, renamed, deleted, revived, restored in place and copied out, with
// contents repeated within a file and across files (a few contents, like an empty canvas, very
// often). Everything is deterministic for a given shape and seed.
#include <cstdint>
#include <string>

#include "core/engine_error.hpp"

namespace kelvoran::bench {

struct HistoryArchiveShape {
  int64_t files = 100'000;
  int64_t snapshots = 300'000;
  int64_t events = 1'000'000;
  // Share of the actions that go to a second, small project (so every query has to scope).
  double other_project_share = 0.02;
  uint64_t seed = 20220101;
};

struct HistoryArchiveCounts {
  int64_t files = 0;
  int64_t snapshots = 0;
  int64_t events = 0;
};

// Writes the archive's kelvoran.db under `data_dir` (which must not hold one yet) in one
// transaction with prepared statements. The main project is named "main", the other "other".
Result<HistoryArchiveCounts> build_history_archive(const std::string& data_dir, const HistoryArchiveShape& shape);

// The archive folder for `shape` under `cache_root`, built on first use and reused afterwards.
// A build is written to a side folder and renamed into place only once complete.
Result<std::string> cached_history_archive(const std::string& cache_root, const HistoryArchiveShape& shape);

}  // namespace kelvoran::bench
