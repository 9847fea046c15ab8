#pragma once
// Reading a file into memory with a ceiling, so that a file larger than the caller will hold
// (or one that grew since its size was looked at) never costs more than the ceiling.
#include <cstdint>
#include <string>

#include "core/cancel_watch.hpp"
#include "core/engine_error.hpp"
#include "core/outside_file.hpp"

namespace kelvoran {

// At most `limit` bytes from the descriptor's current position, ending at the first read that
// fails; `path` only names it in errors (IoAt). The descriptor stays open. `expected_size`
// (the size a stat gave, 0 when unknown) sizes the buffer once, so a file read whole is never
// copied while it grows; the buffer never holds room for more than `limit` bytes. Read in 1 MiB
// pieces, the watch asked before each: a raised one ends the read with stopped_by_cancel().
Result<std::string> read_descriptor_up_to(int fd, const std::string& path, std::uint64_t limit,
                                          std::uint64_t expected_size = 0, const CancelWatch& cancel = no_cancel());

// The next size of a buffer that is full after holding `held` bytes of a file longer than it
// expected: twice as much (a pseudo-file reports a size of 0 whatever it yields, so growth must
// be geometric to stay linear), at least 1 MiB, never beyond `limit`, and the limit itself once
// less than 1 MiB would be left.
std::uint64_t grown_buffer_size(std::uint64_t held, std::uint64_t limit);

// At most `limit` bytes from the start of the outside file at `path` (open_outside_file).
Result<std::string> read_file_up_to(const std::string& path, std::uint64_t limit, std::uint64_t expected_size = 0,
                                    FinalLink link = FinalLink::Follow, const CancelWatch& cancel = no_cancel());

}  // namespace kelvoran
