/*
 * Reads the logs folder in three passes: it lists the daily files, counts the markers in
 * panic.log, and collects the last redacted lines. The sorted list from the first pass feeds the
 * third, which relies on its order because older lines are dropped from the front. A folder or
 * file that cannot be read yields an empty list, a zero or a gap, not an error.
 */
#include "diagnostics/log_summary.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <string_view>

#include "core/utf8.hpp"
#include "diagnostics/bounded_line_queue.hpp"
#include "diagnostics/log_line_redaction.hpp"
#include "logging/log_retention.hpp"

namespace kelvoran {
namespace {

constexpr std::string_view kPanicMarker = "=== KELVORAN panic";
constexpr size_t kReadChunk = 65536;

class OpenFile {
 public:
  // O_NOFOLLOW refuses a symbolic link as the last path component, so a link in the folder cannot
  // bring another file's text into the report. O_NONBLOCK keeps the open from hanging on a FIFO
  // that has no writer.
  explicit OpenFile(const std::string& path) : fd_(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC)) {}
  ~OpenFile() {
    if (fd_ >= 0) ::close(fd_);
  }
  OpenFile(const OpenFile&) = delete;
  OpenFile& operator=(const OpenFile&) = delete;
  bool is_open() const { return fd_ >= 0; }
  // Up to `size` bytes; 0 at the end; -1 on failure.
  ssize_t read(char* buffer, size_t size) const {
    for (;;) {
      const ssize_t n = ::read(fd_, buffer, size);
      // A signal that interrupts the read before any byte arrives is not a failure, so the read is
      // repeated.
      if (n >= 0 || errno != EINTR) return n;
    }
  }

 private:
  int fd_;
};

std::optional<std::string> read_whole(const std::string& path) {
  OpenFile file(path);
  if (!file.is_open()) return std::nullopt;
  std::string bytes;
  char buffer[kReadChunk];
  for (;;) {
    const ssize_t n = file.read(buffer, sizeof buffer);
    if (n < 0) return std::nullopt;
    if (n == 0) return bytes;
    bytes.append(buffer, static_cast<size_t>(n));
  }
}

void push_redacted(std::string_view raw_line, BoundedLineQueue& queue) {
  // Decoding comes first, so the filter works on valid UTF-8. A rejected line is never pushed and
  // takes no place in the queue.
  if (auto redacted = redact_log_line(utf8_lossy(raw_line))) queue.push(std::move(*redacted));
}

// The file's own last lines that pass the filter; nothing when it cannot be read to its end.
// Lines are split on the raw bytes: a line feed is never part of a longer UTF-8 sequence, so
// decoding each line alone gives the same text as decoding the whole file.
std::optional<BoundedLineQueue> read_redacted_lines(const std::string& path, size_t capacity) {
  OpenFile file(path);
  if (!file.is_open()) return std::nullopt;
  BoundedLineQueue lines(capacity);
  // Carries an unfinished line from one chunk to the next: the chunks "ab\ncd" and "ef\n" give the
  // lines "ab" and "cdef".
  std::string pending;
  char buffer[kReadChunk];
  for (;;) {
    const ssize_t n = file.read(buffer, sizeof buffer);
    if (n < 0) return std::nullopt;
    if (n == 0) break;
    std::string_view chunk(buffer, static_cast<size_t>(n));
    for (size_t feed = chunk.find('\n'); feed != std::string_view::npos; feed = chunk.find('\n')) {
      pending.append(chunk.substr(0, feed));
      // Tested on the joined line, as the carriage return may have ended the previous chunk.
      if (!pending.empty() && pending.back() == '\r') pending.pop_back();
      push_redacted(pending, lines);
      pending.clear();
      chunk.remove_prefix(feed + 1);
    }
    pending.append(chunk);
  }
  // The last line may lack a line feed; a file that ends in one leaves nothing here.
  if (!pending.empty()) push_redacted(pending, lines);
  return lines;
}

size_t count_occurrences(std::string_view text, std::string_view needle) {
  size_t count = 0;
  // Resuming after the match keeps matches from overlapping. The needle must not be empty, or the
  // search would never advance.
  for (size_t at = text.find(needle); at != std::string_view::npos; at = text.find(needle, at + needle.size())) ++count;
  return count;
}

}  // namespace

std::vector<LogFileEntry> list_log_files(const std::string& logs_dir) {
  std::vector<LogFileEntry> files;
  DIR* dir = ::opendir(logs_dir.c_str());
  if (!dir) return files;
  while (const dirent* entry = ::readdir(dir)) {
    if (auto file = log_file_from_entry(logs_dir, entry->d_name)) files.push_back({std::move(file->first), file->second});
  }
  ::closedir(dir);
  // readdir promises no order.
  std::sort(files.begin(), files.end(), [](const LogFileEntry& a, const LogFileEntry& b) {
    return a.name != b.name ? a.name < b.name : a.size < b.size;
  });
  return files;
}

uint64_t count_panic_records(const std::string& logs_dir) {
  const auto text = read_whole(logs_dir + "/panic.log");
  if (!text || !is_valid_utf8(*text)) return 0;
  return count_occurrences(*text, kPanicMarker);
}

std::vector<std::string> recent_redacted_lines(const std::string& logs_dir, const std::vector<LogFileEntry>& files,
                                               size_t capacity) {
  // Each file is read with the full capacity, since the newest alone may fill the queue. With a
  // capacity of 400 and two files of 300 and 250 passing lines, the last 150 of the first and all
  // 250 of the second remain.
  BoundedLineQueue recent(capacity);
  for (const auto& file : files) {
    if (auto lines = read_redacted_lines(logs_dir + "/" + file.name, capacity)) recent.append(std::move(*lines));
  }
  return std::move(recent).take_lines();
}

LogSummary summarize_logs(const std::string& logs_dir) {
  LogSummary summary;
  summary.files = list_log_files(logs_dir);
  summary.panic_records = count_panic_records(logs_dir);
  summary.lines = recent_redacted_lines(logs_dir, summary.files);
  return summary;
}

}  // namespace kelvoran
