#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "logging/logger.hpp"

namespace kelvoran {

inline constexpr std::string_view kDefaultLogFilter = "kelvoran_lib=info,warn";

// Comma-separated directives: "level", "target" or "target=level" (levels error, warn, info,
// debug, trace, off). The most specific matching target prefix decides.
class LogFilter {
 public:
  static std::optional<LogFilter> parse(std::string_view directives);
  // KELVORAN_LOG when it is set, valid UTF-8, parses and names at least one directive;
  // otherwise the default.
  static LogFilter from_environment();

  bool enabled(LogLevel level, std::string_view target) const;

 private:
  struct Directive {
    std::string target;  // empty: applies to every target
    int max_level;       // 0 = off
  };
  std::vector<Directive> directives_;
};

}  // namespace kelvoran
