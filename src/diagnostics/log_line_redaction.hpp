#pragma once
// What of one log line may leave the machine in a diagnostic report. Only lines in the log
// writer's own form pass: "{timestamp} {LEVEL} {target}: {message} key=value ...". The
// timestamp, level, target and field names stay; a message stays only when it cannot hold a
// path, an address or a quotation, and a field value stays only when it is a plain number
// under one of a few field names known to carry counts, sizes and durations.
#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace kelvoran {

inline constexpr std::string_view kRedacted = "<redacted>";

// The field names whose values are kept when they are plain numbers.
inline constexpr std::array<std::string_view, 22> kPlainNumberFields = {
    "bytes", "count", "n", "version", "db_version", "supported", "removed", "objects", "elapsed_ms", "ms", "total",
    "done", "retained", "kept", "skipped", "files", "events", "snapshots", "attempt", "from", "to", "code"};

// The redacted line, or nothing when the line is not in the log writer's form (it is then left
// out of the report entirely). The line has no line feed.
std::optional<std::string> redact_log_line(std::string_view line);

}  // namespace kelvoran
