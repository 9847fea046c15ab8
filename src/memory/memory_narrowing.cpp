#include "memory/memory_narrowing.hpp"

#include <algorithm>

#include "archaeology/fingerprint/fingerprint_json.hpp"
#include "memory/first_pass.hpp"

namespace kelvoran {
namespace {

struct ScalarCandidate {
  std::string content_hash;
  uint32_t distance = 0;
};

std::vector<ScalarCandidate> scalar_stage(const Fingerprint& subject, std::vector<IndexCandidate> rows) {
  std::vector<ScalarCandidate> survivors;
  const ScalarSubject parsed(subject);
  for (auto& row : rows) {
    const ScalarVerdict verdict = passes_scalar_stage(parsed, row);
    if (verdict.passes) survivors.push_back({std::move(row.content_hash), verdict.distance});
  }
  std::sort(survivors.begin(), survivors.end(), [](const ScalarCandidate& a, const ScalarCandidate& b) {
    if (a.distance != b.distance) return a.distance < b.distance;
    return a.content_hash < b.content_hash;
  });
  return survivors;
}

// nullopt: the candidate is dropped without being counted.
std::optional<SignalCandidate> signal_stage(const Database& db, const Fingerprint& subject,
                                            const std::string& subject_hash, const std::string& content_hash) {
  Result<std::optional<std::string>> stored;
  {
    auto lock = lock_database(db);
    stored = read_stored_fingerprint(lock, content_hash);
  }
  if (!stored || !*stored) return std::nullopt;
  auto candidate = parse_fingerprint(**stored);
  if (!candidate) return std::nullopt;
  if (content_hash == subject_hash) return SignalCandidate{content_hash, kSameBytesReason, 1.0};
  auto reason = similarity_sentence(subject, *candidate);
  if (!reason) return std::nullopt;
  return SignalCandidate{content_hash, std::move(*reason), similarity_signal(subject, *candidate)};
}

}  // namespace

void sort_by_signal_insert_tail(std::vector<SignalCandidate>& candidates) {
  // Each candidate walks back from the tail past those it belongs before; a signal that does not
  // compare belongs before nothing by signal, so the order stays a valid one whatever the values.
  for (size_t i = 1; i < candidates.size(); ++i) {
    SignalCandidate moving = std::move(candidates[i]);
    size_t j = i;
    while (j > 0 && signal_order_before(moving.signal, moving.content_hash, candidates[j - 1].signal,
                                        candidates[j - 1].content_hash)) {
      candidates[j] = std::move(candidates[j - 1]);
      --j;
    }
    candidates[j] = std::move(moving);
  }
}

Result<FirstPassOutcome> run_first_pass(const Database& db, const Fingerprint& subject,
                                        const std::string& subject_hash, const std::atomic<bool>& cancel,
                                        const NarrowingProgress& progress) {
  FirstPassOutcome outcome;
  if (progress) progress("READING THE INDEX", 0, 0);
  KV_ASSIGN(rows, read_index_candidates_apart(db));
  outcome.corpus_size = rows.size();
  std::vector<ScalarCandidate> survivors = scalar_stage(subject, std::move(rows));
  outcome.scalar_survivors = survivors.size();
  if (survivors.size() > kScalarSurvivorLimit) {
    outcome.dropped_at_scalar = survivors.size() - kScalarSurvivorLimit;
    survivors.resize(kScalarSurvivorLimit);
  }
  if (progress) progress("NARROWING", 0, survivors.size());
  std::vector<SignalCandidate> signals;
  for (const auto& survivor : survivors) {
    if (cancel.load()) {
      outcome.cancelled = true;
      break;
    }
    if (auto kept = signal_stage(db, subject, subject_hash, survivor.content_hash)) signals.push_back(std::move(*kept));
  }
  sort_by_signal_insert_tail(signals);
  outcome.signal_survivors = signals.size();
  if (signals.size() > kSignalSurvivorLimit) {
    outcome.dropped_at_signal = signals.size() - kSignalSurvivorLimit;
    signals.resize(kSignalSurvivorLimit);
  }
  outcome.kept = std::move(signals);
  return outcome;
}

}  // namespace kelvoran
