/*
 * Turns a comma-separated directive text into an ordered list of target prefixes with a highest
 * level, and answers per event whether it may be logged. Parsing is all or nothing: one malformed
 * directive rejects the whole text, and the environment value then gives way to the default.
 */
#include "logging/log_filter.hpp"

#include <cstdlib>

#include "core/utf8.hpp"

namespace kelvoran {
namespace {

// ASCII letters are folded to lower case first, so "WARN" and "warn" are equal. The numbers match
// LogLevel, with 0 below them all so that "off" lets nothing through.
std::optional<int> parse_level(std::string_view text) {
  std::string lower;
  for (char c : text) lower += static_cast<char>((c >= 'A' && c <= 'Z') ? c + 32 : c);
  if (lower == "off") return 0;
  if (lower == "error") return 1;
  if (lower == "warn") return 2;
  if (lower == "info") return 3;
  if (lower == "debug") return 4;
  if (lower == "trace") return 5;
  return std::nullopt;
}

bool valid_target(std::string_view t) {
  if (t.empty()) return false;
  for (char c : t) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
                    c == ':' || c == '-' || c == '.';
    if (!ok) return false;
  }
  return true;
}

bool target_matches(std::string_view prefix, std::string_view target) {
  // A plain text prefix, not a module boundary: "kelvoran_lib" matches "kelvoran_lib::logging" and
  // also "kelvoran_library".
  return target.substr(0, prefix.size()) == prefix;
}

}  // namespace

std::optional<LogFilter> LogFilter::parse(std::string_view text) {
  LogFilter filter;
  size_t start = 0;
  // The bound includes the end of the text, so "info," runs once more with an empty part, which is
  // skipped, and then stops.
  while (start <= text.size()) {
    size_t comma = text.find(',', start);
    std::string_view part = text.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
    while (!part.empty() && part.front() == ' ') part.remove_prefix(1);
    while (!part.empty() && part.back() == ' ') part.remove_suffix(1);
    if (!part.empty()) {
      const size_t eq = part.find('=');
      if (eq == std::string_view::npos) {
        // The level reading is tried first, so a bare "debug" is a level for every target and
        // cannot name a target.
        if (auto level = parse_level(part)) {
          filter.directives_.push_back({"", *level});
        } else if (valid_target(part)) {
          filter.directives_.push_back({std::string(part), 5});
        } else {
          return std::nullopt;
        }
      } else {
        auto target = part.substr(0, eq);
        auto level = parse_level(part.substr(eq + 1));
        if (!level || !valid_target(target)) return std::nullopt;
        filter.directives_.push_back({std::string(target), *level});
      }
    }
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  return filter;
}

LogFilter LogFilter::from_environment() {
  if (const char* env = std::getenv("KELVORAN_LOG")) {
    std::string_view value(env);
    if (is_valid_utf8(value)) {
      // A variable set to nothing (or only commas) names no directive: treated as unset.
      if (auto parsed = parse(value); parsed && !parsed->directives_.empty()) return *parsed;
    }
  }
  return *parse(kDefaultLogFilter);
}

bool LogFilter::enabled(LogLevel level, std::string_view target) const {
  const Directive* best = nullptr;
  for (const auto& d : directives_) {
    if (d.target.empty()) {
      if (!best) best = &d;
      continue;
    }
    // A longer prefix beats a shorter one, and of two equally long ones the later wins. With the
    // default, "kelvoran_lib::logging" at Info passes (3 <= 3), while another target falls to the
    // bare "warn" and is refused (3 <= 2).
    if (target_matches(d.target, target) && (!best || best->target.size() <= d.target.size())) best = &d;
  }
  // With no directive for the target, events are off (an empty filter logs nothing).
  if (!best) return false;
  return static_cast<int>(level) <= best->max_level;
}

}  // namespace kelvoran
