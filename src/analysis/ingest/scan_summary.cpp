/*
 * Turns the counters of one scan into a JSON object and into a single line of text, under the same
 * names in both.
 */
#include "analysis/ingest/scan_summary.hpp"

#include <fmt/format.h>

namespace kelvoran {

Json scan_summary_json(const ScanSummary& s) {
  Json out = Json::object();
  out["files_seen"] = s.files_seen;
  out["created"] = s.created;
  out["modified"] = s.modified;
  out["deleted"] = s.deleted;
  out["unchanged"] = s.unchanged;
  out["skipped"] = s.skipped;
  return out;
}

std::string scan_summary_text(const ScanSummary& s) {
  // Doubled braces are fmt's escape for literal ones.
  return fmt::format(
      "ScanSummary {{ files_seen: {}, created: {}, modified: {}, deleted: {}, unchanged: {}, skipped: {} }}",
      s.files_seen, s.created, s.modified, s.deleted, s.unchanged, s.skipped);
}

}  // namespace kelvoran
