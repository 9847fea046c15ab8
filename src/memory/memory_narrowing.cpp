#include "memory/memory_narrowing.hpp"

#include <algorithm>

#include "archaeology/fingerprint/fingerprint_json.hpp"
#include "core/processor_count.hpp"
#include "memory/first_pass.hpp"
#include "core/parallel_parts.hpp"

namespace kelvoran {
namespace {

bool closer_first(const ScalarSurvivor& a, const ScalarSurvivor& b) {
  if (a.distance != b.distance) return a.distance < b.distance;
  return a.content_hash < b.content_hash;
}

// The closest survivors in order, at most the limit; content hashes are unique, so the order is
// total and the chosen ones are those a sort of all of them would put first.
void keep_closest(std::vector<ScalarSurvivor>& survivors) {
  if (survivors.size() > kScalarSurvivorLimit) {
    std::nth_element(survivors.begin(), survivors.begin() + kScalarSurvivorLimit, survivors.end(), closer_first);
    survivors.resize(kScalarSurvivorLimit);
  }
  std::sort(survivors.begin(), survivors.end(), closer_first);
}

// nullopt: the candidate is dropped without being counted.
std::optional<SignalCandidate> signal_stage(const Fingerprint& subject, const std::string& subject_hash,
                                            const std::string& content_hash, const std::optional<std::string>& stored) {
  if (!stored) return std::nullopt;
  auto candidate = parse_fingerprint(*stored);
  if (!candidate) return std::nullopt;
  if (content_hash == subject_hash) return SignalCandidate{content_hash, kSameBytesReason, 1.0};
  auto reason = similarity_sentence(subject, *candidate);
  if (!reason) return std::nullopt;
  return SignalCandidate{content_hash, std::move(*reason), similarity_signal(subject, *candidate)};
}

// Candidates per thread of the signal stage, below which another thread costs more than it saves.
constexpr size_t kSignalCandidatesPerThread = 50;

struct SignalStageOutcome {
  std::vector<SignalCandidate> signals;  // in the order of the survivors
  bool cancelled = false;
};

// The signal stage over the survivors on a few threads. The cancel flag is read before each
// candidate is taken; candidates are taken in order, so what a cancel leaves is the signals of
// the candidates before the first one not examined, as one thread going in order would leave.
SignalStageOutcome signal_stage_at_once(const Fingerprint& subject, const std::string& subject_hash,
                                        const std::vector<ScalarSurvivor>& survivors,
                                        const std::vector<std::optional<std::string>>& stored,
                                        const std::atomic<bool>& cancel) {
  const size_t total = survivors.size();
  std::vector<std::optional<SignalCandidate>> results(total);
  std::vector<char> examined(total, 0);
  std::atomic<size_t> next{0};
  std::atomic<bool> stopped{false};
  const size_t threads =
      std::clamp<size_t>(std::min(usable_processor_count(), total / kSignalCandidatesPerThread), 1, kMaxScanReaders);
  run_parts_at_once(threads, [&](size_t) {
    for (;;) {
      if (cancel.load()) {
        stopped = true;
        return;
      }
      const size_t i = next.fetch_add(1);
      if (i >= total) return;
      results[i] = signal_stage(subject, subject_hash, survivors[i].content_hash, stored[i]);
      examined[i] = 1;
    }
  });
  SignalStageOutcome outcome;
  for (size_t i = 0; i < total; ++i) {
    if (!examined[i]) {
      outcome.cancelled = stopped.load();
      break;
    }
    if (results[i]) outcome.signals.push_back(std::move(*results[i]));
  }
  return outcome;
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
  KV_ASSIGN(scan, scan_index_scalar_stage(db, ScalarSubject(subject)));
  outcome.corpus_size = scan.rows;
  std::vector<ScalarSurvivor> survivors = std::move(scan.survivors);
  outcome.scalar_survivors = survivors.size();
  outcome.dropped_at_scalar = survivors.size() > kScalarSurvivorLimit ? survivors.size() - kScalarSurvivorLimit : 0;
  keep_closest(survivors);
  if (progress) progress("NARROWING", 0, survivors.size());
  if (!survivors.empty() && cancel.load()) {
    outcome.cancelled = true;  // as a cancel seen before the first candidate
    return outcome;
  }
  std::vector<std::string> hashes;
  hashes.reserve(survivors.size());
  for (const auto& survivor : survivors) hashes.push_back(survivor.content_hash);
  Result<std::vector<std::optional<std::string>>> stored;
  {
    auto lock = lock_database(db);
    stored = read_stored_fingerprints(lock, hashes);
  }
  // Fingerprints that cannot be read drop their candidates uncounted, as each one's would.
  if (!stored) stored = std::vector<std::optional<std::string>>(survivors.size());
  SignalStageOutcome signal = signal_stage_at_once(subject, subject_hash, survivors, *stored, cancel);
  outcome.cancelled = signal.cancelled;
  std::vector<SignalCandidate> signals = std::move(signal.signals);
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
