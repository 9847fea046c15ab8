#pragma once
// The six counters of a reconciliation scan.
#include <cstdint>
#include <string>

#include "core/json.hpp"

namespace kelvoran {

struct ScanSummary {
  uint64_t files_seen = 0;  // regular files with a key that are not ignored
  uint64_t created = 0;     // CREATE events among the recordings' events
  uint64_t modified = 0;    // MODIFY events among them
  uint64_t deleted = 0;     // tracked files the walk did not meet, queued as departures
  uint64_t unchanged = 0;   // recordings that returned no event
  uint64_t skipped = 0;     // unreadable entries, files whose name is not UTF-8, failed recordings
};

// {"files_seen", "created", "modified", "deleted", "unchanged", "skipped"}: the rescan reply.
Json scan_summary_json(const ScanSummary& summary);
// "ScanSummary { files_seen: 3, created: 1, ... }" for log fields.
std::string scan_summary_text(const ScanSummary& summary);

}  // namespace kelvoran
