/*
 * Gives candidates their order of analysis, with the path as the last tie-break so that the result
 * doesn't hang on the order files were found in.
 */
#include "archaeology/survey/sweep_candidate.hpp"

#include <cmath>

namespace kelvoran {
namespace {

int sign(int v) { return v < 0 ? -1 : (v > 0 ? 1 : 0); }

// The next non-empty component at or after `at`, which moves past it; empty at the end.
std::string_view next_component(std::string_view path, std::size_t& at) {
  while (at < path.size() && path[at] == '/') ++at;
  const std::size_t start = at;
  while (at < path.size() && path[at] != '/') ++at;
  return path.substr(start, at - start);
}

// Higher first; a NaN after every number, NaNs tied.
int compare_signal_descending(double a, double b) {
  const bool a_nan = std::isnan(a);
  const bool b_nan = std::isnan(b);
  // With only `a` NaN the result is 1, placing it last; without this test both comparisons below
  // would be false and NaN would tie with every number.
  if (a_nan || b_nan) return a_nan == b_nan ? 0 : (a_nan ? 1 : -1);
  if (a > b) return -1;
  if (b > a) return 1;
  return 0;
}

}  // namespace

int compare_paths_by_component(std::string_view a, std::string_view b) {
  std::size_t at_a = 0;
  std::size_t at_b = 0;
  for (;;) {
    const std::string_view ca = next_component(a, at_a);
    const std::string_view cb = next_component(b, at_b);
    if (ca.empty() || cb.empty()) {
      if (!ca.empty()) return 1;
      if (!cb.empty()) return -1;
      // "a//b" and "a/b" have equal components, so the whole texts decide.
      return sign(a.compare(b));
    }
    // "a/b" sorts before "a-b" because "a" is a prefix of "a-b"; plain text order would reverse
    // them.
    if (const int c = ca.compare(cb); c != 0) return sign(c);
  }
}

int compare_sweep_candidates(const SweepCandidate& a, const SweepCandidate& b) {
  if (a.identical != b.identical) return a.identical ? -1 : 1;
  if (const int c = compare_signal_descending(a.signal, b.signal); c != 0) return c;
  return compare_paths_by_component(a.path, b.path);
}

}  // namespace kelvoran
