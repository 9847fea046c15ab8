#pragma once
// What a diagnostic report tells of the logs folder: which daily files it holds, how many crash
// records panic.log has, and the recent lines of the daily files, redacted.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace kelvoran {

inline constexpr size_t kReportedLogLines = 400;

struct LogFileEntry {
  std::string name;
  uint64_t size = 0;
  bool operator==(const LogFileEntry&) const = default;
};

struct LogSummary {
  std::vector<LogFileEntry> files;  // by name bytewise, then by size: oldest day first
  uint64_t panic_records = 0;
  std::vector<std::string> lines;  // oldest first
};

// The daily log files of the folder, sorted; none when it cannot be listed.
std::vector<LogFileEntry> list_log_files(const std::string& logs_dir);

// How many records "panic.log" of the folder holds; 0 when it is missing, unreadable or not UTF-8.
uint64_t count_panic_records(const std::string& logs_dir);

// The last `capacity` lines of the files, in their order, that pass the redaction filter, each
// redacted. A file that cannot be read is passed over.
std::vector<std::string> recent_redacted_lines(const std::string& logs_dir, const std::vector<LogFileEntry>& files,
                                               size_t capacity = kReportedLogLines);

LogSummary summarize_logs(const std::string& logs_dir);

}  // namespace kelvoran
