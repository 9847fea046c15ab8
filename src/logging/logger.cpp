/*
 * Formats log events on the calling thread and hands them through a bounded queue to one thread
 * that appends them to the file of their UTC day. Two locks are involved: the logger's mutex
 * covers the installed writer and the filter, the writer's own mutex covers the queue and its
 * flags. init_logging installs a writer and returns a guard that owns it; events logged before
 * that, or after the guard is destroyed, are discarded.
 */
#include "logging/logger.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <ctime>
#include <deque>
#include <mutex>
#include <thread>

#include <fmt/format.h>

#include "core/thread_name.hpp"
#include "core/utf8.hpp"
#include "logging/log_filter.hpp"
#include "logging/log_retention.hpp"

namespace kelvoran {
namespace {

constexpr size_t kQueueCapacity = 128000;

struct Line {
  int64_t unix_seconds;
  std::string text;
};

// One daily file writer behind a bounded queue, served by one thread.
class BackgroundWriter final : public LogWriterGuard {
 public:
  BackgroundWriter(std::string logs_dir, int first_fd, std::string first_date)
      : logs_dir_(std::move(logs_dir)), fd_(first_fd), date_(std::move(first_date)) {
    thread_ = std::thread([this] { run(); });
  }

  // The flag is set under the mutex so that the thread cannot miss it between testing its
  // condition and going to sleep. The thread leaves only once the queue is empty, so queued lines
  // are written before the join returns and the descriptor is closed.
  ~BackgroundWriter() override {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    wake_.notify_all();
    thread_.join();
    if (fd_ >= 0) ::close(fd_);
  }

  void flush() override {
    std::unique_lock lock(mutex_);
    // An empty queue is not enough: run() takes the whole queue before writing it, and writing_
    // covers that batch.
    drained_.wait(lock, [&] { return queue_.empty() && !writing_; });
  }

  void enqueue(Line line) {
    {
      std::lock_guard lock(mutex_);
      if (queue_.size() >= kQueueCapacity || stopping_) return;  // dropped: logging never blocks
      queue_.push_back(std::move(line));
    }
    wake_.notify_one();
  }

 private:
  void run() {
    set_current_thread_name("log-writer");
    std::unique_lock lock(mutex_);
    for (;;) {
      wake_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
      if (queue_.empty() && stopping_) break;
      std::deque<Line> batch;
      // Taking the whole batch at once lets the lock go during file writes, so callers of enqueue
      // do not wait for the disk, and the order of lines is kept.
      batch.swap(queue_);
      writing_ = true;
      lock.unlock();
      for (auto& line : batch) write_line(line);
      lock.lock();
      writing_ = false;
      drained_.notify_all();
    }
    drained_.notify_all();
  }

  void write_line(const Line& line) {
    std::string date = utc_date_text_at(line.unix_seconds);
    // The day comes from the line's own time stamp, so a line logged at 23:59:59 and written after
    // midnight still goes to the old day's file. When the new file cannot be opened, the old one
    // stays in use and date_ stays as it was, so the next line tries again.
    if (date != date_ || fd_ < 0) {
      int fd = ::open((logs_dir_ + "/kelvoran.log." + date).c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
      if (fd >= 0) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = fd;
        date_ = date;
      }
    }
    if (fd_ < 0) return;
    size_t done = 0;
    // A write may take only part of the text, so it goes on from the bytes already accepted.
    while (done < line.text.size()) {
      ssize_t n = ::write(fd_, line.text.data() + done, line.text.size() - done);
      if (n <= 0) break;
      done += static_cast<size_t>(n);
    }
  }

  std::string logs_dir_;
  int fd_;
  std::string date_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable drained_;
  std::deque<Line> queue_;
  bool stopping_ = false;
  bool writing_ = false;
  std::thread thread_;
};

// The process-wide logger: installed by init_logging, cleared when its guard goes.
struct Logger {
  std::mutex mutex;
  // Not owned. It is read and used only under the mutex, which lets the guard clear it before the
  // writer is destroyed.
  BackgroundWriter* writer = nullptr;
  LogFilter filter = *LogFilter::parse(kDefaultLogFilter);
};

Logger& logger() {
  static Logger* instance = new Logger();  // never destroyed: threads may log during exit
  return *instance;
}

class InstalledGuard final : public LogWriterGuard {
 public:
  explicit InstalledGuard(std::unique_ptr<BackgroundWriter> writer) : writer_(std::move(writer)) {}
  ~InstalledGuard() override {
    {
      std::lock_guard lock(logger().mutex);
      // Another init_logging may have installed a newer writer since, and that one must stay. Once
      // the lock is released no log_event can still hold this writer's pointer, so it can be
      // destroyed; that happens outside the lock because it waits for the queue to drain.
      if (logger().writer == writer_.get()) logger().writer = nullptr;
    }
    writer_.reset();
  }
  void flush() override { writer_->flush(); }

