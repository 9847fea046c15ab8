#pragma once
// The diagnostic report: what someone helping the user needs to know about the archive and its
// recent log, and nothing personal. It is assembled fresh on every export.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/archive_paths.hpp"
#include "core/engine_error.hpp"
#include "database/database.hpp"
#include "diagnostics/archive_counts.hpp"
#include "diagnostics/log_summary.hpp"

namespace kelvoran {

inline constexpr uint32_t kDiagnosticReportFormat = 1;

// What the report promises to leave out, in the words it uses.
inline constexpr std::array<std::string_view, 6> kNeverIncluded = {
    "file contents",
    "file names and paths",
    "project names and folder locations",
    "the archive location",
    "account or computer names",
    "log field values other than plain numbers"};

// Facts of the running program the report states.
struct ReportEnvironment {
  std::string version;
  bool portable = false;
};

struct DiagnosticReport {
  int64_t generated_at_ms = 0;
  std::string version;
  bool portable = false;
  ArchiveCounts archive;
  std::string database_check;
  LogSummary logs;
};

// Counts, disk measures, the database's health check and the logs, in that order. Fails only
// when the database cannot answer.
Result<DiagnosticReport> assemble_diagnostic_report(const Database& database, const ArchivePaths& paths,
                                                    const ReportEnvironment& environment);

// The report as pretty-printed JSON: two-space indentation, keys in their fixed order, no line
// break after the final brace.
std::string diagnostic_report_text(const DiagnosticReport& report);

}  // namespace kelvoran
