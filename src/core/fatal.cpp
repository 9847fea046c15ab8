/*
 * Ends the process on a broken invariant or an uncaught exception, leaving a record behind. Both
 * fatal() and the terminate handler write that record before aborting, since nothing runs
 * afterwards. install_fatal_record has to run first: until then the folder pointer is null, and
 * fatal() reports to standard error alone.
 */
#include "core/fatal.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <mutex>

#include <fmt/format.h>

#include "core/clock.hpp"
#include "core/thread_name.hpp"

namespace kelvoran {
namespace {

constexpr off_t kRotateAboveBytes = 262144;

// The record's folder is the one piece of process-wide state outside AppState: the fatal path
// must work from any thread, including before AppState exists. It is written once at start-up.
std::once_flag g_install_once;
std::string* g_logs_dir = nullptr;
std::terminate_handler g_previous_terminate = nullptr;
// Per thread, so a failure raised while this thread writes its record skips a second one, yet
// another thread can still write its own.
thread_local bool t_in_fatal = false;

void write_all(int fd, const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    // Gives up quietly: the process is already ending, and an error here has nowhere to go.
    if (n <= 0) return;
    done += static_cast<size_t>(n);
  }
}

[[noreturn]] void report_and_abort(const std::string& location, std::string_view message) {
  std::string thread = current_thread_name();
  std::string report = fmt::format("thread '{}' panicked at {}:\n{}\n", thread, location, message);
  ::write(STDERR_FILENO, report.data(), report.size());
  std::abort();
}


void write_record_once(const std::string& location, std::string_view message) {
  if (t_in_fatal) return;
  t_in_fatal = true;
  if (g_logs_dir) {
    write_fatal_record(*g_logs_dir, unix_millis(), current_thread_name(), location,
                       message.empty() ? std::string("(a panic without a message)") : std::string(message));
  }
  t_in_fatal = false;
}

// An uncaught exception: the record first, then the handler that was installed before ours
// (the runtime's own, which reports the exception and aborts).
void on_terminate() {
  std::string message = "(a panic without a message)";
  // Null when terminate was called with no exception in flight; the placeholder message then
  // stands, as it does for a thrown type not derived from std::exception.
  if (auto current = std::current_exception()) {
    try {
      std::rethrow_exception(current);
    } catch (const std::exception& e) {
      message = e.what();
    } catch (...) {
    }
  }
  write_record_once("unknown", message);
  if (g_previous_terminate) g_previous_terminate();
  // Reached only if there was no earlier handler or it returned, because a terminate handler must
  // not return.
  report_and_abort("unknown", message);
}

}  // namespace

std::string fatal_record_text(int64_t at_ms, const std::string& thread, const std::string& location,
                              const std::string& message) {
  return fmt::format("=== KELVORAN panic at {} ms since 1970 (UTC), version 0.2.0\nthread: {}\nlocation: {}\nmessage: {}\n\n",
                     at_ms, thread, location, message);
}

void write_fatal_record(const std::string& logs_dir, int64_t at_ms, const std::string& thread,
                        const std::string& location, const std::string& message) {
  std::error_code ec;
  std::filesystem::create_directories(logs_dir, ec);
  if (ec) return;
  const std::string path = logs_dir + "/panic.log";
  struct stat st {};
  // The size is checked before appending, so a file of exactly 262144 bytes still takes one more
  // record. The rename replaces an earlier panic.log.1, which keeps one old file at most.
  if (::stat(path.c_str(), &st) == 0 && st.st_size > kRotateAboveBytes) {
    ::rename(path.c_str(), (path + ".1").c_str());
  }
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
  if (fd < 0) return;
  write_all(fd, fatal_record_text(at_ms, thread, location, message));
  ::fsync(fd);
  ::close(fd);
}

void install_fatal_record(std::string logs_dir) {
  std::call_once(g_install_once, [&] {
    // Set before the handler is installed, so the handler finds the folder, and never freed, so it
    // stays valid during process exit.
    g_logs_dir = new std::string(std::move(logs_dir));
    g_previous_terminate = std::set_terminate(on_terminate);
  });
}

void fatal(std::string_view message, std::source_location location) {
  const std::string where = fmt::format("{}:{}:{}", location.file_name(), location.line(), location.column());
  write_record_once(where, message);
  report_and_abort(where, message);
}

}  // namespace kelvoran
