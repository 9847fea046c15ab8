/*
 * Assembles everything known about one stored image into an investigation and writes it as JSON.
 * The artifact row supplies the container report and fingerprint, the recording tables supply the
 * provenance, and stored relations joined with their candidate artifacts become sorted findings.
 * The trail is then derived from those findings alone, without the database: found earlier images
 * first, deduced steps next, the subject last. Unreadable stored reports and failed provenance
 * lookups fall back to weaker answers, while failures to load the artifact, relations or
 * candidates end the build with an error.
 */
#include "archaeology/investigation.hpp"

#include <algorithm>
#include <array>
#include <unordered_map>

#include <fmt/format.h>

#include "archaeology/artifact_registry.hpp"
#include "archaeology/container/container_analysis.hpp"
#include "archaeology/container/container_report_json.hpp"
#include "archaeology/container/container_report_reader.hpp"
#include "archaeology/fingerprint/archaeology_version.hpp"
#include "archaeology/fingerprint/fingerprint_json.hpp"
#include "archaeology/relation_record.hpp"
#include "archaeology/transform/transform_report_json.hpp"

namespace kelvoran {
namespace {

// The most ids bound in one query, which keeps the statement below the database's limit on
// parameters. 900 relations are read in chunks of 400, 400 and 100.
constexpr std::size_t kCandidateChunk = 400;

// The placeholder takes the number of recorded events, so this text must go through the formatter,
// unlike the one below, which is used as it stands.
constexpr const char* kObservedStatement =
    "KELVORAN watched this content in a project it is recording. {} events were observed directly, and anything "
    "below derived from those is a fact rather than a deduction.";
constexpr const char* kUnobservedStatement =
    "KELVORAN has no recorded history for this image. It was not watched being made or changed, so everything below "
    "is reconstructed from its bytes and nothing below is a witnessed fact.";
constexpr const char* kNothingBeforeCaveat =
    "Nothing was found to place before this image. KELVORAN has been shown one state of it and can describe only "
    "that.";
constexpr const char* kMeasuredOrderCaveat =
    "This sequence is reconstructed from pixel evidence, not observed. KELVORAN did not watch any of it happen. Each "
    "step's order here rests on a measurement; the steps themselves are deductions.";
constexpr const char* kConventionalOrderCaveat =
    "This sequence is reconstructed from pixel evidence, not observed. KELVORAN did not watch any of it happen, and "
    "it cannot tell what order the middle steps occurred in, they are drawn in a conventional order, not a "
    "discovered one. Steps without a file behind them are states that must have existed if the transformations "
    "either side of them are real.";

// The conventional order in which reconstructed steps are drawn.
constexpr std::array kStepOrder = {
    TransformKind::ROTATED,           TransformKind::FLIPPED,           TransformKind::RESIZED,
    TransformKind::CROPPED,           TransformKind::BORDER_ADDED,      TransformKind::PARTIAL_CONTENT,
    TransformKind::GREYSCALE,         TransformKind::BRIGHTNESS_ADJUSTED, TransformKind::CONTRAST_ADJUSTED,
    TransformKind::SATURATION_ADJUSTED, TransformKind::COLOUR_ADJUSTED, TransformKind::TRANSPARENCY_CHANGED,
    TransformKind::REENCODED,
};

// The position in the list above, 0 to 12, serves as the sort key. A kind missing from the list
// gets 13, so a new kind still sorts, but at the end, until it is given a place.
std::size_t step_rank(TransformKind kind) {
  const auto found = std::find(kStepOrder.begin(), kStepOrder.end(), kind);
  return static_cast<std::size_t>(found - kStepOrder.begin());  // not listed: after all of them
}

// Brings a stored 64-bit side into 32 bits: a missing or negative side becomes 0 and a larger one
// is held at 4294967295, where a plain cast would wrap around.
std::uint32_t side_or_zero(const std::optional<std::int64_t>& side) {
  if (!side || *side < 0) return 0;
  return static_cast<std::uint32_t>(std::min<std::int64_t>(*side, 4294967295));
}

// Stands in when the stored fingerprint text cannot be read. Only the size is known, so the hashes
// and histograms stay empty, and the aspect ratio stays 0 even when both sides are set.
Fingerprint fallback_fingerprint(const Artifact& artifact) {
  Fingerprint f;
  f.width = side_or_zero(artifact.width);
  f.height = side_or_zero(artifact.height);
  return f;
}

// Starts from the unobserved answer and replaces it only once a project has been found. A failed
// query, no matching row and a null project all return that first answer, so provenance never
// stops an investigation.
InvestigationProvenance read_provenance(const Database& database, std::string_view content_hash) {
  InvestigationProvenance p;
  p.statement = kUnobservedStatement;
  auto db = lock_database(database);
  // Finds the files that had a snapshot with this content and keeps the project with the highest
  // event count. The left join retains files without events, so content can count as observed with
  // 0 events.
  auto statement = db.prepare(
      "SELECT f.project_id, COUNT(e.id) FROM snapshots s JOIN files f ON f.id = s.file_id "
      "LEFT JOIN events e ON e.file_id = f.id WHERE s.content_hash = ?1 GROUP BY f.project_id "
      "ORDER BY COUNT(e.id) DESC LIMIT 1");
  if (!statement || !statement->bind_text(1, content_hash)) return p;
  auto has_row = statement->step();
  if (!has_row || !*has_row) return p;
  auto project = statement->column_optional_text(0);
  if (!project) return p;
  p.observed_locally = true;
  p.project_id = std::move(project);
  p.recorded_events = statement->column_int(1);
  p.statement = fmt::format(kObservedStatement, p.recorded_events);
  return p;
}

// Reads the subject's relations, newest first. Any failure, including one row that cannot be read,
// is returned as an error instead of a partial list.
Result<std::vector<RelationRecord>> read_subject_relations(const Database& database, std::string_view subject_id) {
  auto db = lock_database(database);
  KV_ASSIGN(statement, db.prepare(fmt::format("SELECT {} FROM artifact_relations WHERE subject_id = ?1 AND "
                                              "analysis_version = ?2 ORDER BY created_at DESC",
                                              RELATION_COLUMNS)));
  KV_TRY(statement.bind_text(1, subject_id));
  // Relations stored under another analysis version are left out, so raising the version empties
  // the findings until the relations are made again.
  KV_TRY(statement.bind_int(2, ARCHAEOLOGY_VERSION));
  std::vector<RelationRecord> relations;
  for (;;) {
    KV_ASSIGN(has_row, statement.step());
    if (!has_row) break;
    KV_ASSIGN(relation, read_relation_row(statement));
    relations.push_back(std::move(relation));
  }
  return relations;
}

// Loads the artifacts that the relations point at, keyed by id for the lookup in findings_of. An
// id without a row is simply absent from the map, which is not an error here.
Result<std::unordered_map<std::string, Artifact>> load_candidates(const Database& database,
                                                                  const std::vector<RelationRecord>& relations) {
  std::unordered_map<std::string, Artifact> by_id;
  // Returns before the database is locked, since there is nothing to ask for.
  if (relations.empty()) return by_id;
  auto db = lock_database(database);
  for (std::size_t start = 0; start < relations.size(); start += kCandidateChunk) {
    const std::size_t end = std::min(relations.size(), start + kCandidateChunk);
    std::string placeholders;
    // One placeholder per relation in the chunk: three give "?,?,?". Only the marks are put into
    // the SQL text; the ids themselves are bound below.
    for (std::size_t i = start; i < end; ++i) placeholders += i == start ? "?" : ",?";
    KV_ASSIGN(statement,
              db.prepare(fmt::format("SELECT {} FROM artifacts WHERE id IN ({})", ARTIFACT_COLUMNS, placeholders)));
    for (std::size_t i = start; i < end; ++i) {
      // Parameters count from 1 within each statement, so the first relation of every chunk binds
      // to 1 again.
      KV_TRY(statement.bind_text(static_cast<int>(i - start + 1), relations[i].candidate_id));
    }
    for (;;) {
      KV_ASSIGN(has_row, statement.step());
      if (!has_row) break;
      KV_ASSIGN(artifact, map_artifact_row(statement));
      // The id is copied before the artifact is moved, because the map needs it as a key of its
      // own. If an id turns up again in a later chunk, emplace keeps the first entry.
      std::string id = artifact.id;
      by_id.emplace(std::move(id), std::move(artifact));
    }
  }
  return by_id;
}

// Joins each relation with its candidate and its stored transform report. A relation whose
// candidate is absent or whose report cannot be read is dropped without a message, so there may be
// fewer findings than relations.
std::vector<SurveyFinding> findings_of(const std::vector<RelationRecord>& relations,
                                       const std::unordered_map<std::string, Artifact>& candidates) {
  std::vector<SurveyFinding> findings;
  for (const RelationRecord& row : relations) {
    const auto candidate = candidates.find(row.candidate_id);
    if (candidate == candidates.end()) continue;
    auto report = deserialize_transform_report(row.evidence);
    if (!report) continue;
    SurveyFinding f;
    f.candidate = artifact_view(candidate->second);
    f.relation_id = row.id;
    f.relation = parse_relation(row.relation);
    // The stored text is kept beside its parsed form, so the label shows exactly what the row
    // holds.
    f.relation_label = row.relation;
    f.grade = row.grade;
    f.summary = row.explanation;
    f.report = std::move(*report);
    findings.push_back(std::move(f));
  }
  // The sort is stable, so findings that compare equal keep the order of the relations, newest
  // first.
  std::stable_sort(findings.begin(), findings.end(),
                   [](const SurveyFinding& a, const SurveyFinding& b) { return compare_survey_findings(a, b) < 0; });
  return findings;
}

// One found image placed before the subject.
struct TrailCandidate {
  // Points into the caller's findings, which must stay in place while the trail is built.
  const SurveyFinding* finding = nullptr;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// Makes the stage for an image that was actually found. The first one gets a label and wording
// that claim only that it is the earliest shown, not that it is the original.
TrailStage observed_stage(const TrailCandidate& c, bool earliest) {
  TrailStage s;
  const SurveyFinding& f = *c.finding;
  if (earliest) {
    s.label = fmt::format("{}, EARLIEST FOUND", f.candidate.display_name);
    s.detail = fmt::format(
        "The earliest state KELVORAN has been shown. Nothing here says this is the original, only that no image it "
        "was given holds more. {}",
        f.report.summary);
  } else {
    s.label = f.candidate.display_name;
    s.detail = f.report.summary;
  }
  // The grade comes from the transform report, the same one that reconstruct_trail tested when it
  // admitted this image, not from the relation row.
  s.grade = f.report.grade;
  s.artifact_id = f.candidate.id;
  s.width = c.width;
  s.height = c.height;
  s.position_is_evidenced = true;
  s.evidence.push_back(
      {"Placed before the subject because", "it holds detail the subject does not",
       "the larger image was resampled down to the subject's size and back up; the round trip lost information, "
       "which means the detail was real and upscaling could not have invented it"});
  return s;
}

// Fills in the size of a deduced state only where it can be told; in the other cases both sides
// stay unset and are written as null.
void set_step_dimensions(TrailStage& s, const Hypothesis& h, const TrailCandidate& earliest, bool last,
                         std::uint32_t subject_width, std::uint32_t subject_height) {
  switch (h.kind) {
    case TransformKind::RESIZED:
      // A resize ends at the subject's size only if no step follows it. When a crop comes after
      // it, the size in between is unknown.
      if (last) {
        s.width = subject_width;
        s.height = subject_height;
      }
      return;
    case TransformKind::CROPPED:
    case TransformKind::BORDER_ADDED:
    case TransformKind::PARTIAL_CONTENT:
      // These kinds take their size from the region the hypothesis measured; without a region
      // there is nothing to go by.
      if (h.region) {
        s.width = h.region->width;
        s.height = h.region->height;
      }
      return;
    case TransformKind::ROTATED:
      s.width = earliest.height;
      s.height = earliest.width;
      return;
    case TransformKind::FLIPPED:
      s.width = earliest.width;
      s.height = earliest.height;
      return;
    default: return;
  }
}

void write_optional_side(JsonWriter& w, const std::optional<std::uint32_t>& side) {
  if (side) {
    w.unsigned_integer(*side);
  } else {
    w.null();
  }
}

}  // namespace

// Builds the stages in their final order: images found to be earlier, then steps deduced from the
// first of them, then the subject. It uses only its arguments, so the same findings give the same
// trail.
InvestigationTrail reconstruct_trail(const Artifact& subject, const std::vector<SurveyFinding>& findings) {
  InvestigationTrail trail;
  trail.subject_id = subject.id;
  const std::uint32_t subject_width = side_or_zero(subject.width);
  const std::uint32_t subject_height = side_or_zero(subject.height);

  std::vector<TrailCandidate> earlier;
  for (const SurveyFinding& f : findings) {
    const Grade g = f.report.grade;
    // A finding needs both a direction that puts the candidate first and one of the three accepted
    // grades. Others remain in the findings but do not enter the trail.
    if (f.report.direction != Direction::CANDIDATE_IS_EARLIER) continue;
    if (g != Grade::FACT && g != Grade::TEMPORAL && g != Grade::INFERRED) continue;
    earlier.push_back({&f, side_or_zero(f.candidate.width), side_or_zero(f.candidate.height)});
  }
  std::stable_sort(earlier.begin(), earlier.end(), [](const TrailCandidate& a, const TrailCandidate& b) {
    // More pixels means earlier. The product is taken in 64 bits, because 65536 x 65536 would wrap
    // to 0 in 32 bits and sort last. Equal areas keep the order of the findings.
    return std::uint64_t{a.width} * a.height > std::uint64_t{b.width} * b.height;
  });
  for (std::size_t i = 0; i < earlier.size(); ++i) trail.stages.push_back(observed_stage(earlier[i], i == 0));

  if (!earlier.empty()) {
    std::vector<const Hypothesis*> steps;
    // Only the report of the earliest image is used, since it describes the whole way from there
    // to the subject. Steps from the other reports would repeat parts of it.
    for (const Hypothesis& h : earlier.front().finding->report.hypotheses) {
      if (h.kind == TransformKind::IDENTICAL) continue;
      // Takes only the hypotheses that are themselves deductions; those of other grades do not
      // become stages.
      if (h.grade != Grade::INFERRED && h.grade != Grade::POSSIBLE) continue;
      steps.push_back(&h);
    }
    std::stable_sort(steps.begin(), steps.end(),
                     [](const Hypothesis* a, const Hypothesis* b) { return step_rank(a->kind) < step_rank(b->kind); });
    // With no step or a single one there is no order to get wrong. From two steps on, their
    // sequence comes from the conventional ranking, and the flag turns false for the trail and for
    // each deduced stage.
    trail.order_is_evidenced = steps.size() < 2;
    for (std::size_t i = 0; i < steps.size(); ++i) {
      const Hypothesis& h = *steps[i];
      TrailStage s;
      s.label = fmt::format("{}?", h.headline);
      s.detail = fmt::format("{} No file was ever seen in this state; it is what must have existed between the two "
                             "that were.",
                             h.explanation);
      s.grade = h.grade;
      s.kind = h.kind;
      s.evidence = h.evidence;
      s.position_is_evidenced = trail.order_is_evidenced;
      // Needs the sorted position, because only the last step can take the subject's size.
      set_step_dimensions(s, h, earlier.front(), i + 1 == steps.size(), subject_width, subject_height);
      trail.stages.push_back(std::move(s));
    }
  }

  TrailStage current;
  current.label = fmt::format("{}, CURRENT", subject.display_name);
  current.detail =
      "The artifact under investigation, as it exists on disk right now. This is the one stage KELVORAN can point at.";
  current.grade = Grade::FACT;
  current.artifact_id = subject.id;
  current.width = subject_width;
  current.height = subject_height;
  current.evidence.push_back(
      {"Dimensions", fmt::format("{} x {}", subject_width, subject_height), "read from the file's own container header"});
  // Must be read before the subject is added, since after that the list is never empty.
  const bool nothing_before = trail.stages.empty();
  trail.stages.push_back(std::move(current));
  // Numbered once all stages are in place, so the indices run from 0 without gaps and the subject
  // has the highest.
  for (std::size_t i = 0; i < trail.stages.size(); ++i) trail.stages[i].index = static_cast<std::uint32_t>(i);

  trail.caveat = nothing_before ? kNothingBeforeCaveat
                                : (trail.order_is_evidenced ? kMeasuredOrderCaveat : kConventionalOrderCaveat);
  return trail;
}

// Runs the steps in order of need: the artifact gives the content hash and id for the queries, the
// relations give the candidate ids, and the findings give the trail.
Result<Investigation> build_investigation(const Database& database, std::string_view artifact_id) {
  Artifact artifact;
  {
    // The lock lasts only for this block, because the helpers called below each lock the database
    // for themselves.
    auto db = lock_database(database);
    KV_ASSIGN(loaded, load_artifact(db, artifact_id));
    artifact = std::move(loaded);
  }
  Investigation inv;
  inv.artifact = artifact_view(artifact);
  // If the stored report cannot be read, an analysis of no bytes takes its place, carrying just
  // the stored size, with a negative size taken as 0.
  auto container = read_container_report(artifact.container);
  inv.container = container ? std::move(*container)
                            : analyse_container({}, static_cast<std::uint64_t>(std::max<std::int64_t>(0, artifact.byte_size)));
  auto fingerprint = parse_fingerprint(artifact.fingerprint);
  inv.fingerprint = fingerprint ? std::move(*fingerprint) : fallback_fingerprint(artifact);
  inv.provenance = read_provenance(database, artifact.content_hash);
  KV_ASSIGN(relations, read_subject_relations(database, artifact.id));
  KV_ASSIGN(candidates, load_candidates(database, relations));
  inv.findings = findings_of(relations, candidates);
  inv.trail = reconstruct_trail(artifact, inv.findings);
  return inv;
}

// Writes its own key as well as the object, so it must be called while an enclosing object is open
// and expecting a key.
void serialize_trail(JsonWriter& w, const InvestigationTrail& trail) {
  w.key("trail");
  w.begin_object();
  w.key("subject_id");
  w.string(trail.subject_id);
  w.key("stages");
  w.begin_array();
  for (const TrailStage& s : trail.stages) {
    w.begin_object();
    w.key("index");
    w.unsigned_integer(s.index);
    w.key("label");
    w.string(s.label);
    w.key("grade");
    serialize_grade(w, s.grade);
    w.key("detail");
    w.string(s.detail);
    w.key("artifact_id");
    // Deduced steps have no file behind them and get null here; for found images and the subject,
    // which are no transformation, it is the kind further down that is null.
    if (s.artifact_id) {
      w.string(*s.artifact_id);
    } else {
      w.null();
    }
    w.key("width");
    write_optional_side(w, s.width);
    w.key("height");
    write_optional_side(w, s.height);
    w.key("kind");
    if (s.kind) {
      serialize_transform_kind(w, *s.kind);
    } else {
      w.null();
    }
    // No key is written before this call, because the helper writes the whole entry.
    serialize_evidence_entry(w, s.evidence);
    w.key("position_is_evidenced");
    w.boolean(s.position_is_evidenced);
    w.end_object();
  }
  w.end_array();
  w.key("order_is_evidenced");
  w.boolean(trail.order_is_evidenced);
  w.key("caveat");
  w.string(trail.caveat);
  w.key("analysis_version");
  w.unsigned_integer(ARCHAEOLOGY_VERSION);
  w.end_object();
}

// Writes the complete reply as one object. The findings and the trail add their own keys, while
// the other entries have theirs written here.
std::string serialize_investigation(const Investigation& inv) {
  JsonWriter w;
  w.begin_object();
  w.key("artifact");
  write_artifact_view(w, inv.artifact);
  w.key("provenance");
  w.begin_object();
  w.key("observed_locally");
  w.boolean(inv.provenance.observed_locally);
  w.key("project_id");
  if (inv.provenance.project_id) {
    w.string(*inv.provenance.project_id);
  } else {
    w.null();
  }
  w.key("recorded_events");
  w.integer(inv.provenance.recorded_events);
  w.key("statement");
  w.string(inv.provenance.statement);
  w.end_object();
  w.key("container");
  w.json(container_report_json(inv.container));
  w.key("fingerprint");
  write_fingerprint(w, inv.fingerprint);
  write_findings_entry(w, inv.findings);
  serialize_trail(w, inv.trail);
  w.key("coverage_note");
  // This entry is null in every reply written here, but the key is still present for readers that
  // expect it.
  w.null();
  w.key("analysis_version");
  w.unsigned_integer(ARCHAEOLOGY_VERSION);
  w.end_object();
  return w.take();
}

}  // namespace kelvoran
