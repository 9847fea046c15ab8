#pragma once
// Opening a file the program does not own (chosen in a dialog, an artifact's source, a swept,
// watched or repair file) for reading. Such a path can be made to name anything at any moment:
// a FIFO, whose open would wait for a writer for ever; a device such as /dev/zero, whose bytes
// never end; a file that keeps growing. So the open never waits, only a regular file (by fstat
// of what was opened, not by an earlier stat of the path) is accepted, and every reader bounds
// what it takes from the descriptor by the size it expects.
#include <cstdint>
#include <string>

#include "core/engine_error.hpp"
#include "core/unique_fd.hpp"

namespace kelvoran {

// Whether a link as the final component of the path is followed or refused (IoAt, ELOOP).
enum class FinalLink { Follow, Refuse };

// An outside file opened for blocking reads, with the size fstat gave when it was opened.
struct OutsideFile {
  UniqueFd fd;
  std::uint64_t size = 0;
};

// IoAt on the path when it cannot be opened or looked at; Invalid "{path} is not a file" for
// anything but a regular file.
Result<OutsideFile> open_outside_file(const std::string& path, FinalLink link);

// At most this many bytes are ever read from a file expected to hold `expected_size`: one more
// shows that it holds more, without reading what it grew by.
inline std::uint64_t read_limit_for(std::uint64_t expected_size) {
  return expected_size == UINT64_MAX ? expected_size : expected_size + 1;
}

}  // namespace kelvoran
