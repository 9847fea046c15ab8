#pragma once
// Broken invariants end the process: the fatal-error record is written to the logs folder,
// the standard report goes to standard error, and the process aborts. Nothing catches it.
#include <source_location>
#include <string>
#include <string_view>

namespace kelvoran {

// Installs the record writer for `logs_dir` (called once by start-up) and a terminate
// handler that routes uncaught exceptions through the same path.
void install_fatal_record(std::string logs_dir);

[[noreturn]] void fatal(std::string_view message,
                        std::source_location location = std::source_location::current());

// Writes one record to "panic.log" in logs_dir (rotating at 262,144 bytes). Exposed for tests.
void write_fatal_record(const std::string& logs_dir, int64_t at_ms, const std::string& thread,
                        const std::string& location, const std::string& message);

std::string fatal_record_text(int64_t at_ms, const std::string& thread, const std::string& location,
                              const std::string& message);

}  // namespace kelvoran

#define KV_ASSERT(cond)                                             \
  do {                                                              \
    if (!(cond)) ::kelvoran::fatal("assertion failed: " #cond);     \
  } while (0)
