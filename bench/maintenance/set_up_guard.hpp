#pragma once
// A benchmark's set-up either works or ends the program with what went wrong: a figure measured
// on a half-made archive would be worse than none.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>

#include "core/engine_error.hpp"

namespace kelvoran::bench {

[[noreturn]] inline void give_up(const std::string& what) {
  std::fprintf(stderr, "benchmark set-up failed: %s\n", what.c_str());
  std::exit(1);
}

template <class T>
T need(Result<T> r) {
  if (!r) give_up(r.error().display());
  return std::move(*r);
}

inline void need(Status s) {
  if (!s) give_up(s.error().display());
}

}  // namespace kelvoran::bench
