#pragma once
// The memory search: has KELVORAN recorded anything that resembles this image? The first pass
// narrows the whole index to 24 candidates; each is then examined where it was recorded (within
// the scope), by its bytes and, unless they are the subject's own, by the full comparison that
// the caller supplies; the matches are ordered, ranked and accounted for.
#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "archaeology/fingerprint/fingerprint.hpp"
#include "archaeology/transform/transform_report.hpp"
#include "core/engine_error.hpp"
#include "core/json.hpp"
#include "database/database.hpp"
#include "memory/index/index_upkeep.hpp"
#include "memory/memory_match.hpp"
#include "memory/memory_scope.hpp"
#include "memory/ranking/ranking.hpp"

namespace kelvoran {

inline constexpr uint32_t MEMORY_VERSION = 1;
inline constexpr size_t kMatchLimit = 20;

// The image searched for: an artifact's id, content hash and stored fingerprint.
struct MemorySubject {
  std::string artifact_id;
  std::string content_hash;
  Fingerprint fingerprint;
};

// Why a candidate's pixels could not be compared. One bad candidate never ends a search.
enum class UnverifiableCause {
  RELEASED,     // no stored copy of its bytes is left
  CORRUPT,      // the stored object does not hash to its name
  UNDECODABLE,  // the stored bytes could not be decoded
  UNREADABLE,   // the stored object could not be read
};

// What the full comparison of one candidate found: a report, or why there is none.
struct CandidateExamination {
  std::optional<TransformReport> report;
  UnverifiableCause cause = UnverifiableCause::RELEASED;  // when there is no report
};

// Compares the subject with the recorded content (through its artifact). An error ends the search.
using CandidateExaminer = std::function<Result<CandidateExamination>(const std::string& content_hash)>;

using MemoryProgressSender = std::function<void(const MemoryProgress& progress)>;

struct MemoryAccounting {
  uint64_t corpus_size = 0;
  uint64_t scalar_survivors = 0;
  uint64_t signal_survivors = 0;
  uint64_t cascade_comparisons = 0;
  uint64_t unverifiable = 0;
  uint64_t dropped_at_scalar = 0;
  uint64_t dropped_at_signal = 0;
  uint64_t dropped_at_results = 0;
  bool cancelled = false;
  uint64_t elapsed_ms = 0;
};

struct MemorySearchReport {
  std::string artifact_id;
  std::string scope_statement;
  std::vector<MemoryMatch> matches;
  std::vector<MemoryRankingEntry> ranking;
  MemoryAccounting accounting;
  std::optional<std::string> coverage_note;
  uint32_t memory_version = MEMORY_VERSION;
};

Json memory_accounting_json(const MemoryAccounting& accounting);
Json memory_search_report_json(const MemorySearchReport& report);

// The verdict of an examined candidate (the summary and "unavailable" texts by cause).
MatchVerdict unverifiable_verdict(UnverifiableCause cause);
MatchVerdict measured_verdict(const TransformReport& report);
MatchVerdict byte_identity_verdict();

// The cancel flag is read before each candidate of the signal stage and of the examination; the
// caller lowers it before the search starts.
Result<MemorySearchReport> run_memory_search(const Database& db, const MemorySubject& subject,
                                             const MemoryScope& scope, const std::atomic<bool>& cancel,
                                             const MemoryProgressSender& progress, const CandidateExaminer& examine);

}  // namespace kelvoran
