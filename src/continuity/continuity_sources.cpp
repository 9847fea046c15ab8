/*
 * Answers a trace's questions from the real archive by passing each one to a free function over
 * the registry's database or object store. Reads that need the connection take a counted lock held
 * in a local variable, so it is let go when the call, or one batch of it, ends. No lock outlives a
 * method, which keeps slow work between two reads from blocking other users of the connection.
 */
#include "continuity/continuity_sources.hpp"

#include <algorithm>

#include "archaeology/artifact_comparison.hpp"
#include "archaeology/artifact_import.hpp"
#include "database/record_access.hpp"

namespace kelvoran {
namespace {

// The counter of queries goes up once per lock hold, as for every reader that reports it.
DatabaseLock counted_lock(const Database& db) {
  db.count_query();
  return lock_database(db);
}

}  // namespace

Result<Artifact> ArchiveContinuitySources::load_artifact(std::string_view artifact_id) const {
  auto db = counted_lock(registry_->database());
  // The kelvoran:: prefix is needed: inside the class the plain name finds this member first, not
  // the free function.
  return kelvoran::load_artifact(db, artifact_id);
}

// The whole index is read apart from the archive's connection, which is locked only while the
// readers open their snapshot: a trace never holds every other command for the read.
Result<std::vector<IndexCandidate>> ArchiveContinuitySources::read_index_candidates() const {
  // Counted by hand, since this read does not go through counted_lock.
  registry_->database().count_query();
  return read_index_candidates_apart(registry_->database());
}

Result<OccurrenceList> ArchiveContinuitySources::list_occurrences(
    std::string_view content_hash, const std::optional<std::vector<std::string>>& projects) const {
  auto db = counted_lock(registry_->database());
  return list_content_occurrences(db, content_hash, projects);
}

Result<std::vector<std::optional<std::string>>> ArchiveContinuitySources::read_stored_fingerprints(
    const std::vector<std::string>& content_hashes) const {
  std::vector<std::optional<std::string>> texts;
  texts.reserve(content_hashes.size());
  // Splits the hashes into consecutive batches and keeps their order, so texts[i] answers
  // content_hashes[i]. If a statement took 500, then 1200 hashes would go as 500, 500 and 200.
  for (size_t start = 0; start < content_hashes.size(); start += kFingerprintHashesPerStatement) {
    const auto first = content_hashes.begin() + static_cast<std::ptrdiff_t>(start);
    const auto last = first + static_cast<std::ptrdiff_t>(std::min(kFingerprintHashesPerStatement, content_hashes.size() - start));
    // Declared inside the loop so that the lock is released after each batch and others can get in
    // between.
    auto db = counted_lock(registry_->database());
    // A failed batch ends the call with its error; texts from earlier batches are dropped.
    KV_ASSIGN(read, kelvoran::read_stored_fingerprints(db, std::vector<std::string>(first, last)));
    texts.insert(texts.end(), std::make_move_iterator(read.begin()), std::make_move_iterator(read.end()));
  }
  return texts;
}

Result<std::optional<Artifact>> ArchiveContinuitySources::artifact_for_content(std::string_view content_hash) const {
  // Takes no lock here, as the callee is given the whole registry; compare_pair and check_object
  // do the same.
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
  // Returns before the lock, so an empty list costs no query.
  if (project_ids.empty()) return names;
  auto db = counted_lock(registry_->database());
  for (const auto& id : project_ids) {
    // A project that does not load is skipped, so the result can be shorter than project_ids and
    // must not be matched to it by index.
    if (auto project = load_project(db, id)) names.push_back(std::move(project->name));
  }
  return names;
}

}  // namespace kelvoran
