#include "memory/first_pass.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <memory>
#include <optional>
#include <unordered_map>
#include <utility>

#include "core/processor_count.hpp"
#include "database/apart_reader.hpp"
#include "memory/index/visual_index.hpp"
#include "core/parallel_parts.hpp"

namespace kelvoran {
namespace {

// A column that must be a real; an integer value is accepted and converted.
Result<double> real_column(const Statement& row, int column) {
  const int type = sqlite3_column_type(row.raw(), column);
  if (type == SQLITE_FLOAT || type == SQLITE_INTEGER) return row.column_double(column);
  return fail(database_error(fmt::format("visual_index column {} is not a real number", column)));
}

Result<int64_t> integer_column(const Statement& row, int column) {
  if (sqlite3_column_type(row.raw(), column) != SQLITE_INTEGER) {
    return fail(database_error(fmt::format("visual_index column {} is not an integer", column)));
  }
  return row.column_int(column);
}

// The text of a column that must be text, valid until the statement steps on.
Result<std::string_view> text_view(const Statement& row, int column) {
  if (sqlite3_column_type(row.raw(), column) != SQLITE_TEXT) {
    return fail(database_error(fmt::format("visual_index column {} is not text", column)));
  }
  const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(row.raw(), column));
  if (!text) return std::string_view();
  return std::string_view(text, static_cast<size_t>(sqlite3_column_bytes(row.raw(), column)));
}

Result<std::string> text_column(const Statement& row, int column) {
  KV_ASSIGN(text, text_view(row, column));
  return std::string(text);
}

Result<IndexCandidate> read_candidate_row(const Statement& row) {
  IndexCandidate c;
  KV_ASSIGN(hash, text_column(row, 0));
  KV_ASSIGN(width, integer_column(row, 1));
  KV_ASSIGN(height, integer_column(row, 2));
  KV_ASSIGN(aspect, real_column(row, 3));
  KV_ASSIGN(ahash, text_column(row, 4));
  KV_ASSIGN(dhash, text_column(row, 5));
  KV_ASSIGN(phash, text_column(row, 6));
  KV_ASSIGN(edge, real_column(row, 7));
  KV_ASSIGN(chroma, real_column(row, 8));
  KV_ASSIGN(luminance, real_column(row, 9));
  c.content_hash = std::move(hash);
  c.width = static_cast<uint32_t>(width);
  c.height = static_cast<uint32_t>(height);
  c.aspect_ratio = aspect;
  c.ahash = std::move(ahash);
  c.dhash = std::move(dhash);
  c.phash = std::move(phash);
  c.edge_density = edge;
  c.chroma_spread = chroma;
  c.mean_luminance = luminance;
  return c;
}

// The columns one read would check, in its order, with the scalar ones as the stage compares
// them; the content hash is checked but left in the row.
Result<ScalarRow> read_scalar_row(const Statement& row) {
  ScalarRow r;
  KV_TRY(text_view(row, 0));
  KV_TRY(integer_column(row, 1));
  KV_TRY(integer_column(row, 2));
  KV_ASSIGN(aspect, real_column(row, 3));
  KV_ASSIGN(ahash, text_view(row, 4));
  KV_ASSIGN(dhash, text_view(row, 5));
  KV_ASSIGN(phash, text_view(row, 6));
  KV_ASSIGN(edge, real_column(row, 7));
  KV_ASSIGN(chroma, real_column(row, 8));
  KV_ASSIGN(luminance, real_column(row, 9));
  r.aspect_ratio = aspect;
  r.ahash = parse_hash_text(ahash);
  r.dhash = parse_hash_text(dhash);
  r.phash = parse_hash_text(phash);
  r.edge_density = edge;
  r.chroma_spread = chroma;
  r.mean_luminance = luminance;
  return r;
}

// Comparisons with NaN are false, so a value that is not a number never passes.
bool within(double a, double b, double tolerance) { return std::fabs(a - b) <= tolerance; }

bool aspects_agree(double subject, double row) {
  if (!(subject > 0) || !(row > 0)) return false;
  return std::fabs(subject / row - 1) <= kAspectTolerance || std::fabs(subject * row - 1) <= kAspectTolerance;
}

}  // namespace

