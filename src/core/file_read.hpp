#pragma once
// Reading a file into memory with a ceiling, so that a file larger than the caller will hold
// (or one that grew since its size was looked at) never costs more than the ceiling.
#include <cstdint>
#include <string>

#include "core/engine_error.hpp"

namespace kelvoran {

// At most `limit` bytes from the descriptor's current position; `path` only names it in
// errors (IoAt). The descriptor stays open. `expected_size` (the size a stat gave, 0 when
// unknown) sizes the buffer once, so a file read whole is never copied while it grows.
Result<std::string> read_descriptor_up_to(int fd, const std::string& path, std::uint64_t limit,
                                          std::uint64_t expected_size = 0);

// Whether a link as the final component of the path is followed or refused (IoAt, ELOOP).
enum class FinalLink { Follow, Refuse };

// At most `limit` bytes from the start of the file at `path`, which must be a regular file
// (Invalid "{path} is not a file" otherwise); opened without blocking, so a FIFO never holds it.
Result<std::string> read_file_up_to(const std::string& path, std::uint64_t limit, std::uint64_t expected_size = 0,
                                    FinalLink link = FinalLink::Follow);

}  // namespace kelvoran
