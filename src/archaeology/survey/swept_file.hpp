#pragma once
// What a survey learns from one swept file it opens: the file is read once, its bytes hashed,
// and its fingerprint taken from the FINGERPRINT cache or measured (and cached); then the
// first pass against the subject. Pure of the survey's counters: the caller adds them up, in
// walk order, so that files examined on several threads count as one thread would count them.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "archaeology/fingerprint/fingerprint.hpp"
#include "core/byte_budget.hpp"
#include "core/cancel_watch.hpp"
#include "database/database.hpp"

namespace kelvoran {

// Larger files are not opened.
inline constexpr std::uint64_t kSweepFileSizeLimit = 536870912;
// Larger decoded images are not fingerprinted.
inline constexpr std::uint64_t kSweepPixelLimit = 80000000;

struct SweptFile {
  enum class Outcome {
    Unreadable,     // could not be opened, or read whole within the size limit
    Identical,      // its bytes are the subject's
    Undecodable,    // no pixels, or more than kSweepPixelLimit of them
    Fingerprinted,  // measured; `sentence` says whether it passed the first pass
    Cancelled,      // the cancel flag was seen before the file was examined to its end
  };
  Outcome outcome = Outcome::Unreadable;
  std::uint64_t bytes_hashed = 0;  // the size read and hashed; 0 when the read failed
  std::string content_hash;
  std::optional<Fingerprint> fingerprint;  // Fingerprinted only
  std::optional<std::string> sentence;     // the first-pass sentence; none: dropped
  double signal = 0.0;                     // the first-pass signal, for a sentence
};

struct SweepSubject {
  const Database& database;
  const Fingerprint& fingerprint;
  std::string_view content_hash;
  // Where each decode waits for room for its declared size (none: decoded at once).
  ByteBudget* decode_budget = nullptr;
  const CancelWatch& cancel;  // looked at between the read's pieces and before measuring
};

// `expected_size`: the size the walk saw, which sizes the one buffer; a file of another size by
// now is Unreadable. The file is opened without following a link and without blocking, and must
// still be a regular file.
SweptFile examine_swept_file(const SweepSubject& subject, const std::string& path, std::uint64_t expected_size);

// Under one lock hold: the FINGERPRINT row of the content (ARCHAEOLOGY_VERSION) with that payload.
Status cache_fingerprint(const Database& database, std::string_view key, std::string_view content_hash,
                         std::string_view payload);

}  // namespace kelvoran
