// The report's text: exactly the pretty-printed form and key order it promises.
#include <gtest/gtest.h>

#include "core/json.hpp"
#include "diagnostics/diagnostic_report.hpp"
#include "support/test_archive.hpp"

namespace kelvoran {
namespace {

// Compares the report's JSON text character by character with a written-out expectation, then
// assembles one report from a fresh archive. sample_report fills in fixed values, and the text
// tests change the logs and the portable flag on top of it. The expected text is joined from
// kHead, a logs block belonging to the test, and kTail, so a change to the format's keys, order or
// indentation has to be made in those pieces too.
DiagnosticReport sample_report() {
  DiagnosticReport report;
  report.generated_at_ms = 1714557600123;
  report.version = "0.2.0";
  report.portable = false;
  // The counts run from 1 to 11 in key order, so two swapped fields show up as two wrong numbers
  // in the text.
  report.archive = ArchiveCounts{.projects = 1,
                                 .files = 2,
                                 .snapshots = 3,
                                 .events = 4,
                                 .objects_recorded = 5,
                                 .objects_on_disk = 6,
                                 .object_bytes_on_disk = 7,
                                 .database_bytes = 8,
                                 .preservations = 9,
                                 .artifacts = 10,
                                 .migration_backups = 11};
  report.database_check = "ok";
  return report;
}

// sample_report does not set report_format, product, schema_version, os or arch, so they must come
// from the report type or its writer. The text ends in a line feed because the logs block follows
// directly.
constexpr const char* kHead = R"({
  "report_format": 1,
  "generated_at_ms": 1714557600123,
  "product": "KELVORAN",
  "version": "0.2.0",
  "schema_version": 7,
  "os": "linux",
  "arch": "x86_64",
  "portable": false,
  "archive": {
    "projects": 1,
    "files": 2,
    "snapshots": 3,
    "events": 4,
    "objects_recorded": 5,
    "objects_on_disk": 6,
    "object_bytes_on_disk": 7,
    "database_bytes": 8,
    "preservations": 9,
    "artifacts": 10,
    "migration_backups": 11
  },
  "database_check": "ok",
)";

constexpr const char* kTail = R"(  "never_included": [
    "file contents",
    "file names and paths",
    "project names and folder locations",
    "the archive location",
    "account or computer names",
    "log field values other than plain numbers"
  ]
})";

TEST(DiagnosticReportText, EmptyLogsWriteEmptyListsInline) {
  const std::string expected = std::string(kHead) + R"(  "logs": {
    "files": [],
    "panic_records": 0,
    "lines": []
  },
)" + kTail;
  EXPECT_EQ(diagnostic_report_text(sample_report()), expected);
}

TEST(DiagnosticReportText, LogFilesAreTwoElementListsEachEntryOnItsOwnLine) {
  DiagnosticReport report = sample_report();
  report.portable = true;
  // The second size is the largest 64-bit unsigned value. It has to appear digit for digit, which
  // a detour through a signed or floating-point number would spoil.
  report.logs.files = {{"kelvoran.log.2024-05-01", 120}, {"kelvoran.log.2024-05-02", 18446744073709551615u}};
  report.logs.panic_records = 2;
  // One line holds double quotes and the other a real tab, so both need escaping in the JSON text.
  report.logs.lines = {"2024-05-01T10:00:00.000001Z INFO t: say \"<redacted>\"", "tab\there"};
  std::string expected = std::string(kHead) + R"(  "logs": {
    "files": [
      [
        "kelvoran.log.2024-05-01",
        120
      ],
      [
        "kelvoran.log.2024-05-02",
        18446744073709551615
      ]
    ],
    "panic_records": 2,
    "lines": [
      "2024-05-01T10:00:00.000001Z INFO t: say \"<redacted>\"",
      "tab\there"
    ]
  },
)" + kTail;
  // kHead says false for both text tests, so the flag is changed here; 17 is the length of
  // "portable": false with its quotes.
  expected.replace(expected.find("\"portable\": false"), 17, "\"portable\": true");
  const std::string text = diagnostic_report_text(report);
  EXPECT_EQ(text, expected);
  EXPECT_NE(text.back(), '\n');
  // Reading the text back turns the escaped \t into the tab that went in.
  EXPECT_EQ(Json::parse(text)["logs"]["lines"][1], "tab\there");
}

TEST(DiagnosticReportAssembly, AFreshArchiveReportsZeroesAndAHealthyDatabase) {
  testing::TestArchive archive;
  auto report = assemble_diagnostic_report(archive.db(), archive.paths(), {.version = "0.2.0", .portable = true});
  ASSERT_TRUE(report) << report.error().display();
  EXPECT_EQ(report->database_check, "ok");
  EXPECT_EQ(report->archive.projects, 0);
  EXPECT_TRUE(report->portable);
  // The bound tells milliseconds from seconds: a present-day time in seconds is about a thousand
  // times smaller and would fail.
  EXPECT_GT(report->generated_at_ms, 1700000000000);
  EXPECT_TRUE(report->logs.lines.empty());
}

}  // namespace
}  // namespace kelvoran
