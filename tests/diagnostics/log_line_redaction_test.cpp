// The filter every log line passes before it may enter a diagnostic report.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "diagnostics/log_line_redaction.hpp"

namespace kelvoran {
namespace {

// Feeds single log lines to redact_log_line and compares what comes back, where nullopt means that
// the line is dropped. A line must first have the frame of timestamp, level and target; then its
// message is kept or replaced whole, and its fields are judged one at a time. The first test is a
// table of cases for this grammar, the second goes through the field names that may show a number,
// and the third covers from and to, whose treatment depends on the target. The expected strings
// are exact, blanks included.
constexpr const char* kStamp = "2024-05-01T10:00:00.123456Z";

// Puts the valid timestamp and one blank in front, so a case spells out just the part it is about.
// Cases on the timestamp itself or on leading blanks write the whole line instead.
std::string line(const std::string& rest) { return std::string(kStamp) + " " + rest; }

// One row of the table: the input, the expected result, and a label that is printed when they
// differ.
struct RedactionCase {
  const char* what;
  std::string input;
  std::optional<std::string> expected;  // nullopt: left out of the report
};

// A broken frame drops the line, while a doubtful message is replaced and the line stays. A slash,
// backslash, quote or at sign anywhere in the message redacts all of it, but not the fields after
// it: "a/b n=1" becomes "<redacted> n=1". Extra blanks between timestamp, level and target shrink
// to one; those at the start of the message are kept and those at its end are cut.
TEST(LogLineRedaction, KeepsOnlyWhatCannotIdentifyAnyone) {
  // A field starts at a blank, a lower-case name and an equals sign, and its value runs to the
  // next such start. So cause="disk full count=7" splits in two: cause is redacted, and count
  // keeps 7 once the stray quote is removed. In path="/a/b=c" no blank stands before b, so it
  // remains one value. A body that is just count=3 has an empty message, which is why two blanks
  // precede the field in the result. Digits with dots pass as a number, as 1.5 and 0.2.0 show; -3,
  // 12abc and an empty value do not.
  const RedactionCase cases[] = {
      // The frame of a line: timestamp, level, target.
      {"a plain line", line("INFO kelvoran_lib::maintenance::gc: garbage collection complete"),
       line("INFO kelvoran_lib::maintenance::gc: garbage collection complete")},
      {"first token not ending in Z", "2024-05-01T10:00:00 INFO t: hello", std::nullopt},
      {"first token not starting with a digit", "T10:00Z INFO t: hello", std::nullopt},
      {"a line starting with a blank", " " + line("INFO t: hello"), std::nullopt},
      {"a continuation line", "    at /home/alice/photos", std::nullopt},
      {"an empty line", "", std::nullopt},
      {"only a timestamp", kStamp, std::nullopt},
      {"level in lower case", line("info t: hello"), std::nullopt},
      {"level that is no level", line("WARNING t: hello"), std::nullopt},
      {"every level", line("TRACE t: a"), line("TRACE t: a")},
      {"debug", line("DEBUG t: a"), line("DEBUG t: a")},
      {"warn", line("WARN t: a"), line("WARN t: a")},
      {"error", line("ERROR t: a"), line("ERROR t: a")},
      {"no colon and blank after the level", line("INFO target message"), std::nullopt},
      {"a colon without a blank", line("INFO target:message"), std::nullopt},
      {"target with a blank", line("INFO my target: hello"), std::nullopt},
      {"target with a hyphen", line("INFO my-target: hello"), std::nullopt},
      {"target with a slash", line("INFO /home/alice: hello"), std::nullopt},
      {"target with a dot", line("INFO a.b: hello"), std::nullopt},
      {"an empty target", line("INFO : hello"), line("INFO : hello")},
      {"several blanks between the parts", std::string(kStamp) + "   INFO   t: hello", line("INFO t: hello")},
      {"target of letters, digits, _ and :", line("INFO Kelvoran_lib2::x: ok"), line("INFO Kelvoran_lib2::x: ok")},
      // Messages.
      {"message with a slash", line("INFO t: opened /home/alice/cat.png"), line("INFO t: <redacted>")},
      {"message with a backslash", line("INFO t: opened C:\\Users\\bob"), line("INFO t: <redacted>")},
      {"message with a double quote", line("INFO t: said \"hi\""), line("INFO t: <redacted>")},
      {"message with a single quote", line("INFO t: alice's photos"), line("INFO t: <redacted>")},
      {"message with an at sign", line("INFO t: mail bob@example.com"), line("INFO t: <redacted>")},
      {"an empty message", line("INFO t: "), line("INFO t: ")},
      {"message trimmed at its end only", line("INFO t:   two  words   "), line("INFO t:   two  words")},
      {"the first ': ' ends the target", line("INFO t: cause: disk full"), line("INFO t: cause: disk full")},
      // Fields.
      {"a count", line("INFO t: stored count=12"), line("INFO t: stored count=12")},
      {"a decimal count", line("INFO t: stored count=1.5"), line("INFO t: stored count=1.5")},
      {"a negative count", line("INFO t: stored count=-3"), line("INFO t: stored count=<redacted>")},
      {"an empty count", line("INFO t: stored count="), line("INFO t: stored count=<redacted>")},
      {"a count ending in letters", line("INFO t: stored count=12abc"), line("INFO t: stored count=<redacted>")},
      {"a number under a name that may not show one", line("INFO t: stored path=12"),
       line("INFO t: stored path=<redacted>")},
      {"a quoted number", line("INFO t: stored bytes=\"2048\""), line("INFO t: stored bytes=2048")},
      {"a quoted text", line("INFO t: stored bytes=\"12 kB\""), line("INFO t: stored bytes=<redacted>")},
      {"a path value", line("INFO t: created project project=9f1c path=\"/home/alice/My Photos\" count=2"),
       line("INFO t: created project project=<redacted> path=<redacted> count=2")},
      {"an address value", line("WARN t: refused user=bob@example.com"), line("WARN t: refused user=<redacted>")},
      {"a blank and word= inside a value start a new field",
       line("ERROR t: failed cause=\"disk full count=7\" bytes=10"),
       line("ERROR t: failed cause=<redacted> count=7 bytes=10")},
      {"a field at the start of the body", line("INFO t: count=3"), line("INFO t:  count=3")},
      {"field names may hold digits, _ and .", line("INFO t: x a.b_2=5 _n=6"), line("INFO t: x a.b_2=<redacted> _n=<redacted>")},
      {"an upper-case name is no field", line("INFO t: x Count=5"), line("INFO t: x Count=5")},
      {"a name starting with a digit is no field", line("INFO t: x 2x=5"), line("INFO t: x 2x=5")},
      {"a name not after a blank is no field", line("INFO t: a,n=5"), line("INFO t: a,n=5")},
      {"a value reaches the next field", line("INFO t: m code=1   2 files=3"), line("INFO t: m code=<redacted> files=3")},
      {"a quoted path with = stays one value", line("INFO t: m path=\"/a/b=c\" n=4"),
       line("INFO t: m path=<redacted> n=4")},
      {"a message with a slash and kept fields", line("WARN t: a/b n=1"), line("WARN t: <redacted> n=1")},
      {"the summary of garbage collection",
       line("INFO kelvoran_lib::maintenance::gc: garbage collection complete objects=3 orphans=1 bytes=2048 "
            "repaired=0 failures=0"),
       line("INFO kelvoran_lib::maintenance::gc: garbage collection complete objects=3 orphans=<redacted> bytes=2048 "
            "repaired=<redacted> failures=<redacted>")},
      {"the engine's start banner", line("INFO kelvoran_lib::logging: KELVORAN engine starting version=0.2.0 "
                                          "dir=/home/alice/.local/share/com.kelvoran.desktop/logs"),
       line("INFO kelvoran_lib::logging: KELVORAN engine starting version=0.2.0 dir=<redacted>")},
  };
  // EXPECT lets the loop go on after a mismatch, so one run shows all the rows that a change to
  // the filter has broken.
  for (const auto& c : cases) EXPECT_EQ(redact_log_line(c.input), c.expected) << c.what << ": " << c.input;
}

// Tests the list of names from both sides: a listed name keeps 42, and a name outside the list
// loses the same 42.
TEST(LogLineRedaction, EachOfTheNumberFieldsKeepsAPlainNumberAndNoOtherNameDoes) {
  // The loop reads the filter's own list, so a name added there is tested without a change here.
  // It does not show whether the new name deserves to be listed.
  for (const auto name : kPlainNumberFields) {
    const std::string field = std::string(name) + "=42";
    // from and to are format versions only in the database's upgrade lines (below).
    const std::string target = name == "from" || name == "to" ? "kelvoran_lib::database::backup" : "t";
    EXPECT_EQ(redact_log_line(line("INFO " + target + ": m " + field)), line("INFO " + target + ": m " + field))
        << name;
  }
  // Several of these are near misses: byte, counts, n_, to. and fromx differ from a listed name by
  // one character, so a lookup by prefix or similarity would let their numbers through.
  for (const char* name : {"byte", "counts", "elapsed", "id", "hash", "orphans", "project", "snapshot", "cause", "error",
                           "n_", "to.", "fromx"}) {
    const std::string input = line("INFO t: m " + std::string(name) + "=42");
    EXPECT_EQ(redact_log_line(input), line("INFO t: m " + std::string(name) + "=<redacted>")) << name;
  }
}

// Renames log their two paths under from and to: a file named like a number is still a name.
TEST(LogLineRedaction, FromAndToKeepNumbersOnlyWhereTheyAreFormatVersions) {
  // 2024.05 consists of digits and a dot and would pass as a number. The target is what decides
  // here, since under ingest the value is the name of a file.
  EXPECT_EQ(redact_log_line(line("INFO kelvoran_lib::analysis::ingest: recorded a rename from=2024.05 to=2024.06")),
            line("INFO kelvoran_lib::analysis::ingest: recorded a rename from=<redacted> to=<redacted>"));
  // The exception covers from and to alone: backup, in the same line under the same target, is
  // still redacted.
  EXPECT_EQ(redact_log_line(line("INFO kelvoran_lib::database::backup: backed up the database before upgrading its "
                                 "format from=3 to=7 backup=/home/a/b")),
            line("INFO kelvoran_lib::database::backup: backed up the database before upgrading its format from=3 "
                 "to=7 backup=<redacted>"));
  // version needs no such exception. It keeps its number under this target as it does in the
  // engine's start banner.
  EXPECT_EQ(redact_log_line(line("INFO kelvoran_lib::database::migrations: applying schema migration version=4")),
            line("INFO kelvoran_lib::database::migrations: applying schema migration version=4"));
}

}  // namespace
}  // namespace kelvoran
