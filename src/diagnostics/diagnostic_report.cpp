/*
 * Builds the report in two stages: assemble_diagnostic_report fills a struct from the database,
 * the disk and the logs, then diagnostic_report_text turns that struct into JSON without reading
 * anything further. The database is asked first, and a failure there returns before the logs are
 * opened.
 */
#include "diagnostics/diagnostic_report.hpp"

#include "core/clock.hpp"
#include "core/json.hpp"

namespace kelvoran {
namespace {

Json archive_json(const ArchiveCounts& counts) {
  Json out = Json::object();
  out["projects"] = counts.projects;
  out["files"] = counts.files;
  out["snapshots"] = counts.snapshots;
  out["events"] = counts.events;
  out["objects_recorded"] = counts.objects_recorded;
  out["objects_on_disk"] = counts.objects_on_disk;
  out["object_bytes_on_disk"] = counts.object_bytes_on_disk;
  out["database_bytes"] = counts.database_bytes;
  out["preservations"] = counts.preservations;
  out["artifacts"] = counts.artifacts;
  out["migration_backups"] = counts.migration_backups;
  return out;
}

Json logs_json(const LogSummary& logs) {
  Json files = Json::array();
  // Each file becomes a two-element array, name then size in bytes, as in ["a.log", 2048].
  for (const auto& file : logs.files) files.push_back(Json::array({file.name, file.size}));
  Json out = Json::object();
  out["files"] = std::move(files);
  out["panic_records"] = logs.panic_records;
  out["lines"] = logs.lines;
  return out;
}

}  // namespace

Result<DiagnosticReport> assemble_diagnostic_report(const Database& database, const ArchivePaths& paths,
                                                    const ReportEnvironment& environment) {
  DiagnosticReport report;
  report.version = environment.version;
  report.portable = environment.portable;
  KV_ASSIGN(counts, count_archive(database, paths));
  report.archive = counts;
  // Damage found by the check is an answer, kept as text in the report; only a check that could
  // not be run ends the assembly.
  KV_ASSIGN(check, quick_check(database));
  report.database_check = std::move(check);
  // Taken once the counts and the check are done, so on a large archive it can be well after the
  // export began.
  report.generated_at_ms = unix_millis();
  report.logs = summarize_logs(paths.logs);
  return report;
}

std::string diagnostic_report_text(const DiagnosticReport& report) {
  Json out = Json::object();
  out["report_format"] = kDiagnosticReportFormat;
  out["generated_at_ms"] = report.generated_at_ms;
  out["product"] = "KELVORAN";
  out["version"] = report.version;
  out["schema_version"] = kSchemaVersion;
  out["os"] = "linux";
  out["arch"] = "x86_64";
  out["portable"] = report.portable;
  out["archive"] = archive_json(report.archive);
  out["database_check"] = report.database_check;
  out["logs"] = logs_json(report.logs);
  Json never = Json::array();
  for (const auto phrase : kNeverIncluded) never.push_back(std::string(phrase));
  out["never_included"] = std::move(never);
  // By default dump throws on a string that is not valid UTF-8. With `replace` such bytes become
  // U+FFFD, and one bad string cannot cost the whole report.
  return out.dump(2, ' ', false, Json::error_handler_t::replace);
}

}  // namespace kelvoran
