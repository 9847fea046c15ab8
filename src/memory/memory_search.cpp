/*
 * Runs a memory search for one image. The first pass narrows the whole index to a few candidates;
 * run_memory_search then looks up where each was recorded, gives those inside the scope a verdict
 * and a context, sorts the matches and cuts them to kMatchLimit. The verdict builders each cover
 * one kind of outcome, and the JSON functions write the finished report. A cancel is not an error:
 * the report is still built from the matches gathered so far, with the accounting marked as
 * cancelled.
 */
#include "memory/memory_search.hpp"

#include <algorithm>
#include <chrono>

#include "database/record_access.hpp"
#include "memory/memory_narrowing.hpp"
#include "memory/ranking/match_context.hpp"

namespace kelvoran {
namespace {

using SteadyClock = std::chrono::steady_clock;

constexpr const char* kReleasedSummary =
    "This historical occurrence is known, but its original bytes are no longer retained, so its pixels could not be "
    "compared against this image. What survives is a fingerprint KELVORAN measured before the content was released, "
    "enough to bring the occurrence to your attention, not enough to establish anything.";
constexpr const char* kReleasedUnavailable =
    "The recorded content was released by a retention policy. Pixel-level analysis is unavailable for it.";

// How the stored bytes failed, for the sentences of a candidate that is held but unusable.
const char* failure_phrase(UnverifiableCause cause) {
  // RELEASED leaves the switch for the fallback phrase; unverifiable_verdict answers that cause
  // with its own sentences before asking for a phrase.
  switch (cause) {
    case UnverifiableCause::CORRUPT: return "do not hash to the identity they are stored under";
    case UnverifiableCause::UNDECODABLE: return "could not be decoded as an image";
    case UnverifiableCause::UNREADABLE: return "could not be read";
    case UnverifiableCause::RELEASED: break;
  }
  return "are not retained";
}

// The lock is taken anew for each project, so other users of the database can get in between. A
// project that cannot be loaded is left out, and the names keep the order of the scope's list.
Result<std::vector<std::string>> scope_names(const Database& db, const MemoryScope& scope) {
  std::vector<std::string> names;
  if (scope.kind == MemoryScope::Kind::EVERYTHING) return names;
  for (const auto& id : scope.projects) {
    auto lock = lock_database(db);
    if (auto project = load_project(lock, id)) names.push_back(project->name);
  }
  return names;
}

}  // namespace

MatchVerdict byte_identity_verdict() {
  MatchVerdict v;
  v.grade = Grade::FACT;
  v.basis = MatchBasis::BYTE_IDENTITY;
  v.relation = Relation::DUPLICATE_OF;
  v.summary = "KELVORAN recorded this exact content. The bytes are the same bytes; this is not a resemblance.";
  return v;
}

MatchVerdict unverifiable_verdict(UnverifiableCause cause) {
  MatchVerdict v;
  v.grade = Grade::UNKNOWN;
  v.basis = MatchBasis::UNVERIFIABLE;
  // Released content gets fixed sentences because its bytes are gone by policy; the other causes
  // describe bytes that are held but unusable.
  if (cause == UnverifiableCause::RELEASED) {
    v.summary = kReleasedSummary;
    v.unavailable = kReleasedUnavailable;
    return v;
  }
  const std::string phrase = failure_phrase(cause);
  v.summary = "This historical occurrence is known, but its stored bytes " + phrase +
              ", so its pixels could not be compared against this image. What survives is a fingerprint KELVORAN "
              "measured when the content was recorded, enough to bring the occurrence to your attention, not enough "
              "to establish anything.";
  v.unavailable = "The recorded content's stored bytes " + phrase + ". Pixel-level analysis is unavailable for it.";
  return v;
}

// Copies the report whole, so after a FACT report the verdict says INFERRED while the report
// inside it still says FACT.
MatchVerdict measured_verdict(const TransformReport& report) {
  MatchVerdict v;
  // Only identical bytes are a fact about a recorded content; a measured likeness is at most inferred.
  v.grade = report.grade == Grade::FACT ? Grade::INFERRED : report.grade;
  v.basis = MatchBasis::MEASURED;
  v.relation = report.relation;
  v.summary = report.summary;
  v.report = report;
  return v;
}

Json memory_accounting_json(const MemoryAccounting& a) {
  Json j = Json::object();
  j["corpus_size"] = a.corpus_size;
  j["scalar_survivors"] = a.scalar_survivors;
  j["signal_survivors"] = a.signal_survivors;
  j["cascade_comparisons"] = a.cascade_comparisons;
  j["unverifiable"] = a.unverifiable;
  j["dropped_at_scalar"] = a.dropped_at_scalar;
  j["dropped_at_signal"] = a.dropped_at_signal;
  j["dropped_at_results"] = a.dropped_at_results;
  j["cancelled"] = a.cancelled;
  j["elapsed_ms"] = a.elapsed_ms;
  return j;
}

Json memory_search_report_json(const MemorySearchReport& r) {
  Json j = Json::object();
  j["artifact_id"] = r.artifact_id;
  j["scope_statement"] = r.scope_statement;
  Json matches = Json::array();
  for (const auto& m : r.matches) matches.push_back(memory_match_json(m));
  j["matches"] = std::move(matches);
  Json ranking = Json::array();
  for (const auto& e : r.ranking) ranking.push_back(ranking_entry_json(e));
  j["ranking"] = std::move(ranking);
  j["accounting"] = memory_accounting_json(r.accounting);
  j["coverage_note"] = r.coverage_note ? Json(*r.coverage_note) : Json(nullptr);
  j["memory_version"] = r.memory_version;
  return j;
}

Result<MemorySearchReport> run_memory_search(const Database& db, const MemorySubject& subject,
                                             const MemoryScope& scope, const std::atomic<bool>& cancel,
                                             const MemoryProgressSender& progress, const CandidateExaminer& examine) {
  // A steady clock keeps the elapsed time right when the system time is changed during a search.
  const auto start = SteadyClock::now();
  MemorySearchReport report;
  report.artifact_id = subject.artifact_id;
  MemoryAccounting& accounting = report.accounting;

  // The scope is not passed on, so the first-pass counts cover the index for all projects, even
  // when the search is limited to a few.
  KV_ASSIGN(first, run_first_pass(db, subject.fingerprint, subject.content_hash, cancel,
                                  [&](std::string_view phase, uint64_t done, uint64_t total) {
                                    if (progress) progress({std::string(phase), done, total, std::nullopt});
                                  }));
  accounting.corpus_size = first.corpus_size;
  accounting.scalar_survivors = first.scalar_survivors;
  accounting.dropped_at_scalar = first.dropped_at_scalar;
  accounting.signal_survivors = first.signal_survivors;
  accounting.dropped_at_signal = first.dropped_at_signal;
  accounting.cancelled = first.cancelled;

  // No filter means every project. PROJECTS with an empty list still sets a filter, an empty one,
  // which keeps "nothing selected" apart from "everything".
  std::optional<std::vector<std::string>> filter;
  if (scope.kind == MemoryScope::Kind::PROJECTS) filter = scope.projects;

  std::vector<MemoryMatch> matches;
  for (size_t i = 0; i < first.kept.size(); ++i) {
    // Read before each candidate; matches already gathered stay in the report.
    if (cancel.load()) {
      accounting.cancelled = true;
      break;
    }
    const SignalCandidate& candidate = first.kept[i];
    // The count is of candidates already passed, including those skipped as out of scope: with 24
    // kept, the first message says 0 of 24 and the last 23 of 24.
    if (progress) progress({"EXAMINING", i, first.kept.size(), candidate.content_hash.substr(0, 8)});
    OccurrenceList occurrences;
    {
      // The inner block ends the lock before the candidate is examined, so a long comparison does
      // not keep others from the database.
      auto lock = lock_database(db);
      KV_ASSIGN(listed, list_content_occurrences(lock, candidate.content_hash, filter));
      occurrences = std::move(listed);
    }
    // Such a candidate adds to no counter of its own; it shows only as a signal survivor without a
    // match.
    if (occurrences.occurrences.empty()) continue;  // recorded only outside the scope

    MemoryMatch match;
    match.content_hash = candidate.content_hash;
    // The anchor is copied out before the next line moves the list away; swapping the two would
    // read an emptied list.
    match.anchor = occurrences.occurrences.front();
    match.occurrences = std::move(occurrences.occurrences);
    match.occurrence_total = occurrences.total;
    // Equal hashes settle the verdict without calling examine, so this match raises neither
    // cascade_comparisons nor unverifiable.
    if (candidate.content_hash == subject.content_hash) {
      match.verdict = byte_identity_verdict();
    } else {
      Result<CandidateExamination> examination = examine(candidate.content_hash);
      // A comparison the cancel ended is discarded with the candidates after it.
      if (!examination && cancel.load()) {
        accounting.cancelled = true;
        break;
      }
      // An error without a cancel ends the whole search here. A content that merely could not be
      // compared must arrive as an examination without a report, which becomes an UNKNOWN verdict
      // below.
      KV_ASSIGN(examined, std::move(examination));
      if (examined.report) {
        ++accounting.cascade_comparisons;
        match.verdict = measured_verdict(*examined.report);
      } else {
        ++accounting.unverifiable;
        match.verdict = unverifiable_verdict(examined.cause);
      }
    }
    // Set after the branches because each of them assigns a whole new verdict, which would wipe
    // these two fields.
    match.verdict.reduction_reason = candidate.reason;
    match.verdict.reduction_strength = candidate.signal;
    KV_ASSIGN(context, build_match_context(db, match.anchor));
    match.context = std::move(context);
    matches.push_back(std::move(match));
  }

  // Sorting has to come before the cut, or the limit would keep the first examined matches instead
  // of the best ranked.
  std::sort(matches.begin(), matches.end(),
            [](const MemoryMatch& a, const MemoryMatch& b) { return compare_memory_matches(a, b) < 0; });
  if (matches.size() > kMatchLimit) {
    accounting.dropped_at_results = matches.size() - kMatchLimit;
    matches.resize(kMatchLimit);
  }
  accounting.elapsed_ms = static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(SteadyClock::now() - start).count());
  // The ranking is explained from the list after the cut and before it is moved into the report,
  // so its entries concern only matches the report holds.
  report.ranking = explain_ranking(matches);
  report.matches = std::move(matches);
  // Looked up after the elapsed time is taken, so these reads are not part of elapsed_ms. An error
  // here still fails the finished search.
  KV_ASSIGN(names, scope_names(db, scope));
  report.scope_statement = describe_search_scope(scope, names);
  // Gets the final counters, so it must stay after the cut that sets dropped_at_results.
  report.coverage_note = describe_coverage(accounting.cancelled, accounting.dropped_at_scalar,
                                           accounting.dropped_at_signal, accounting.dropped_at_results);
  return report;
}

}  // namespace kelvoran
