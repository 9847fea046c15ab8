#pragma once
// A project's figures counted ahead of the page's first request for them: start-up begins the
// count of the project the page shows first beside the load of its history mirror, which takes
// longer, so the page's first get_project_stats need not count while that load runs.
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "database/database.hpp"
#include "replay/history_cache.hpp"
#include "replay/project_stats.hpp"

namespace kelvoran {

class ProjectStatsAhead {
 public:
  ProjectStatsAhead(DatabaseHandle db, std::shared_ptr<HistoryCache> cache) : db_(std::move(db)), cache_(std::move(cache)) {}
  ~ProjectStatsAhead();
  ProjectStatsAhead(const ProjectStatsAhead&) = delete;
  ProjectStatsAhead& operator=(const ProjectStatsAhead&) = delete;

  // Counts the project's figures (project_stats_apart) on a thread of its own and returns at
  // once. Once only: a later call is ignored.
  void start(std::string project_id);

  // Whether a count of `project_id` was started and not yet handed out.
  bool holds(std::string_view project_id);
  // Whether that count is still running.
  bool counting();

  // The figures counted ahead for `project_id`, once: waits for the count if it still runs, then
  // hands it out if no row it counted can have changed since its moment (checked on a hold of
  // the lock); nullopt otherwise (another project, a failed count, a change since, or handed out
  // already), and the caller counts afresh. The caller must not hold the lock.
  std::optional<ProjectStats> take(std::string_view project_id);

 private:
  DatabaseHandle db_;
  std::shared_ptr<HistoryCache> cache_;
  std::mutex mutex_;
  std::condition_variable finished_;
  bool started_ = false;
  bool done_ = false;
  bool taken_ = false;
  std::string project_id_;
  std::optional<ProjectStats> stats_;
  uint64_t row_changes_at_ = 0;
  std::thread thread_;
};

}  // namespace kelvoran
