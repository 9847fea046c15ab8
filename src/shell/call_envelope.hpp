#pragma once
// The page's half of a command call, as the page sends it: one JSON text
//   {"cmd": name, "args": "<the argument object as JSON text>"}   or   {"cmd": name, "bytes": true}
// The arguments stay text, exactly as the page wrote them, so the command reads them once, on
// its own thread (duplicate keys and all). A key of the envelope itself that the reader reads
// ("cmd", "bytes", and "args" unless the call carries bytes) is refused when given twice:
// "invalid command call: duplicate field `cmd`". Plain C++, so it is checked without a window.
#include <cstddef>
#include <expected>
#include <string>

#include "ipc/commands/dispatcher.hpp"

namespace kelvoran::shell {

// No call may be longer than this: it is refused before it is copied out of the page's engine
// or read, so a huge value can never hold up the window.
inline constexpr size_t kMaxEnvelopeBytes = size_t{64} << 20;

std::string envelope_too_large_text(size_t measured);

// The call without its reply sink, or the plain text that refuses it.
std::expected<CommandCall, std::string> read_call_envelope(const std::string& text);

}  // namespace kelvoran::shell
