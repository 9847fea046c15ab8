#pragma once
// Daily log files "kelvoran.log.YYYY-MM-DD" and their retention.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kelvoran {

inline constexpr size_t kKeptLogFiles = 13;
inline constexpr uint64_t kKeptLogBytes = 67108864;

// The date part when `name` is "kelvoran.log." plus ten characters with hyphens at the 5th and
// 8th place and ASCII digits elsewhere (digits not range-checked).
std::optional<std::string> log_file_date(std::string_view name);

// (name, size) for a regular file (links not followed) whose name matches the pattern.
std::optional<std::pair<std::string, uint64_t>> log_file_from_entry(const std::string& folder, const std::string& name);

std::string utc_date_text();
std::string utc_date_text_at(int64_t unix_seconds);

// Applies the retention rule; returns the names deleted.
std::vector<std::string> prune_log_files(const std::string& logs_dir, const std::string& today);

// Seconds the retention thread sleeps from `unix_seconds` until 00:01:00 UTC of the next day.
int64_t seconds_until_next_retention(int64_t unix_seconds);

// Body of the "log-retention" thread: forever, sleep until 00:01 UTC and prune.
[[noreturn]] void run_log_retention(std::string logs_dir);

}  // namespace kelvoran
