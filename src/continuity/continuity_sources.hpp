#pragma once
// Everything a continuity trace reads or measures, behind one small interface: the archive's
// own (ArchiveContinuitySources) takes lock_database for each read and releases it before the
// next, and never holds it across a comparison; tests put a generated graph behind it.
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "archaeology/artifact.hpp"
#include "archaeology/artifact_registry.hpp"
#include "archaeology/relation_record.hpp"
#include "archaeology/transform/transform_report.hpp"
#include "core/engine_error.hpp"
#include "database/occurrences.hpp"
#include "integrity/object_check.hpp"
#include "memory/first_pass.hpp"

namespace kelvoran {

class ContinuitySources {
 public:
  virtual ~ContinuitySources() = default;

  // NotFound "artifact {id}" when there is no such row.
  virtual Result<Artifact> load_artifact(std::string_view artifact_id) const = 0;
  // Every row of the current index version.
  virtual Result<std::vector<IndexCandidate>> read_index_candidates() const = 0;
  // At most 40 oldest first and the total; `projects` absent means every project, an empty
  // list gives nothing.
  virtual Result<OccurrenceList> list_occurrences(std::string_view content_hash,
                                                  const std::optional<std::vector<std::string>>& projects) const = 0;
  // The stored fingerprint texts of indexed contents, one entry per hash given (none where
  // there is no row). The archive's reads them one statement's worth to a lock hold, so a trace
  // with a hundred thousand survivors never keeps other commands waiting for the whole read.
  virtual Result<std::vector<std::optional<std::string>>> read_stored_fingerprints(
      const std::vector<std::string>& content_hashes) const = 0;
  // The artifact that stands for a recorded content, or none when none can be had.
  virtual Result<std::optional<Artifact>> artifact_for_content(std::string_view content_hash) const = 0;
  // The relation stored for the ordered pair at the current archaeology version, or none.
  virtual Result<std::optional<RelationRecord>> find_stored_relation(std::string_view subject_id,
                                                                     std::string_view candidate_id) const = 0;
  // Reuses a relation stored for the ordered pair, else measures it and stores what it finds.
  // Conflict when stored bytes do not hash to their identity.
  virtual Result<TransformReport> compare_pair(const Artifact& subject, const Artifact& candidate) const = 0;
  virtual bool object_file_present(std::string_view content_hash) const = 0;
  virtual Result<IntegrityState> check_object(std::string_view content_hash) const = 0;
  // The names of the projects that load, in the order given; the others are left out.
  virtual Result<std::vector<std::string>> project_names(const std::vector<std::string>& project_ids) const = 0;
};

class ArchiveContinuitySources final : public ContinuitySources {
 public:
  explicit ArchiveContinuitySources(std::shared_ptr<const ArtifactRegistry> registry)
      : registry_(std::move(registry)) {}

  Result<Artifact> load_artifact(std::string_view artifact_id) const override;
  Result<std::vector<IndexCandidate>> read_index_candidates() const override;
  Result<OccurrenceList> list_occurrences(std::string_view content_hash,
                                          const std::optional<std::vector<std::string>>& projects) const override;
  Result<std::vector<std::optional<std::string>>> read_stored_fingerprints(
      const std::vector<std::string>& content_hashes) const override;
  Result<std::optional<Artifact>> artifact_for_content(std::string_view content_hash) const override;
  Result<std::optional<RelationRecord>> find_stored_relation(std::string_view subject_id,
                                                             std::string_view candidate_id) const override;
  Result<TransformReport> compare_pair(const Artifact& subject, const Artifact& candidate) const override;
  bool object_file_present(std::string_view content_hash) const override;
  Result<IntegrityState> check_object(std::string_view content_hash) const override;
  Result<std::vector<std::string>> project_names(const std::vector<std::string>& project_ids) const override;

 private:
  std::shared_ptr<const ArtifactRegistry> registry_;
};

}  // namespace kelvoran
