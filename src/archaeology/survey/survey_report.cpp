/*
 * Turns a finished report and the running progress into JSON text. Each serializer fills one
 * writer from top to bottom and takes the text out at the end, so the order of calls is the order
 * of the fields. Nested parts are written into that same writer, and each begin needs its matching
 * end before the next key.
 */
#include "archaeology/survey/survey_report.hpp"

#include "core/json_writer.hpp"

namespace kelvoran {
namespace {

// Writes key and value together, so a counter can't be left with one but not the other.
void count(JsonWriter& w, const char* name, std::uint64_t value) {
  w.key(name);
  w.unsigned_integer(value);
}

void write_sweep_stats(JsonWriter& w, const SweepStats& s) {
  w.begin_object();
  w.key("roots");
  w.begin_array();
  // The roots keep their order and repeats; with none the array is empty.
  for (const std::string& root : s.roots) w.string(root);
  w.end_array();
  count(w, "files_seen", s.files_seen);
  count(w, "files_opened", s.files_opened);
  count(w, "files_fingerprinted", s.files_fingerprinted);
  count(w, "skipped_by_extension", s.skipped_by_extension);
  count(w, "skipped_too_large", s.skipped_too_large);
  count(w, "skipped_unreadable", s.skipped_unreadable);
  count(w, "skipped_undecodable", s.skipped_undecodable);
  count(w, "bytes_read", s.bytes_read);
  count(w, "passed_prefilter", s.passed_prefilter);
  w.key("truncated");
  w.boolean(s.truncated);
  w.key("truncation_reason");
  w.optional_string(s.truncation_reason);
  w.key("cancelled");
  w.boolean(s.cancelled);
  count(w, "elapsed_ms", s.elapsed_ms);
  w.end_object();
}

}  // namespace

std::string serialize_survey_report(const SurveyReport& report) {
  JsonWriter w;
  w.begin_object();
  w.key("subject");
  write_artifact_view(w, report.subject);
  // No key is written before this call, unlike the subject above and the sweep below.
  write_findings_entry(w, report.findings);
  w.key("sweep");
  write_sweep_stats(w, report.sweep);
  w.key("results_note");
  w.optional_string(report.results_note);
  count(w, "analysis_version", report.analysis_version);
  w.end_object();
  return w.take();
}

std::string serialize_survey_progress(const SurveyProgress& p) {
  JsonWriter w;
  w.begin_object();
  w.key("phase");
  w.string(p.phase);
  count(w, "files_seen", p.files_seen);
  count(w, "files_fingerprinted", p.files_fingerprinted);
  count(w, "candidates", p.candidates);
  count(w, "bytes_read", p.bytes_read);
  w.key("current");
  w.optional_string(p.current);
  w.end_object();
  return w.take();
}

}  // namespace kelvoran
