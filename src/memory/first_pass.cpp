#include "memory/first_pass.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <system_error>
#include <thread>

#include "memory/index/visual_index.hpp"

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

Result<std::string> text_column(const Statement& row, int column) {
  if (sqlite3_column_type(row.raw(), column) != SQLITE_TEXT) {
    return fail(database_error(fmt::format("visual_index column {} is not text", column)));
  }
  return row.column_text(column);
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

// Comparisons with NaN are false, so a value that is not a number never passes.
bool within(double a, double b, double tolerance) { return std::fabs(a - b) <= tolerance; }

bool aspects_agree(double subject, double row) {
  if (!(subject > 0) || !(row > 0)) return false;
  return std::fabs(subject / row - 1) <= kAspectTolerance || std::fabs(subject * row - 1) <= kAspectTolerance;
}

uint32_t distance_of(const std::optional<uint64_t>& a, const std::optional<uint64_t>& b) {
  if (!a || !b) return kUnreadableHashDistance;
  return static_cast<uint32_t>(std::popcount(*a ^ *b));
}

// Sum over the cells of the smaller value; a value that is not a number yields to the other.
double sum_of_minima(const std::vector<double>& a, const std::vector<double>& b) {
  double sum = 0;
  for (size_t i = 0; i < a.size(); ++i) {
    const double x = a[i];
    const double y = b[i];
    if (std::isnan(x)) sum += y;
    else if (std::isnan(y)) sum += x;
    else sum += std::min(x, y);
  }
  return sum;
}

double clamp_unit(double v) { return std::isnan(v) ? v : std::clamp(v, 0.0, 1.0); }

// The clamped overlap as a whole percentage, an exact half going to the even neighbour.
long whole_percent(double overlap) { return std::lrint(clamp_unit(overlap) * 100); }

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

// A read-only connection of the scan's own, its read transaction ended and closed on scope exit.
class ScanReader {
 public:
  ScanReader() = default;
  ScanReader(const ScanReader&) = delete;
  ScanReader& operator=(const ScanReader&) = delete;
  ~ScanReader() {
    if (!connection_) return;
    if (in_transaction_) (void)execute_batch(connection_, "ROLLBACK");
    sqlite3_close(connection_);
  }
  bool open(const std::string& path) {
    if (sqlite3_open_v2(path.c_str(), &connection_, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr) != SQLITE_OK) {
      return false;
    }
    sqlite3_busy_timeout(connection_, 5000);
    // The pages are read where the file is mapped instead of being copied in one by one.
    (void)execute_batch(connection_, "PRAGMA mmap_size = 1073741824");
    return true;
  }
  // Opens the read transaction and takes its snapshot (by the first read); the highest rowid.
  Result<int64_t> begin() {
    KV_TRY(execute_batch(connection_, "BEGIN"));
    in_transaction_ = true;
    return query_int(connection_, "SELECT COALESCE(MAX(rowid), 0) FROM visual_index");
  }
  Result<std::vector<IndexCandidate>> read_range(int64_t first, int64_t last) const {
    KV_ASSIGN(query, Statement::prepare(connection_, std::string(kCandidateColumns) + " AND rowid BETWEEN ?2 AND ?3"));
    KV_TRY(query.bind_int(1, INDEX_VERSION));
    KV_TRY(query.bind_int(2, first));
    KV_TRY(query.bind_int(3, last));
    return collect_candidates(query);
  }

 private:
  sqlite3* connection_ = nullptr;
  bool in_transaction_ = false;
};

constexpr size_t kScanReaders = 4;

Result<std::vector<IndexCandidate>> read_candidates_under_lock(const Database& database) {
  auto lock = lock_database(database);
  return read_index_candidates(lock);
}

}  // namespace

Result<std::vector<IndexCandidate>> read_index_candidates(const DatabaseLock& db) {
  KV_ASSIGN(query, db.prepare(kCandidateColumns));
  KV_TRY(query.bind_int(1, INDEX_VERSION));
  return collect_candidates(query);
}

Result<std::vector<IndexCandidate>> read_index_candidates_apart(const Database& database) {
  const std::string& path = database.path();
  if (path.empty() || path == ":memory:") return read_candidates_under_lock(database);
  std::array<ScanReader, kScanReaders> readers;
  for (ScanReader& reader : readers) {
    if (!reader.open(path)) return read_candidates_under_lock(database);
  }
  int64_t highest = 0;
  {
    // Only this connection writes, and only under the lock: every reader's snapshot is the state
    // the lock guards now.
    auto lock = lock_database(database);
    for (ScanReader& reader : readers) {
      KV_ASSIGN(top, reader.begin());
      highest = top;
    }
  }
  const int64_t span = highest / static_cast<int64_t>(kScanReaders) + 1;
  std::array<Result<std::vector<IndexCandidate>>, kScanReaders> parts;
  const auto read_part = [&](size_t i) {
    const int64_t first = static_cast<int64_t>(i) * span;
    const int64_t last = i + 1 == kScanReaders ? highest : first + span - 1;
    parts[i] = readers[i].read_range(first, last);
  };
  std::vector<std::thread> threads;
  for (size_t i = 1; i < kScanReaders; ++i) {
    try {
      threads.emplace_back(read_part, i);
    } catch (const std::system_error&) {
      read_part(i);  // no thread to be had: this part is read here
    }
  }
  read_part(0);
  for (std::thread& thread : threads) thread.join();
  std::vector<IndexCandidate> rows;
  for (auto& part : parts) {
    if (!part) return fail(std::move(part.error()));
    if (rows.empty()) {
      rows = std::move(*part);
    } else {
      rows.insert(rows.end(), std::make_move_iterator(part->begin()), std::make_move_iterator(part->end()));
    }
  }
  return rows;
}


