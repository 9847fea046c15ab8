#pragma once
// The first pass of a memory search over the whole index: the scalar stage over every current
// row, the cut to the 600 closest, the signal stage over their stored fingerprints and the cut
// to the 24 strongest. What each stage set aside is counted.
#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "archaeology/fingerprint/fingerprint.hpp"
#include "core/engine_error.hpp"
#include "database/database.hpp"

namespace kelvoran {

inline constexpr size_t kScalarSurvivorLimit = 600;
inline constexpr size_t kSignalSurvivorLimit = 24;

inline constexpr const char* kSameBytesReason = "The recorded content has the same SHA-256 as this image.";

struct SignalCandidate {
  std::string content_hash;
  std::string reason;
  double signal = 0.0;
};

struct FirstPassOutcome {
  uint64_t corpus_size = 0;
  uint64_t scalar_survivors = 0;
  uint64_t dropped_at_scalar = 0;
  uint64_t signal_survivors = 0;
  uint64_t dropped_at_signal = 0;
  bool cancelled = false;
  std::vector<SignalCandidate> kept;  // at most 24, strongest first
};

// The signal order shared by the memory search and the continuity trace: signal descending, then
// content hash ascending byte by byte; signals that are equal or do not compare tie. Stable.
void sort_by_signal_insert_tail(std::vector<SignalCandidate>& candidates);

// Receives phase, done, total: "READING THE INDEX" once, then "NARROWING" once.
using NarrowingProgress = std::function<void(std::string_view phase, uint64_t done, uint64_t total)>;

// The index is read and put through the scalar stage apart from the lock (held only while the
// readers take their snapshots); the stored fingerprints of the survivors are read in one lock
// hold, and compared on a few threads with no lock held. A candidate whose fingerprint cannot
// be read or parsed is dropped uncounted. The cancel flag is read before each candidate of the
// signal stage; the outcome is the one a single thread going through the candidates in order
// would give.
Result<FirstPassOutcome> run_first_pass(const Database& db, const Fingerprint& subject,
                                        const std::string& subject_hash, const std::atomic<bool>& cancel,
                                        const NarrowingProgress& progress);

}  // namespace kelvoran