namespace {

constexpr const char* kCandidateColumns =
    "SELECT content_hash, width, height, aspect_ratio, ahash, dhash, phash, edge_density, chroma_spread, "
    "mean_luminance FROM visual_index WHERE index_version = ?1";

Result<std::vector<IndexCandidate>> collect_candidates(Statement& query) {
  std::vector<IndexCandidate> rows;
  for (;;) {
    KV_ASSIGN(has_row, query.step());
    if (!has_row) break;
    KV_ASSIGN(candidate, read_candidate_row(query));
    rows.push_back(std::move(candidate));
  }
  return rows;
}

// The rows through the scalar stage; only a survivor's content hash is copied out of the row.
Result<ScalarScan> scan_candidates(Statement& query, const ScalarSubject& subject) {
  ScalarScan scan;
  for (;;) {
    KV_ASSIGN(has_row, query.step());
    if (!has_row) break;
    KV_ASSIGN(row, read_scalar_row(query));
    ++scan.rows;
    const ScalarVerdict verdict = passes_scalar_stage(subject, row);
    if (!verdict.passes) continue;
    KV_ASSIGN(hash, text_view(query, 0));
    scan.survivors.push_back({std::string(hash), verdict.distance});
  }
  return scan;
}

// Each page is read once, so a small cache is enough. The pages are copied in by the ordinary
// read path rather than read where the file is mapped: mapped, every page touched is mapped on
// first use and unmapped again when the connection closes, and for an index of a row a page
// that unmapping alone cost as much as the whole read.
constexpr ApartReaderSettings kScanReaderSettings{.mmap_bytes = 0, .cache_kib = 64};

// The current rows with rowids from first to last, in SQLite's order, given to read_rows.
template <typename ReadRows>
auto read_range(const ApartReader& reader, int64_t first, int64_t last, const ReadRows& read_rows)
    -> decltype(read_rows(std::declval<Statement&>())) {
  KV_ASSIGN(query, Statement::prepare(reader.connection(), std::string(kCandidateColumns) + " AND rowid BETWEEN ?2 AND ?3"));
  KV_TRY(query.bind_int(1, INDEX_VERSION));
  KV_TRY(query.bind_int(2, first));
  KV_TRY(query.bind_int(3, last));
  return read_rows(query);
}

// One reader per core, up to the most that still pays.
size_t scan_reader_count() { return std::clamp<size_t>(usable_processor_count(), 1, kMaxScanReaders); }

// The current rows in parts of consecutive rowids, each part read by read_rows (a Result<Part>
// from the prepared statement) on a reader of its own, all at once; the parts in rowid order.
// Where the archive has no file or a reader cannot be opened, one part read under the lock.
template <typename Part, typename ReadRows>
Result<std::vector<Part>> read_current_rows_in_parts(const Database& database, const ReadRows& read_rows) {
  const auto under_lock = [&]() -> Result<std::vector<Part>> {
    auto lock = lock_database(database);
    KV_ASSIGN(query, lock.prepare(kCandidateColumns));
    KV_TRY(query.bind_int(1, INDEX_VERSION));
    KV_ASSIGN(part, read_rows(query));
    std::vector<Part> parts;
    parts.push_back(std::move(part));
    return parts;
  };
  const size_t count = scan_reader_count();
  std::vector<std::unique_ptr<ApartReader>> readers;
  for (size_t i = 0; i < count; ++i) {
    auto reader = ApartReader::open(database, kScanReaderSettings);
    if (!reader) return under_lock();
    readers.push_back(std::move(*reader));
  }
  {
    // Every reader's snapshot is the state the lock guards now.
    auto lock = lock_database(database);
    for (auto& reader : readers) KV_TRY(reader->begin_snapshot(lock));
  }
  KV_ASSIGN(highest, query_int(readers.front()->connection(), "SELECT COALESCE(MAX(rowid), 0) FROM visual_index"));
  const int64_t span = highest / static_cast<int64_t>(count) + 1;
  std::vector<std::optional<Result<Part>>> results(count);
  run_parts_at_once(count, [&](size_t i) {
    const int64_t first = static_cast<int64_t>(i) * span;
    const int64_t last = i + 1 == count ? highest : first + span - 1;
    results[i] = read_range(*readers[i], first, last, read_rows);
  });
  std::vector<Part> parts;
  for (auto& result : results) {
    // The earliest part that failed met the first failing row in SQLite's order.
    if (!*result) return fail(std::move(result->error()));
    parts.push_back(std::move(**result));
  }
  return parts;
}

}  // namespace

Result<std::vector<IndexCandidate>> read_index_candidates(const DatabaseLock& db) {
  KV_ASSIGN(query, db.prepare(kCandidateColumns));
  KV_TRY(query.bind_int(1, INDEX_VERSION));
  return collect_candidates(query);
}

Result<std::vector<IndexCandidate>> read_index_candidates_apart(const Database& database) {
  KV_ASSIGN(parts, read_current_rows_in_parts<std::vector<IndexCandidate>>(database, collect_candidates));
  std::vector<IndexCandidate> rows = std::move(parts.front());
  for (size_t i = 1; i < parts.size(); ++i) {
    rows.insert(rows.end(), std::make_move_iterator(parts[i].begin()), std::make_move_iterator(parts[i].end()));
  }
  return rows;
}

