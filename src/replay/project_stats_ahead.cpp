/*
 * Runs one project's count on a thread of its own and hands the figures out at most once. The
 * flags and the result under mutex_ carry them from that thread to take(), which waits on
 * finished_. The database lock is taken only after mutex_ is released. The cache's change counter
 * must then equal the one saved with the count, or the figures are dropped.
 */
#include "replay/project_stats_ahead.hpp"

#include <system_error>

#include "core/thread_name.hpp"

namespace kelvoran {

ProjectStatsAhead::~ProjectStatsAhead() {
  // The thread uses the members, so they must outlive it.
  if (thread_.joinable()) thread_.join();
}

void ProjectStatsAhead::start(std::string project_id) {
  std::lock_guard guard(mutex_);
  if (started_) return;
  started_ = true;
  project_id_ = std::move(project_id);
  try {
    // The thread reads project_id_ without mutex_: it is written once, before the thread exists.
    thread_ = std::thread([this] {
      set_current_thread_name("kelvoran-stats-ahead");
      uint64_t changes_at = 0;
      auto counted = project_stats_apart(*db_, *cache_, project_id_, {}, &changes_at);
      std::lock_guard done(mutex_);
      if (counted) stats_ = std::move(*counted);
      row_changes_at_ = changes_at;
      done_ = true;
      finished_.notify_all();
    });
  } catch (const std::system_error&) {
    done_ = true;  // no thread: the first request counts as usual
  }
}

bool ProjectStatsAhead::holds(std::string_view project_id) {
  std::lock_guard guard(mutex_);
  return started_ && !taken_ && project_id_ == project_id;
}

bool ProjectStatsAhead::counting() {
  std::lock_guard guard(mutex_);
  return started_ && !done_;
}

std::optional<ProjectStats> ProjectStatsAhead::take(std::string_view project_id) {
  std::optional<ProjectStats> stats;
  uint64_t changes_at = 0;
  {
    std::unique_lock guard(mutex_);
    if (!started_ || taken_ || project_id_ != project_id) return std::nullopt;
    finished_.wait(guard, [&] { return done_; });
    taken_ = true;
    stats = std::move(stats_);
    stats_.reset();
    changes_at = row_changes_at_;
  }
  if (!stats) return std::nullopt;
  auto lock = lock_database(*db_);
  if (cache_->row_changes() != changes_at) return std::nullopt;
  return stats;
}

}  // namespace kelvoran
