#pragma once
// The crash test's children report to the test one JSON object a line on their standard output,
// from any thread, each line written and flushed whole.
#include <cstdio>
#include <mutex>
#include <string>

#include "core/json.hpp"

namespace kelvoran::testing {

inline void print_line(const Json& line) {
  static std::mutex output_mutex;
  const std::string text = dump_json(line) + "\n";
  std::lock_guard guard(output_mutex);
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

}  // namespace kelvoran::testing
