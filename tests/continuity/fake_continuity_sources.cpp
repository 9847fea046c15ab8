/*
 * Answers the continuity engine's queries from in-memory maps that a test fills first through
 * add(), link() and store_relation(). The content hash ties them together: contents_ is keyed by
 * it, links_ and stored_ by ordered pairs of it, and artifact ids are turned back into hashes
 * before a lookup. Some const overrides also write to mutable logs and counters, so a test can run
 * a walk and then check what was compared and read.
 */
#include "fake_continuity_sources.hpp"

#include <fmt/format.h>

#include "archaeology/fingerprint/fingerprint_json.hpp"
#include "continuity/continuity_paths.hpp"

namespace kelvoran::testing {
namespace {

constexpr std::string_view kArtifactPrefix = "art_";

// The view points into the caller's string. An id without the prefix gives an empty view, which is
// then looked up like any hash.
std::string_view hash_in(std::string_view artifact_id) {
  return artifact_id.starts_with(kArtifactPrefix) ? artifact_id.substr(kArtifactPrefix.size()) : std::string_view();
}

}  // namespace

// Padding to 16 digits makes string order equal numeric order: 9 and 16 end in 09 and 10, while
// unpadded "10" would sort before "9". The fixed tail of 48 characters brings the length to 64.
std::string FakeContinuitySources::hash_of(uint64_t n) { return fmt::format("{:016x}", n) + std::string(48, 'c'); }

FakeContent& FakeContinuitySources::add(const std::string& hash, uint64_t bits, int64_t recorded_at) {
  // Adding a known hash again reuses its entry: bits and occurrences are replaced, but flags set
  // earlier, such as indexed or compare_failure, stay. Map nodes don't move, so the returned
  // reference survives later additions.
  FakeContent& content = contents_[hash];
  content.bits = bits;
  content.occurrences = {occurrence_in("prj_a", "Alpha", recorded_at)};
  return content;
}

Occurrence FakeContinuitySources::occurrence_in(const std::string& project_id, const std::string& project_name,
                                                int64_t at) {
  Occurrence o;
  o.snapshot_id = fmt::format("snp_{}_{}", project_id, at);
  o.project_id = project_id;
  o.project_name = project_name;
  o.file_id = "fil_" + project_id;
  o.path_at_the_time = "image.png";
  o.current_path = "image.png";
  o.recorded_at = at;
  o.size = 100;
  o.content_retained = true;
  return o;
}

void FakeContinuitySources::link(const std::string& a, const std::string& b, FakeLink link) { links_[{a, b}] = link; }

void FakeContinuitySources::store_relation(const std::string& subject, const std::string& candidate,
                                           std::string direction_text) {
  // The keys are bare content hashes, since find_stored_relation() strips the prefix before it
  // looks. The direction text is kept unchecked.
  stored_[{subject, candidate}] = std::move(direction_text);
}

std::string FakeContinuitySources::fingerprint_text(const FakeContent& content) const {
  Fingerprint f;
  f.width = 100;
  f.height = 100;
  f.aspect_ratio = 1.0;
  f.ahash = f.dhash = f.phash = fmt::format("{:016x}", content.bits);
  f.mean_luminance = 128;
  return serialize_fingerprint(f);
}

// An exact link wins, then the reversed one with only its direction turned; link_every_pair_ fills
// in just for pairs that have neither.
std::optional<FakeLink> FakeContinuitySources::link_between(const std::string& subject,
                                                            const std::string& candidate) const {
  if (const auto it = links_.find({subject, candidate}); it != links_.end()) return it->second;
  if (const auto it = links_.find({candidate, subject}); it != links_.end()) {
    FakeLink turned = it->second;
    turned.direction = inverted_direction(turned.direction);
    return turned;
  }
  if (link_every_pair_) return FakeLink{};
  return std::nullopt;
}

Result<Artifact> FakeContinuitySources::load_artifact(std::string_view artifact_id) const {
  const auto it = contents_.find(hash_in(artifact_id));
  if (it == contents_.end()) return fail(not_found("artifact " + std::string(artifact_id)));
  Artifact artifact;
  artifact.id = std::string(artifact_id);
  artifact.content_hash = it->first;
  // An unreadable fingerprint doesn't stop the load; the artifact just carries text without the
  // fields. has_artifact isn't consulted here, only in artifact_for_content().
  artifact.fingerprint = it->second.fingerprint_readable ? fingerprint_text(it->second) : "{}";
  return artifact;
}

Result<std::vector<IndexCandidate>> FakeContinuitySources::read_index_candidates() const {
  std::vector<IndexCandidate> rows;
  for (const auto& [hash, content] : contents_) {
    // Rows follow hash order, not the order of add(). fingerprint_readable plays no part, so a
    // content with unreadable text still appears with its real bits.
    if (!content.indexed) continue;
    IndexCandidate row;
    row.content_hash = hash;
    row.width = row.height = 100;
    row.aspect_ratio = 1.0;
    row.ahash = row.dhash = row.phash = fmt::format("{:016x}", content.bits);
    // Far from every fingerprint's luminance, so only the hash window lets a row through.
    row.mean_luminance = 1000;
    rows.push_back(std::move(row));
  }
  return rows;
}

Result<OccurrenceList> FakeContinuitySources::list_occurrences(
    std::string_view content_hash, const std::optional<std::vector<std::string>>& projects) const {
  occurrence_lookups_.emplace_back(content_hash);
  OccurrenceList list;
  const auto it = contents_.find(content_hash);
  if (it == contents_.end()) return list;
  for (const auto& occurrence : it->second.occurrences) {
    // No project list means no filter, whereas a list that is present but empty excludes every
    // occurrence.
    if (projects && std::find(projects->begin(), projects->end(), occurrence.project_id) == projects->end()) continue;
    ++list.total;
    if (list.occurrences.size() < static_cast<size_t>(kOccurrenceListLimit)) list.occurrences.push_back(occurrence);
  }
  return list;
}

Result<std::vector<std::optional<std::string>>> FakeContinuitySources::read_stored_fingerprints(
    const std::vector<std::string>& content_hashes) const {
  std::vector<std::optional<std::string>> texts;
  ++fingerprint_read_calls_;
  for (const auto& hash : content_hashes) {
    ++fingerprint_reads_[hash];
    const auto it = contents_.find(hash);
    if (it == contents_.end() || !it->second.indexed) {
      texts.emplace_back();
    } else {
      texts.emplace_back(it->second.fingerprint_readable ? fingerprint_text(it->second) : "not a fingerprint");
    }
  }
  return texts;
}

Result<std::optional<Artifact>> FakeContinuitySources::artifact_for_content(std::string_view content_hash) const {
  const auto it = contents_.find(content_hash);
  if (it == contents_.end() || !it->second.has_artifact) return std::optional<Artifact>();
  KV_ASSIGN(artifact, load_artifact(artifact_of(it->first)));
  return std::optional<Artifact>(std::move(artifact));
}

Result<std::optional<RelationRecord>> FakeContinuitySources::find_stored_relation(
    std::string_view subject_id, std::string_view candidate_id) const {
  const std::pair<std::string, std::string> pair{std::string(hash_in(subject_id)), std::string(hash_in(candidate_id))};
  const auto it = stored_.find(pair);
  // A relation stored explicitly wins over store_every_pair_, which answers UNDETERMINED. Unlike
  // links, the reversed pair isn't tried.
  if (it == stored_.end() && !store_every_pair_) return std::optional<RelationRecord>();
  RelationRecord record;
  record.subject_id = std::string(subject_id);
  record.candidate_id = std::string(candidate_id);
  record.direction = it == stored_.end() ? "UNDETERMINED" : it->second;
  record.analysis_version = 1;
  return std::optional<RelationRecord>(std::move(record));
}

Result<TransformReport> FakeContinuitySources::compare_pair(const Artifact& subject, const Artifact& candidate) const {
  comparisons_.emplace_back(subject.content_hash, candidate.content_hash);
  // The candidate must have been added, since at() throws otherwise. Only its failure counts: with
  // compare_failure set on x alone, subject x against candidate y succeeds while y against x
  // fails. The pair is already logged, so failed comparisons are recorded too.
  const FakeContent& measured = contents_.at(candidate.content_hash);
  if (measured.compare_failure) {
    EngineError error;
    error.kind = *measured.compare_failure;
    error.detail = "the stored bytes failed";
    return fail(std::move(error));
  }
  TransformReport report;
  report.analysis_version = 1;
  if (const auto link = link_between(subject.content_hash, candidate.content_hash)) {
    report.relation = link->relation;
    report.grade = link->grade;
    report.direction = link->direction;
    report.summary = fmt::format("Measured {} against {}.", candidate.content_hash.substr(0, 16),
                                 subject.content_hash.substr(0, 16));
  } else {
    report.summary = "No relation was established.";
  }
  return report;
}

bool FakeContinuitySources::object_file_present(std::string_view content_hash) const {
  const auto it = contents_.find(content_hash);
  return it != contents_.end() && it->second.object_present;
}

Result<IntegrityState> FakeContinuitySources::check_object(std::string_view content_hash) const {
  const auto it = contents_.find(content_hash);
  if (it == contents_.end()) return IntegrityState::missing();
  IntegrityState state;
  // object_present isn't read here, so a test can have a file that is present and still in a state
  // other than VERIFIED.
  state.kind = it->second.object_state;
  return state;
}

Result<std::vector<std::string>> FakeContinuitySources::project_names(
    const std::vector<std::string>& project_ids) const {
  std::vector<std::string> names;
  for (const auto& id : project_ids) {
    // Unknown ids are skipped, so the names may be fewer than the ids and don't line up by index.
    if (const auto it = projects_.find(id); it != projects_.end()) names.push_back(it->second);
  }
  return names;
}

}  // namespace kelvoran::testing
