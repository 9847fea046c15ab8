#pragma once
// Exporting a diagnostic report: the user chooses where in a save dialog, then a fresh report
// is assembled and written there.
#include <cstdint>
#include <optional>
#include <string>

#include "core/archive_paths.hpp"
#include "core/engine_error.hpp"
#include "core/error_json.hpp"
#include "core/shell_port.hpp"
#include "database/database.hpp"
#include "diagnostics/diagnostic_report.hpp"
#include "restore/destination_locks.hpp"

namespace kelvoran {

// "kelvoran-diagnostics-{ms}.json", the name the save dialog offers.
std::string default_diagnostics_name(int64_t unix_ms);

// Asks for a destination with the save dialog "Save a diagnostic report" (JSON files), refuses
// it as exports are refused (`check_export_destination`: a relative name, a NUL, anywhere inside
// the archive folder) before reading anything, then assembles the report and writes it there.
// None when the user cancelled: nothing is read or written then.
Result<std::optional<ExportResult>> export_diagnostics(const Database& database, const ArchivePaths& paths,
                                                       const ReportEnvironment& environment, ShellPort& shell,
                                                       DestinationLocks& locks);

}  // namespace kelvoran
