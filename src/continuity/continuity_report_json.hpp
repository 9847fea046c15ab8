#pragma once
// The JSON forms of the continuity trace: the report (every key always present, nothing as
// null, keys in declaration order), the progress payload and the fixed scale.
#include <string>
#include <vector>

#include "continuity/continuity_report.hpp"
#include "continuity/continuity_trace.hpp"
#include "core/json_writer.hpp"

namespace kelvoran {

std::string serialize_continuity_report(const ContinuityReport& report);
std::string serialize_continuity_progress(const ContinuityProgress& progress);
// {"max_depth":3,"max_investigations":48,"max_nodes":64,"max_paths_per_destination":3,
//  "max_results":24,"continuity_version":1}
std::string continuity_scale_json();

// Entry writers: the key and its value, into an object being written.
void write_report_entry(JsonWriter& writer, const TransformReport& report);             // "report"
void write_occurrences_entry(JsonWriter& writer, const std::vector<Occurrence>& list);  // "occurrences"

}  // namespace kelvoran
