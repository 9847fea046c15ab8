#include "continuity/continuity_sources.hpp"

#include <algorithm>
#include <unordered_map>

#include "archaeology/artifact_comparison.hpp"
#include "archaeology/artifact_import.hpp"
#include "database/record_access.hpp"

namespace kelvoran {
namespace {

// Hashes per statement of the batched fingerprint read.
constexpr size_t kFingerprintBatch = 400;

std::string fingerprint_lookup_sql(size_t count) {
  std::string sql = "SELECT content_hash, fingerprint FROM visual_index WHERE content_hash IN (";
  for (size_t i = 0; i < count; ++i) sql += i == 0 ? "?" : ",?";
  return sql + ")";
}

// The counter of queries goes up once per lock hold, as for every reader that reports it.
DatabaseLock counted_lock(const Database& db) {
  db.count_query();
  return lock_database(db);
}

}  // namespace

Result<Artifact> ArchiveContinuitySources::load_artifact(std::string_view artifact_id) const {
  auto db = counted_lock(registry_->database());
  return kelvoran::load_artifact(db, artifact_id);
}

Result<std::vector<IndexCandidate>> ArchiveContinuitySources::read_index_candidates() const {
  auto db = counted_lock(registry_->database());
  return kelvoran::read_index_candidates(db);
}

Result<OccurrenceList> ArchiveContinuitySources::list_occurrences(
    std::string_view content_hash, const std::optional<std::vector<std::string>>& projects) const {
  auto db = counted_lock(registry_->database());
  return list_content_occurrences(db, content_hash, projects);
}

Result<std::vector<std::optional<std::string>>> ArchiveContinuitySources::read_stored_fingerprints(
    const std::vector<std::string>& content_hashes) const {
  std::unordered_map<std::string, std::string> found;
  if (!content_hashes.empty()) {
    auto db = counted_lock(registry_->database());
    for (size_t start = 0; start < content_hashes.size(); start += kFingerprintBatch) {
      const size_t count = std::min(kFingerprintBatch, content_hashes.size() - start);
      KV_ASSIGN(query, db.prepare(fingerprint_lookup_sql(count)));
      for (size_t i = 0; i < count; ++i) KV_TRY(query.bind_text(static_cast<int>(i + 1), content_hashes[start + i]));
      for (;;) {
        KV_ASSIGN(more, query.step());
        if (!more) break;
        // A value that is not text cannot be a fingerprint; it reads as no row, like a bad text.
        if (sqlite3_column_type(query.raw(), 1) != SQLITE_TEXT) continue;
        found.emplace(query.column_text(0), query.column_text(1));
      }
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

Result<std::optional<Artifact>> ArchiveContinuitySources::artifact_for_content(std::string_view content_hash) const {
  return kelvoran::artifact_for_content(*registry_, content_hash);
}

Result<std::optional<RelationRecord>> ArchiveContinuitySources::find_stored_relation(
    std::string_view subject_id, std::string_view candidate_id) const {
  auto db = counted_lock(registry_->database());
  return kelvoran::find_stored_relation(db, subject_id, candidate_id);
}

Result<TransformReport> ArchiveContinuitySources::compare_pair(const Artifact& subject,
                                                               const Artifact& candidate) const {
  return compare_artifact_pair(*registry_, subject.id, candidate.id);
}

bool ArchiveContinuitySources::object_file_present(std::string_view content_hash) const {
  return kelvoran::object_file_present(registry_->store().root(), content_hash);
}

Result<IntegrityState> ArchiveContinuitySources::check_object(std::string_view content_hash) const {
  KV_ASSIGN(check, check_object_against_ledger(registry_->database(), registry_->store(), content_hash));
  return check.integrity;
}

Result<std::vector<std::string>> ArchiveContinuitySources::project_names(
    const std::vector<std::string>& project_ids) const {
  std::vector<std::string> names;
  if (project_ids.empty()) return names;
  auto db = counted_lock(registry_->database());
  for (const auto& id : project_ids) {
    if (auto project = load_project(db, id)) names.push_back(std::move(project->name));
  }
  return names;
}

}  // namespace kelvoran