Result<std::optional<std::string>> read_stored_fingerprint(const DatabaseLock& db, std::string_view content_hash) {
  KV_ASSIGN(query, db.prepare("SELECT fingerprint FROM visual_index WHERE content_hash = ?1"));
  KV_TRY(query.bind_text(1, content_hash));
  KV_ASSIGN(has_row, query.step());
  if (!has_row) return std::optional<std::string>();
  KV_ASSIGN(text, text_column(query, 0));
  return std::optional<std::string>(std::move(text));
}

std::optional<uint64_t> parse_hash_text(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  uint64_t value = 0;
  for (const char c : text) {
    unsigned digit = 0;
    if (c >= '0' && c <= '9') digit = static_cast<unsigned>(c - '0');
    else if (c >= 'a' && c <= 'f') digit = static_cast<unsigned>(c - 'a' + 10);
    else if (c >= 'A' && c <= 'F') digit = static_cast<unsigned>(c - 'A' + 10);
    else return std::nullopt;
    if (value >> 60 != 0) return std::nullopt;  // one more digit would need more than 64 bits
    value = (value << 4) | digit;
  }
  return value;
}

uint32_t perceptual_hash_distance(std::string_view a, std::string_view b) {
  return distance_of(parse_hash_text(a), parse_hash_text(b));
}

uint32_t closest_hash_distance(const Fingerprint& a, const Fingerprint& b) {
  return std::min({perceptual_hash_distance(a.ahash, b.ahash), perceptual_hash_distance(a.dhash, b.dhash),
                   perceptual_hash_distance(a.phash, b.phash)});
}

ScalarSubject::ScalarSubject(const Fingerprint& subject)
    : fingerprint(subject),
      ahash(parse_hash_text(subject.ahash)),
      dhash(parse_hash_text(subject.dhash)),
      phash(parse_hash_text(subject.phash)) {}

ScalarVerdict passes_scalar_stage(const ScalarSubject& parsed, const IndexCandidate& row) {
  const Fingerprint& subject = parsed.fingerprint;
  ScalarVerdict verdict;
  verdict.distance = std::min({distance_of(parsed.ahash, parse_hash_text(row.ahash)),
                               distance_of(parsed.dhash, parse_hash_text(row.dhash)),
                               distance_of(parsed.phash, parse_hash_text(row.phash))});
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

std::optional<double> colour_overlap(const Fingerprint& subject, const Fingerprint& candidate) {
  const auto& a = subject.colour_histogram;
  const auto& b = candidate.colour_histogram;
  if (a.empty() || a.size() != b.size()) return std::nullopt;
  const double channels = static_cast<double>(std::max<size_t>(a.size() / 32, 1));
  return clamp_unit(sum_of_minima(a, b) / channels);
}

std::optional<double> edge_overlap(const Fingerprint& subject, const Fingerprint& candidate) {
  const auto& a = subject.edge_histogram;
  const auto& b = candidate.edge_histogram;
  if (a.size() != b.size()) return std::nullopt;
  return clamp_unit(sum_of_minima(a, b));
}

double similarity_signal(const Fingerprint& subject, const Fingerprint& candidate) {
  const double hash_term = 1.0 - static_cast<double>(closest_hash_distance(subject, candidate)) / 64.0;
  const double colour_term = colour_overlap(subject, candidate).value_or(0.0);
  const double edge_term = edge_overlap(subject, candidate).value_or(0.0);
  double best = hash_term;
  for (const double term : {colour_term, edge_term}) {
    if (!std::isnan(term) && (std::isnan(best) || term > best)) best = term;
  }
  return best;
}

std::optional<std::string> similarity_sentence(const Fingerprint& subject, const Fingerprint& candidate) {
  const uint32_t d = closest_hash_distance(subject, candidate);
  if (d <= kSentenceHashWindowBits) {
    return fmt::format(
        "Its closest perceptual hash is {} bits from the subject's, within the 28-bit window worth examining.", d);
  }
  if (const auto colour = colour_overlap(subject, candidate); colour && *colour >= kColourOverlapThreshold) {
    return fmt::format(
        "Its colour distribution overlaps the subject's by {}%, which is enough to be worth examining, and on its "
        "own means nothing.",
        whole_percent(*colour));
  }
  if (const auto edge = edge_overlap(subject, candidate); edge && *edge >= kEdgeOverlapThreshold) {
    return fmt::format(
        "Its edge structure overlaps the subject's by {}%. Edge structure survives colour changes that destroy a "
        "histogram, so this catches recoloured versions.",
        whole_percent(*edge));
  }
  return std::nullopt;
}

bool signal_order_before(double signal_a, std::string_view hash_a, double signal_b, std::string_view hash_b) {
  if (signal_a > signal_b) return true;
  if (signal_b > signal_a) return false;
  return hash_a < hash_b;
}

}  // namespace kelvoran
