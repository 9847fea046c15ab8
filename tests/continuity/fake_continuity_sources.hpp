#pragma once
// A generated archive behind the continuity engine's sources, for walks that need many nodes or
// exact orders. Each content's fingerprint carries one 64-bit value as its three hashes, so the
// real scalar and signal stages see two contents as close as the bits they differ in (28 bits
// or fewer give a sentence; more are no candidates). Comparisons answer what the test linked.
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "continuity/continuity_sources.hpp"

namespace kelvoran::testing {

struct FakeContent {
  uint64_t bits = 0;
  bool indexed = true;
  bool fingerprint_readable = true;
  std::vector<Occurrence> occurrences;  // oldest first
  bool has_artifact = true;
  bool object_present = true;
  IntegrityKind object_state = IntegrityKind::VERIFIED;
  std::optional<ErrorKind> compare_failure;  // comparing with it as the candidate fails so
};

struct FakeLink {
  Grade grade = Grade::INFERRED;
  Direction direction = Direction::UNDETERMINED;  // of the candidate, measured from the subject side
  Relation relation = Relation::RESIZED_FROM;
};

class FakeContinuitySources final : public ContinuitySources {
 public:
  // A content hash in byte order of `n`, 64 hex digits.
  static std::string hash_of(uint64_t n);
  static std::string artifact_of(const std::string& hash) { return "art_" + hash; }

  // Recorded once in project "prj_a" ("Alpha") at `recorded_at` unless told otherwise.
  FakeContent& add(const std::string& hash, uint64_t bits, int64_t recorded_at = 1000);
  FakeContent& content(const std::string& hash) { return contents_.at(hash); }
  static Occurrence occurrence_in(const std::string& project_id, const std::string& project_name, int64_t at);
  void name_project(const std::string& id, const std::string& name) { projects_[id] = name; }

  // Comparing `a` (subject) with `b` gives this; `b` with `a` gives it with the direction turned.
  void link(const std::string& a, const std::string& b, FakeLink link = {});
  // Pairs without a link: a relation everywhere (INFERRED, UNDETERMINED) or none.
  void link_every_pair(bool on) { link_every_pair_ = on; }
  // A relation already stored for the ordered pair of artifacts, with the direction text given.
  void store_relation(const std::string& subject, const std::string& candidate, std::string direction_text);
  void store_every_pair(bool on) { store_every_pair_ = on; }

  // The ordered pairs compared, and the contents whose occurrences were listed, in call order.
  const std::vector<std::pair<std::string, std::string>>& comparisons() const { return comparisons_; }
  const std::vector<std::string>& occurrence_lookups() const { return occurrence_lookups_; }
  // How often each stored fingerprint was asked for, and in how many reads.
  const std::map<std::string, int>& fingerprint_reads() const { return fingerprint_reads_; }
  int fingerprint_read_calls() const { return fingerprint_read_calls_; }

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
  std::string fingerprint_text(const FakeContent& content) const;
  std::optional<FakeLink> link_between(const std::string& subject, const std::string& candidate) const;

  std::map<std::string, FakeContent, std::less<>> contents_;
  std::map<std::pair<std::string, std::string>, FakeLink> links_;
  std::map<std::pair<std::string, std::string>, std::string> stored_;
  std::map<std::string, std::string> projects_{{"prj_a", "Alpha"}};
  bool link_every_pair_ = false;
  bool store_every_pair_ = false;
  mutable std::vector<std::pair<std::string, std::string>> comparisons_;
  mutable std::vector<std::string> occurrence_lookups_;
  mutable std::map<std::string, int> fingerprint_reads_;
  mutable int fingerprint_read_calls_ = 0;
};

}  // namespace kelvoran::testing
