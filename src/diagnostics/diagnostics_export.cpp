/*
 * Runs the export as a chain in which each step needs the one before: choose a path, check it,
 * assemble the report, write it.
 */
#include "diagnostics/diagnostics_export.hpp"

#include <fmt/format.h>

#include "core/clock.hpp"
#include "core/export_destination.hpp"
#include "core/utf8.hpp"
#include "diagnostics/report_file.hpp"

namespace kelvoran {

std::string default_diagnostics_name(int64_t unix_ms) { return fmt::format("kelvoran-diagnostics-{}.json", unix_ms); }

Result<std::optional<ExportResult>> export_diagnostics(const Database& database, const ArchivePaths& paths,
                                                       const ReportEnvironment& environment, ShellPort& shell,
                                                       DestinationLocks& locks) {
  // The offered name carries the time the dialog opens, which is earlier than the report's own
  // generated_at_ms.
  const auto chosen = shell.choose_save_path_of_type("Save a diagnostic report", default_diagnostics_name(unix_millis()),
                                                     FileTypeFilter{"JSON", "json"});
  // A cancelled dialog is a success without a value, distinct from an error.
  if (!chosen || chosen->empty()) return std::optional<ExportResult>();
  KV_TRY(check_export_destination(*chosen, paths.data_dir));
  KV_ASSIGN(report, assemble_diagnostic_report(database, paths, environment));
  KV_ASSIGN(bytes, write_report_file(locks, *chosen, diagnostic_report_text(report)));
  // Only the path shown in the result is decoded lossily; the writer got the chosen one unchanged.
  return std::optional<ExportResult>(ExportResult{utf8_lossy(*chosen), bytes});
}

}  // namespace kelvoran
