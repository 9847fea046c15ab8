#pragma once
// Small helpers every benchmark program shares.
#include <algorithm>
#include <vector>

namespace kelvoran::bench {

// The middle of the samples (the upper one of an even count); 0 with none.
inline double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace kelvoran::bench
