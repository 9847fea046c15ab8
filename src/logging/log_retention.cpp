/*
 * Recognises the daily log files by name and deletes those beyond a count and a byte budget,
 * newest kept first. Start-up prunes once through prune_log_files, and a background loop repeats
 * it shortly after each UTC midnight. Dates are handled as fixed-width text throughout, so
 * comparing strings compares days.
 */
#include "logging/log_retention.hpp"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <thread>

#include <fmt/format.h>

#include "core/utf8.hpp"

namespace kelvoran {

namespace {
constexpr std::string_view kPrefix = "kelvoran.log.";
}

std::optional<std::string> log_file_date(std::string_view name) {
  // The exact length check comes first, so the loop below sees ten characters and a name with a
  // suffix, such as a compressed copy, is left alone.
  if (name.size() != kPrefix.size() + 10 || name.substr(0, kPrefix.size()) != kPrefix) return std::nullopt;
  std::string_view date = name.substr(kPrefix.size());
  for (size_t i = 0; i < date.size(); ++i) {
    if (i == 4 || i == 7) {
      if (date[i] != '-') return std::nullopt;
    } else if (date[i] < '0' || date[i] > '9') {
      return std::nullopt;
    }
  }
  return std::string(date);
}

std::optional<std::pair<std::string, uint64_t>> log_file_from_entry(const std::string& folder, const std::string& name) {
  if (!is_valid_utf8(name) || !log_file_date(name)) return std::nullopt;
  struct stat st {};
  if (::lstat((folder + "/" + name).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return std::make_pair(name, static_cast<uint64_t>(st.st_size));
}

std::string utc_date_text_at(int64_t unix_seconds) {
  std::time_t t = static_cast<std::time_t>(unix_seconds);
  std::tm tm {};
  gmtime_r(&t, &tm);
  return fmt::format("{:04}-{:02}-{:02}", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
}

std::string utc_date_text() {
  using namespace std::chrono;
  return utc_date_text_at(duration_cast<seconds>(system_clock::now().time_since_epoch()).count());
}

std::vector<std::string> prune_log_files(const std::string& logs_dir, const std::string& today) {
  std::vector<std::string> deleted;
  DIR* dir = ::opendir(logs_dir.c_str());
  if (!dir) return deleted;
  std::vector<std::pair<std::string, uint64_t>> files;
  while (dirent* entry = ::readdir(dir)) {
    if (auto file = log_file_from_entry(logs_dir, entry->d_name)) files.push_back(std::move(*file));
  }
  ::closedir(dir);
  // Newest first, so the budgets below are spent on recent days and the oldest files are the first
  // to go.
  std::sort(files.begin(), files.end(), [](const auto& a, const auto& b) { return a.first > b.first; });

  const std::string todays_name = std::string(kPrefix) + today;
  size_t kept = 0;
  uint64_t kept_bytes = 0;
  for (const auto& [name, size] : files) {
    // Today's file is neither deleted nor counted, so up to 13 other files can stay beside it.
    if (name == todays_name) continue;
    const std::string date = name.substr(kPrefix.size());
    const bool future = date > today;
    // Files dated after today stay whatever the budgets say, but they use them up. A file that
    // does not fit is deleted without ending the loop: with 60 MiB kept, a 10 MiB file goes, and
    // an older one of 3 MiB can still stay.
    if (future || (kept + 1 <= kKeptLogFiles && kept_bytes + size <= kKeptLogBytes)) {
      kept += 1;
      kept_bytes += size;
      continue;
    }
    if (::unlink((logs_dir + "/" + name).c_str()) == 0) deleted.push_back(name);
  }
  return deleted;
}

int64_t seconds_until_next_retention(int64_t unix_seconds) {
  if (unix_seconds < 0) return 86460;
  // 86460 is one day plus one minute. At 23:59:59 the remainder is 86399 and the sleep 61 seconds;
  // at 00:00:30 it is 86430, which skips today's 00:01.
  return 86460 - (unix_seconds % 86400);
}

void run_log_retention(std::string logs_dir) {
  using namespace std::chrono;
  for (;;) {
    const int64_t now = duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
    std::this_thread::sleep_for(seconds(seconds_until_next_retention(now)));
    prune_log_files(logs_dir, utc_date_text());
  }
}

}  // namespace kelvoran
