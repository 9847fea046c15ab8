/*
 * Spreads a read over several connections that share one view of the database. A team is opened
 * once, takes its snapshots under the caller's lock, runs numbered parts on its readers and then
 * ends the snapshots. split_range supplies ranges that can serve as those parts.
 */
#include "database/reader_team.hpp"

#include <algorithm>
#include <system_error>
#include <thread>

namespace kelvoran {

Result<std::unique_ptr<ReaderTeam>> ReaderTeam::open(const Database& database, size_t size,
                                                     ApartReaderSettings settings) {
  auto team = std::unique_ptr<ReaderTeam>(new ReaderTeam());
  for (size_t i = 0; i < std::max<size_t>(size, 1); ++i) {
    KV_ASSIGN(reader, ApartReader::open(database, settings));
    team->readers_.push_back(std::move(reader));
  }
  return team;
}

Status ReaderTeam::begin_snapshots(const DatabaseLock& lock) {
  if (!sqlite3_get_autocommit(lock.connection())) {
    return fail(internal_error("the archive is inside a transaction; it cannot be read apart now"));
  }
  for (auto& reader : readers_) {
    if (auto begun = reader->begin_snapshot(lock); !begun) {
      // One failure ends the snapshots on every reader, so the team never stays half begun.
      end_snapshots();
      return begun;
    }
  }
  return {};
}

void ReaderTeam::end_snapshots() {
  for (auto& reader : readers_) reader->end_snapshot();
}

void ReaderTeam::interrupt() const {
  for (const auto& reader : readers_) reader->interrupt();
}

Status ReaderTeam::run(size_t parts, const std::function<Status(size_t, sqlite3*)>& work) {
  // One slot per part, sized before any thread starts, lets the threads write their results
  // without a lock.
  std::vector<Status> results(parts);
  auto run_reader = [&](size_t reader) {
    // With 3 readers and 8 parts, reader 1 takes parts 1, 4 and 7, so no connection is used by two
    // threads.
    for (size_t part = reader; part < parts; part += readers_.size())
      results[part] = work(part, readers_[reader]->connection());
  };
  std::vector<std::thread> threads;
  std::vector<size_t> left_to_caller;
  for (size_t reader = 1; reader < std::min(parts, readers_.size()); ++reader) {
    try {
      threads.emplace_back(run_reader, reader);
    } catch (const std::system_error&) {
      left_to_caller.push_back(reader);
    }
  }
  if (parts > 0) run_reader(0);
  for (size_t reader : left_to_caller) run_reader(reader);
  // The threads hold references to results and work, so they must finish before either is read or
  // goes away.
  for (auto& thread : threads) thread.join();
  for (auto& result : results)
    if (!result) return std::move(result);
  return {};
}

std::vector<std::pair<int64_t, int64_t>> split_range(int64_t low, int64_t high, size_t parts) {
  std::vector<std::pair<int64_t, int64_t>> ranges;
  if (high < low || parts == 0) return ranges;
  // Offsets from `low` in unsigned arithmetic: the whole int64 range's width fits no signed value.
  const uint64_t last_offset = static_cast<uint64_t>(high) - static_cast<uint64_t>(low);
  // For the full int64 range last_offset + 1 would wrap to 0, so that case takes parts directly.
  const uint64_t count = last_offset == UINT64_MAX ? parts : std::min<uint64_t>(parts, last_offset + 1);
  // For 0 to 9 in 4 parts the step is 3, giving 0-2, 3-5, 6-8 and 9-9. For 0 to 5 it is 2, giving
  // only three ranges.
  const uint64_t step = last_offset / count + 1;
  for (uint64_t from = 0;;) {
    // Comparing the distance left avoids overflow in from + step near the top.
    const uint64_t to = last_offset - from < step ? last_offset : from + step - 1;
    ranges.emplace_back(static_cast<int64_t>(static_cast<uint64_t>(low) + from),
                        static_cast<int64_t>(static_cast<uint64_t>(low) + to));
    if (to == last_offset) break;
    from = to + 1;
  }
  return ranges;
}

}  // namespace kelvoran
