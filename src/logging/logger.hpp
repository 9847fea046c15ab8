#pragma once
// Structured logging: fixed messages with named fields, a target (module path) and a level.
// Calls only format and enqueue; one background thread writes the daily files.
#include <cstddef>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>

#include "core/engine_error.hpp"

namespace kelvoran {

enum class LogLevel { Error = 1, Warn = 2, Info = 3, Debug = 4, Trace = 5 };

struct LogField {
  std::string_view name;
  std::string value;
};

// A log message is a constant text: only a string literal (or a constant character array)
// converts to it, so a message that is built at run time does not compile. Names, paths and
// other values travel in named fields, which the diagnostic report redacts field by field.
class LogMessage {
 public:
  template <size_t N>
  consteval LogMessage(const char (&text)[N]) : text_(text, N - 1) {}  // NOLINT: implicit on purpose
  constexpr std::string_view text() const { return text_; }

 private:
  std::string_view text_;
};

void log_event(LogLevel level, std::string_view target, LogMessage message,
               std::initializer_list<LogField> fields = {});

inline void log_error(std::string_view target, LogMessage message, std::initializer_list<LogField> fields = {}) {
  log_event(LogLevel::Error, target, message, fields);
}
inline void log_warn(std::string_view target, LogMessage message, std::initializer_list<LogField> fields = {}) {
  log_event(LogLevel::Warn, target, message, fields);
}
inline void log_info(std::string_view target, LogMessage message, std::initializer_list<LogField> fields = {}) {
  log_event(LogLevel::Info, target, message, fields);
}

// While it lives, the background writer runs; destroying it flushes the queue and joins the writer.
class LogWriterGuard {
 public:
  virtual ~LogWriterGuard() = default;
  virtual void flush() = 0;
};

// Prunes old files, installs the logger, logs the start banner, starts the retention thread.
// Fails when the first log file cannot be created.
Result<std::unique_ptr<LogWriterGuard>> init_logging(const std::string& logs_dir);

}  // namespace kelvoran
