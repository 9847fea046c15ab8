#pragma once
// A helper program run under a wall-time limit. It is started with posix_spawn, never by a fork
// of this process (which may be the window's, with its GTK state and threads); it gets an open
// file as its standard input, its standard output is read into memory up to a bound, its
// standard error goes to /dev/null, and it holds none of this process's other descriptors.
#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

#include "core/engine_error.hpp"

namespace kelvoran {

struct ChildLimits {
  std::chrono::nanoseconds wall_time{};  // from the spawn; the child is killed when it passes
  std::size_t max_output = 0;            // more is not read: the child is killed
};

struct ChildRun {
  enum class End { exited, signalled, timed_out, output_overflow };
  End end = End::exited;
  int code = 0;  // the exit status, or the signal that ended it
  std::string output;
};

// program: an absolute path, run with arguments argv[1..] and this process's environment.
// IoAt on the program's path when it cannot be started; Io when the pipe cannot be made.
Result<ChildRun> run_bounded_child(const std::string& program, const std::vector<std::string>& arguments,
                                   int stdin_fd, const ChildLimits& limits);

}  // namespace kelvoran
