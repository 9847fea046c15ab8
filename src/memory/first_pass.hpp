#pragma once
// The two cheap passes a candidate image must survive before a full comparison is spent on it:
// the scalar stage over an index row's columns (no JSON parsed) and the signal stage over two
// whole fingerprints, which gives the reason sentence and the strength callers rank by.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "archaeology/fingerprint/fingerprint.hpp"
#include "archaeology/fingerprint/fingerprint_similarity.hpp"
#include "core/engine_error.hpp"
#include "database/database.hpp"

namespace kelvoran {

// One visual_index row as the scalar stage reads it.
struct IndexCandidate {
  std::string content_hash;
  uint32_t width = 0;
  uint32_t height = 0;
  double aspect_ratio = 0.0;
  std::string ahash;
  std::string dhash;
  std::string phash;
  double edge_density = 0.0;
  double chroma_spread = 0.0;
  double mean_luminance = 0.0;
};

inline constexpr uint32_t kScalarHashWindowBits = 23;  // a distance below this passes outright
inline constexpr double kAspectTolerance = 0.35;
inline constexpr double kLuminanceTolerance = 48;
inline constexpr double kChromaTolerance = 34;
inline constexpr double kEdgeDensityTolerance = 0.3;

// Every row of the current index version, in the order SQLite returns them. The caller holds
// the lock. Any failure, a value of the wrong type included, is a DATABASE error.
Result<std::vector<IndexCandidate>> read_index_candidates(const DatabaseLock& db);
// The same rows in the same order, read apart from the archive's connection: read-only
// connections of their own (one per core, at most kMaxScanReaders) each read a range of rowids
// at once, their snapshots taken together
// while the database lock is held (only that long), so they see one state of the index. Where
// the archive has no file or a reader cannot be opened, one read under the lock.
Result<std::vector<IndexCandidate>> read_index_candidates_apart(const Database& database);

// The scalar columns of one row as the scalar stage compares them, its hash texts parsed.
struct ScalarRow {
  double aspect_ratio = 0.0;
  std::optional<uint64_t> ahash;
  std::optional<uint64_t> dhash;
  std::optional<uint64_t> phash;
  double edge_density = 0.0;
  double chroma_spread = 0.0;
  double mean_luminance = 0.0;
};

// A current row that passed the scalar stage.
struct ScalarSurvivor {
  std::string content_hash;
  uint32_t distance = 64;
};

// The whole index through the scalar stage as it is read: how many current rows there are and
// the survivors in the order SQLite returns the rows. No row but a survivor is kept, so reading
// costs no allocation per row. Read apart like read_index_candidates_apart, with as many
// connections as the cores allow (at most kMaxScanReaders); a failure is that of the first
// failing row in SQLite's order, as one read would meet it.
struct ScalarScan {
  uint64_t rows = 0;
  std::vector<ScalarSurvivor> survivors;
};
struct ScalarSubject;
inline constexpr size_t kMaxScanReaders = 8;
Result<ScalarScan> scan_index_scalar_stage(const Database& database, const ScalarSubject& subject);

// The row's fingerprint JSON text, whatever its version; nullopt when there is no row.
Result<std::optional<std::string>> read_stored_fingerprint(const DatabaseLock& db, std::string_view content_hash);

// How many content hashes one statement of read_stored_fingerprints asks for.
inline constexpr size_t kFingerprintHashesPerStatement = 400;

// The fingerprint texts of the rows of these content hashes, whatever their version, in the
// order given, kFingerprintHashesPerStatement hashes to a statement; nullopt where there is no
// row or its value is not text.
Result<std::vector<std::optional<std::string>>> read_stored_fingerprints(const DatabaseLock& db,
                                                                         const std::vector<std::string>& content_hashes);

struct ScalarVerdict {
  bool passes = false;
  uint32_t distance = 64;  // the closest hash distance, returned either way; callers sort by it
};
ScalarVerdict passes_scalar_stage(const Fingerprint& subject, const IndexCandidate& row);

// The subject as the scalar stage reads it, its hash texts parsed once for a whole index.
struct ScalarSubject {
  explicit ScalarSubject(const Fingerprint& subject);
  const Fingerprint& fingerprint;
  std::optional<uint64_t> ahash;
  std::optional<uint64_t> dhash;
  std::optional<uint64_t> phash;
};
ScalarVerdict passes_scalar_stage(const ScalarSubject& subject, const IndexCandidate& row);
ScalarVerdict passes_scalar_stage(const ScalarSubject& subject, const ScalarRow& row);

}  // namespace kelvoran