 private:
  std::unique_ptr<BackgroundWriter> writer_;
};

// Each text is five characters wide, so targets line up.
const char* level_text(LogLevel level) {
  switch (level) {
    case LogLevel::Error: return "ERROR";
    case LogLevel::Warn: return " WARN";
    case LogLevel::Info: return " INFO";
    case LogLevel::Debug: return "DEBUG";
    case LogLevel::Trace: return "TRACE";
  }
  return " INFO";
}

// Keeps a line splittable into name=value pairs. A value that is empty or holds a space, quote,
// equals sign, newline or tab is quoted: say "hi" becomes "say \"hi\"", and an empty one becomes
// "".
std::string field_value(const std::string& raw) {
  std::string value = utf8_lossy(raw);
  bool plain = !value.empty();
  for (char c : value) {
    if (c == ' ' || c == '"' || c == '=' || c == '\n' || c == '\t') plain = false;
  }
  if (plain) return value;
  std::string quoted = "\"";
  for (char c : value) {
    if (c == '"' || c == '\\') quoted += '\\';
    if (c == '\n') {
      quoted += "\\n";
      continue;
    }
    quoted += c;
  }
  return quoted + "\"";
}

}  // namespace

void log_event(LogLevel level, std::string_view target, LogMessage message,
               std::initializer_list<LogField> fields) {
  Logger& l = logger();
  // Held until the line is queued, which keeps the writer alive and puts lines in the queue in the
  // order of their clock readings. A refused event returns before any formatting.
  std::lock_guard lock(l.mutex);
  if (!l.writer || !l.filter.enabled(level, target)) return;
  using namespace std::chrono;
  const auto now = system_clock::now();
  const auto micros = duration_cast<microseconds>(now.time_since_epoch()).count();
  const int64_t secs = micros / 1000000;
  std::time_t t = static_cast<std::time_t>(secs);
  std::tm tm {};
  gmtime_r(&t, &tm);
  std::string text = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:06}Z {} {}: {}", tm.tm_year + 1900,
                                 tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, micros % 1000000,
                                 level_text(level), target, message.text());
  for (const auto& f : fields) {
    text += ' ';
    text += f.name;
    text += '=';
    text += field_value(f.value);
  }
  text += '\n';
  // The same clock reading gives the printed time and the choice of file, so the two agree on the
  // day.
  l.writer->enqueue({secs, std::move(text)});
}

Result<std::unique_ptr<LogWriterGuard>> init_logging(const std::string& logs_dir) {
  const std::string today = utc_date_text();
  prune_log_files(logs_dir, today);
  const std::string first = logs_dir + "/kelvoran.log." + today;
  int fd = ::open(first.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) return fail(io_error_at(first, errno));

  auto writer = std::make_unique<BackgroundWriter>(logs_dir, fd, today);
  {
    Logger& l = logger();
    std::lock_guard lock(l.mutex);
    // Filter and writer change under one lock, so no event meets the new writer with the old
    // filter.
    l.filter = LogFilter::from_environment();
    l.writer = writer.get();
  }
  auto guard = std::make_unique<InstalledGuard>(std::move(writer));
  log_info("kelvoran_lib::logging", "KELVORAN engine starting", {{"version", "0.2.0"}, {"dir", logs_dir}});
  try {
    // The thread never returns, so it is detached and owns a copy of the path; the reference would
    // not outlive the caller.
    std::thread([dir = logs_dir] {
      set_current_thread_name("log-retention");
      run_log_retention(dir);
    }).detach();
  } catch (const std::system_error&) {
    // Without the thread, old files are pruned only at start-up.
  }
  return guard;
}

}  // namespace kelvoran