Result<ScalarScan> scan_index_scalar_stage(const Database& database, const ScalarSubject& subject) {
  KV_ASSIGN(parts, read_current_rows_in_parts<ScalarScan>(
                       database, [&](Statement& query) { return scan_candidates(query, subject); }));
  ScalarScan scan = std::move(parts.front());
  for (size_t i = 1; i < parts.size(); ++i) {
    scan.rows += parts[i].rows;
    scan.survivors.insert(scan.survivors.end(), std::make_move_iterator(parts[i].survivors.begin()),
                          std::make_move_iterator(parts[i].survivors.end()));
  }
  return scan;
}

Result<std::optional<std::string>> read_stored_fingerprint(const DatabaseLock& db, std::string_view content_hash) {
  KV_ASSIGN(query, db.prepare("SELECT fingerprint FROM visual_index WHERE content_hash = ?1"));
  KV_TRY(query.bind_text(1, content_hash));
  KV_ASSIGN(has_row, query.step());
  if (!has_row) return std::optional<std::string>();
  KV_ASSIGN(text, text_column(query, 0));
  return std::optional<std::string>(std::move(text));
}

Result<std::vector<std::optional<std::string>>> read_stored_fingerprints(const DatabaseLock& db,
                                                                         const std::vector<std::string>& content_hashes) {
  constexpr size_t kHashesPerStatement = kFingerprintHashesPerStatement;
  std::unordered_map<std::string, std::string> found;
  for (size_t start = 0; start < content_hashes.size(); start += kHashesPerStatement) {
    const size_t count = std::min(kHashesPerStatement, content_hashes.size() - start);
    std::string sql = "SELECT content_hash, fingerprint FROM visual_index WHERE content_hash IN (";
    for (size_t i = 0; i < count; ++i) sql += i == 0 ? "?" : ",?";
    KV_ASSIGN(query, db.prepare(sql + ")"));
    for (size_t i = 0; i < count; ++i) KV_TRY(query.bind_text(static_cast<int>(i + 1), content_hashes[start + i]));
    for (;;) {
      KV_ASSIGN(more, query.step());
      if (!more) break;
      // A value that is not text cannot be a fingerprint; it reads as no row, like a bad text.
      if (sqlite3_column_type(query.raw(), 1) != SQLITE_TEXT) continue;
      found.emplace(query.column_text(0), query.column_text(1));
    }
  }
  std::vector<std::optional<std::string>> texts;
  texts.reserve(content_hashes.size());
  for (const auto& hash : content_hashes) {
    const auto it = found.find(hash);
    texts.push_back(it == found.end() ? std::nullopt : std::optional<std::string>(it->second));
  }
  return texts;
}

ScalarSubject::ScalarSubject(const Fingerprint& subject)
    : fingerprint(subject),
      ahash(parse_hash_text(subject.ahash)),
      dhash(parse_hash_text(subject.dhash)),
      phash(parse_hash_text(subject.phash)) {}

ScalarVerdict passes_scalar_stage(const ScalarSubject& parsed, const IndexCandidate& row) {
  ScalarRow scalars;
  scalars.aspect_ratio = row.aspect_ratio;
  scalars.ahash = parse_hash_text(row.ahash);
  scalars.dhash = parse_hash_text(row.dhash);
  scalars.phash = parse_hash_text(row.phash);
  scalars.edge_density = row.edge_density;
  scalars.chroma_spread = row.chroma_spread;
  scalars.mean_luminance = row.mean_luminance;
  return passes_scalar_stage(parsed, scalars);
}

ScalarVerdict passes_scalar_stage(const ScalarSubject& parsed, const ScalarRow& row) {
  const Fingerprint& subject = parsed.fingerprint;
  ScalarVerdict verdict;
  verdict.distance = std::min({hash_bit_distance(parsed.ahash, row.ahash), hash_bit_distance(parsed.dhash, row.dhash),
                               hash_bit_distance(parsed.phash, row.phash)});
  if (verdict.distance < kScalarHashWindowBits) {
    verdict.passes = true;
    return verdict;
  }
  verdict.passes = aspects_agree(subject.aspect_ratio, row.aspect_ratio) &&
                   within(subject.mean_luminance, row.mean_luminance, kLuminanceTolerance) &&
                   within(subject.chroma_spread, row.chroma_spread, kChromaTolerance) &&
                   within(subject.edge_density, row.edge_density, kEdgeDensityTolerance);
  return verdict;
}

ScalarVerdict passes_scalar_stage(const Fingerprint& subject, const IndexCandidate& row) {
  return passes_scalar_stage(ScalarSubject(subject), row);
}

}  // namespace kelvoran
