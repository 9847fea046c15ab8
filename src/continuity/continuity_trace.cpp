/*
 * Traces how one artifact's content relates to other recorded contents and builds the report.
 * Starting from the subject, a breadth-first walk filters the index for likely neighbours of each
 * frontier content, compares each new pair once, and adds an edge and perhaps a new node to expand
 * at the next level. When the walk ends, routes are enumerated from the edges, ordered, cut and
 * checked for ambiguities, and the working state is moved into the report. Limits and cancellation
 * end the walk early without an error, and the accounting records what was left out. Contents that
 * cannot be compared become unavailable evidence instead of failing the trace.
 */
#include "continuity/continuity_trace.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <set>
#include <unordered_map>
#include <utility>

#include "archaeology/fingerprint/fingerprint_json.hpp"
#include "continuity/continuity_ambiguities.hpp"
#include "continuity/continuity_coverage.hpp"
#include "continuity/continuity_paths.hpp"
#include "continuity/path_ranking.hpp"

namespace kelvoran {
namespace {

using SteadyClock = std::chrono::steady_clock;

constexpr const char* kUnverifiableStatement =
    "Bytes are stored under this identity and they are not this content. KELVORAN will not measure them and call "
    "the result a finding about this content. The record of where this content appeared is unaffected.";
constexpr const char* kReleasedStatement =
    "This content is recorded and its bytes were released, so it could not be compared. It stays in the record; "
    "nothing further can be measured about it.";
// Ends with a space because the comparison's error text is appended to it.
constexpr const char* kUnreadablePrefix =
    "This content is recorded and its pixels could not be read, so it could not be compared. ";
constexpr const char* kUnreadableObjectStatement =
    "This content is recorded and its pixels could not be read, so it could not be compared. That says nothing "
    "about whether the content is wrong.";

// A content waiting to be expanded, with its parsed fingerprint so that the expansion need not
// look it up again.
struct FrontierEntry {
  std::string content_hash;
  Fingerprint fingerprint;
};

// A content that passed both filter stages. The sentence explains the likeness and becomes the
// edge's reduction_reason; the signal only decides the order and the cut.
struct NeighbourCandidate {
  std::string content_hash;
  std::string sentence;
  double signal = 0.0;
};

// A total of 1 reads "once", while 3 reads "at 3 recorded moments".
std::string anchor_statement(int64_t total) {
  const std::string times = total == 1 ? std::string("once") : fmt::format("at {} recorded moments", total);
  return fmt::format(
      "KELVORAN recorded this exact content {}. The SHA-256 hashes match, so this is identity rather than "
      "resemblance.",
      times);
}

// Needs at least one occurrence, because it reads the front one; run() checks this before calling.
ContinuityAnchor build_anchor(const std::string& hash, const OccurrenceList& rows) {
  ContinuityAnchor anchor;
  anchor.content_hash = hash;
  // The list may hold more rows than a report shows: of 40 rows, 12 are copied, while
  // occurrence_total still gives the full count.
  const size_t kept = std::min(rows.occurrences.size(), kOccurrencesPerNode);
  anchor.occurrences.assign(rows.occurrences.begin(), rows.occurrences.begin() + static_cast<ptrdiff_t>(kept));
  anchor.occurrence_total = rows.total;
  anchor.earliest_at = rows.occurrences.front().recorded_at;
  anchor.statement = anchor_statement(rows.total);
  return anchor;
}

ContentNode build_node(const std::string& hash, bool is_subject, uint64_t depth, const OccurrenceList& rows) {
  ContentNode node;
  node.content_hash = hash;
  node.is_subject = is_subject;
  node.depth = depth;
  const size_t kept = std::min(rows.occurrences.size(), kOccurrencesPerNode);
  node.occurrences.assign(rows.occurrences.begin(), rows.occurrences.begin() + static_cast<ptrdiff_t>(kept));
  node.occurrence_total = rows.total;
  // Rows come oldest first, so the front one is the earliest. With no rows, which can happen for
  // the subject, the time stays absent.
  if (!rows.occurrences.empty()) node.earliest_at = rows.occurrences.front().recorded_at;
  // Goes through all the rows received, not just the 12 kept, so a project can be named here
  // without an occurrence shown for it.
  for (const auto& occurrence : rows.occurrences) node.projects.push_back(occurrence.project_name);
  std::sort(node.projects.begin(), node.projects.end());
  // unique() removes only neighbouring repeats, so it depends on the sort just before.
  node.projects.erase(std::unique(node.projects.begin(), node.projects.end()), node.projects.end());
  return node;
}

// The stored direction text, in either of the forms it has been written in.
bool stored_direction_is(const std::string& text, Direction direction) {
  switch (direction) {
    case Direction::CANDIDATE_IS_EARLIER: return text == "CANDIDATE_IS_EARLIER" || text == "CANDIDATEISEARLIER";
    case Direction::CANDIDATE_IS_LATER: return text == "CANDIDATE_IS_LATER" || text == "CANDIDATEISLATER";
    // Matches no text at all: an undetermined direction can never count as agreeing with a stored
    // one.
    case Direction::UNDETERMINED: break;
  }
  return false;
}

// Gives no edge when both sides are the same content or the comparison found no relation; the
// caller then leaves the graph unchanged.
std::optional<MeasuredEdge> build_measured_edge(const std::string& from, const std::string& to,
                                                const TransformReport& report, const std::string& reduction_reason) {
  if (from == to || !report.relation) return std::nullopt;
  MeasuredEdge edge;
  // The first 16 characters of each hash, in measured order, so the id also shows which side was
  // being expanded.
  edge.id = from.substr(0, 16) + "~" + to.substr(0, 16);
  edge.from = from;
  edge.to = to;
  // Only identical bytes are a fact about a recorded content; a measured likeness is at most inferred.
  edge.grade = report.grade == Grade::FACT ? Grade::INFERRED : report.grade;
  edge.basis = MatchBasis::MEASURED;
  edge.relation = *report.relation;
  edge.direction = report.direction;
  edge.summary = report.summary;
  edge.report = report;
  edge.reduction_reason = reduction_reason;
  return edge;
}

// Splits off whole seconds before scaling the rest: 2.345678 s gives 2 * 1000 + 345678000 /
// 1000000 = 2345. Parts of a millisecond are cut off.
uint64_t elapsed_millis(SteadyClock::time_point start) {
  const auto elapsed = SteadyClock::now() - start;
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(elapsed);
  const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed - seconds);
  return static_cast<uint64_t>(seconds.count()) * 1000 + static_cast<uint64_t>(nanos.count()) / 1000000;
}

// One trace's working state and its steps.
class ContinuityWalk {
 public:
  // Keeps references to the sources, the cancel flag and the progress sender, so all three must
  // outlive the walk. For a scope of any other kind scope_projects_ stays empty, which the sources
  // read as every project.
  ContinuityWalk(const ContinuitySources& sources, const MemoryScope& scope, const std::atomic<bool>& cancel,
                 const ContinuityProgressSender& progress)
      : sources_(sources), cancel_(cancel), progress_(progress) {
    if (scope.kind == MemoryScope::Kind::PROJECTS) scope_projects_ = scope.projects;
  }

  // Good for one call per object, since it moves the members into the report at the end. Errors
  // from loading the subject, reading the index or listing occurrences end the trace, unlike a
  // failed comparison.
  Result<ContinuityReport> run(const std::string& artifact_id, const MemoryScope& scope) {
    const auto start = SteadyClock::now();
    KV_ASSIGN(subject, sources_.load_artifact(artifact_id));
    auto fingerprint = parse_fingerprint(subject.fingerprint);
    if (!fingerprint) {
      return fail(invalid("this artifact has no usable fingerprint, so continuity cannot be traced from it"));
    }
    subject_hash_ = subject.content_hash;
    emit("READING THE INDEX", 0, 0, 0);
    KV_ASSIGN(index, sources_.read_index_candidates());
    index_ = std::move(index);
    accounting_.corpus_size = index_.size();

    KV_ASSIGN(subject_rows, sources_.list_occurrences(subject_hash_, scope_projects_));
    if (!subject_rows.occurrences.empty()) report_.anchor = build_anchor(subject_hash_, subject_rows);
    // The subject is a node even when it has no occurrence in the scope, because every route
    // starts from it; in that case only the anchor is missing.
    nodes_.emplace(subject_hash_, build_node(subject_hash_, true, 0, subject_rows));
    // measure() looks up the expanded node here and gives up without an entry, so the subject's
    // own artifact must be in place before the walk.
    artifacts_[subject_hash_] = subject.id;

    std::vector<FrontierEntry> frontier;
    frontier.push_back({subject_hash_, std::move(*fingerprint)});
    KV_TRY(walk_levels(std::move(frontier)));

    accounting_.graph_nodes = nodes_.size();
    accounting_.graph_edges = edges_.size();
    emit("BUILDING PATHS", kContinuityMaxDepth, 0, 0);
    // Has to run before nodes_ and edges_ are moved out below, as it reads both.
    build_paths();
    accounting_.elapsed_ms = elapsed_millis(start);
    // Explains the order that build_paths has already settled, so it must follow it.
    report_.ranking = explain_path_order(report_.continuity_paths);

    // With no project list in the scope, an empty one is passed and no names are looked up.
    KV_ASSIGN(names, sources_.project_names(scope_projects_.value_or(std::vector<std::string>{})));
    report_.scope_statement = describe_search_scope(scope, names);
    report_.artifact_id = subject.id;
    report_.subject_hash = subject_hash_;
    for (auto& [hash, node] : nodes_) report_.content_nodes.push_back(std::move(node));
    report_.measured_edges = std::move(edges_);
    // unavailable_ is a std::map, so its entries come out in byte order of their hashes.
    for (auto& [hash, entry] : unavailable_) report_.unavailable_evidence.push_back(std::move(entry));
    report_.ambiguities = std::move(ambiguities_);
    // Composed last, when the counters and flags it draws on are final.
    report_.coverage_note = compose_coverage_note(accounting_);
    report_.accounting = accounting_;
    return std::move(report_);
  }

 private:
  void emit(const char* phase, uint64_t depth, uint64_t done, uint64_t total) const {
    if (progress_) progress_(ContinuityProgress{phase, depth, done, total});
  }

  // Records the cancellation as it reports it. The callers then return success, so run() still
  // builds a report from the edges measured so far.
  bool cancel_seen() {
    if (!cancel_.load()) return false;
    accounting_.cancelled = true;
    return true;
  }

  // Expands depths 0, 1 and 2, which places new nodes at depths 1 to 3. With kContinuityMaxDepth
  // at 3, the nodes first met at depth 3 are reported but not expanded.
  Status walk_levels(std::vector<FrontierEntry> frontier) {
    uint64_t depth = 0;
    while (!frontier.empty()) {
      if (cancel_seen()) return {};
      // Sorting by hash before the cut makes the choice of survivors independent of the order in
      // which they were found.
      std::stable_sort(frontier.begin(), frontier.end(), [](const FrontierEntry& a, const FrontierEntry& b) {
        return a.content_hash < b.content_hash;
      });
      // With 8 entries the first 6 by hash are expanded and 2 are counted as dropped; those 2
      // remain nodes of the graph.
      if (frontier.size() > kFrontierWidth) {
        accounting_.dropped_at_frontier += frontier.size() - kFrontierWidth;
        frontier.resize(kFrontierWidth);
      }
      const uint64_t level = depth + 1;
      std::vector<FrontierEntry> next;
      for (size_t i = 0; i < frontier.size(); ++i) {
        if (cancel_seen()) return {};
        emit("TRACING", depth, i, frontier.size());
        KV_TRY(investigate(frontier[i], level, next));
      }
      frontier = std::move(next);
      depth = level;
      if (depth >= kContinuityMaxDepth) break;
    }
    return {};
  }

  // The scalar stage over the whole index, then the signal stage over its survivors' stored
  // fingerprints (read together), cut to the strongest signals.
  std::vector<NeighbourCandidate> neighbours_of(const FrontierEntry& entry) {
    // Holds pointers into index_, which is filled once before the walk and must not change while
    // they are in use.
    std::vector<std::pair<const IndexCandidate*, uint32_t>> survivors;
    for (const auto& row : index_) {
      if (row.content_hash == entry.content_hash) continue;
      const ScalarVerdict verdict = passes_scalar_stage(entry.fingerprint, row);
      if (verdict.passes) survivors.emplace_back(&row, verdict.distance);
    }
    accounting_.scalar_survivors += survivors.size();
    // Nearest first, with equal distances settled by hash, so the result does not hang on the
    // order of the index rows.
    std::sort(survivors.begin(), survivors.end(), [](const auto& a, const auto& b) {
      if (a.second != b.second) return a.second < b.second;
      return a.first->content_hash < b.first->content_hash;
    });

    std::vector<std::string> hashes;
    hashes.reserve(survivors.size());
    for (const auto& survivor : survivors) hashes.push_back(survivor.first->content_hash);
    read_missing_fingerprints(hashes);
    std::vector<NeighbourCandidate> candidates;
    for (const auto& hash : hashes) {
      const auto known = fingerprints_.find(hash);
      // A survivor without a readable stored fingerprint is passed over: it has nothing for the
      // signal stage to compare.
      if (known == fingerprints_.end() || !known->second) continue;
      const Fingerprint& fingerprint = *known->second;
      auto sentence = similarity_sentence(entry.fingerprint, fingerprint);
      if (!sentence) continue;
      candidates.push_back({hash, std::move(*sentence), similarity_signal(entry.fingerprint, fingerprint)});
    }
    accounting_.signal_survivors += candidates.size();
    std::stable_sort(candidates.begin(), candidates.end(),
                     [](const NeighbourCandidate& a, const NeighbourCandidate& b) {
                       return signal_order_before(a.signal, a.content_hash, b.signal, b.content_hash);
                     });
    // Of 11 candidates the strongest 8 remain and 3 are counted as dropped. Since the count is
    // kept per expansion, the same content can add to it more than once.
    if (candidates.size() > kNeighboursPerEntry) {
      accounting_.dropped_at_neighbours += candidates.size() - kNeighboursPerEntry;
      candidates.resize(kNeighboursPerEntry);
    }
    return candidates;
  }

  // The stored fingerprints of the survivors not yet read in this trace, in one read. A
  // content's fingerprint is fixed by its bytes, so one read per trace stands for all; a failed
  // read passes every survivor over, as a failed read of each would, and is tried again by the
  // next expansion.
  void read_missing_fingerprints(const std::vector<std::string>& hashes) {
    std::vector<std::string> missing;
    for (const auto& hash : hashes) {
      // An entry holding no fingerprint also counts as read, so a missing row or unparsable text
      // is not asked for again.
      if (!fingerprints_.contains(hash)) missing.push_back(hash);
    }
    if (missing.empty()) return;
    auto texts = sources_.read_stored_fingerprints(missing);
    if (!texts) return;
    // Stops at the shorter of the two lists, so a short answer leaves the remaining hashes unread
    // instead of reading past its end.
    for (size_t i = 0; i < missing.size() && i < texts->size(); ++i) {
      std::optional<Fingerprint> parsed;
      if ((*texts)[i]) {
        if (auto fingerprint = parse_fingerprint(*(*texts)[i])) parsed = std::move(*fingerprint);
      }
      fingerprints_.emplace(missing[i], std::move(parsed));
    }
  }

  // Checked before each new pair. One measurement adds at most one investigation, one edge and one
  // node, so testing with >= keeps each count within its limit. The subject is one of the 64
  // nodes. Relations already stored do not count as investigations, so a trace that mostly reuses
  // them is bounded by its edges and nodes.
  bool budget_reached() const {
    return accounting_.investigations >= kComparisonBudget || edges_.size() >= kEdgeBudget ||
           nodes_.size() >= kNodeBudget;
  }

  Status investigate(const FrontierEntry& entry, uint64_t level, std::vector<FrontierEntry>& next) {
    const std::string& node = entry.content_hash;
    for (const NeighbourCandidate& candidate : neighbours_of(entry)) {
      if (cancel_seen()) return {};
      const std::string& hash = candidate.content_hash;
      // Puts the smaller hash first, so that A meeting B and B meeting A give the same key and the
      // pair is measured once, from whichever side came first.
      auto pair = node < hash ? std::make_pair(node, hash) : std::make_pair(hash, node);
      if (!investigated_.insert(std::move(pair)).second) continue;
      // Comes after the repeat check, so the flag is set only when a new pair was really left
      // unmeasured, not when the last allowed one happened to finish the work.
      if (budget_reached()) {
        accounting_.investigation_budget_exhausted = true;
        return {};
      }
      KV_TRY(measure(node, candidate, level, next));
    }
    return {};
  }

  // One new pair: where the candidate was recorded, the artifacts that stand for both sides,
  // the comparison, and what it adds to the graph.
  Status measure(const std::string& node, const NeighbourCandidate& candidate, uint64_t level,
                 std::vector<FrontierEntry>& next) {
    const std::string& hash = candidate.content_hash;
    KV_ASSIGN(rows, sources_.list_occurrences(hash, scope_projects_));
    if (rows.occurrences.empty()) return {};  // recorded only outside the scope
    const auto node_artifact = artifacts_.find(node);
    if (node_artifact == artifacts_.end()) return {};
    KV_ASSIGN(subject, sources_.load_artifact(node_artifact->second));
    KV_ASSIGN(standing, sources_.artifact_for_content(hash));
    if (!standing) {
      // rows.total goes along so that the evidence can still say how often the content was
      // recorded.
      describe_unavailable_content(hash, rows.total);
      return {};
    }
    artifacts_[hash] = standing->id;
    // Looked up before compare_pair, which would store a fresh result and make every pair look
    // like a cache hit. The pair is counted here even if the comparison then fails.
    KV_ASSIGN(stored, sources_.find_stored_relation(subject.id, standing->id));
    if (stored) ++accounting_.cascade_cache_hits;
    else ++accounting_.investigations;

    // Tested by hand instead of with KV_ASSIGN, because one pair that cannot be compared must not
    // end the whole trace.
    auto report = sources_.compare_pair(subject, *standing);
    if (!report) {
      ++accounting_.unavailable_candidates;
      // Conflict means that the stored bytes do not hash to their identity; other errors are
      // reported as unreadable, with their text added.
      if (report.error().kind == ErrorKind::Conflict) {
        insert_unavailable(hash, rows.total, UnavailableReason::UNVERIFIABLE, kUnverifiableStatement);
      } else {
        insert_unavailable(hash, rows.total, UnavailableReason::UNREADABLE,
                           kUnreadablePrefix + report.error().display());
      }
      return {};
    }
    // Runs before the edge is built, so opposite orderings are noted even if no edge follows.
    note_opposite_ordering(node, hash, subject.id, standing->id, report->direction);
    auto edge = build_measured_edge(node, hash, *report, candidate.sentence);
    if (!edge) return {};
    // A content met again keeps its first node and depth and is not queued a second time, so it is
    // expanded at most once.
    if (!nodes_.contains(hash)) {
      nodes_.emplace(hash, build_node(hash, false, level, rows));
      // A node whose fingerprint cannot be read stays in the graph unexpanded.
      read_missing_fingerprints({hash});
      const auto known = fingerprints_.find(hash);
      if (known != fingerprints_.end() && known->second) next.push_back({hash, *known->second});
    }
    // Also reached when both ends were already in the graph, so several routes to one content, and
    // cycles, can arise.
    edges_.push_back(std::move(*edge));
    return {};
  }

  // The pair measured the other way round earlier, with the opposite conclusion.
  void note_opposite_ordering(const std::string& node, const std::string& hash, const std::string& node_artifact,
                              const std::string& candidate_artifact, Direction measured) {
    // Without a measured order there is nothing that a stored one could oppose.
    if (measured == Direction::UNDETERMINED) return;
    auto reverse = sources_.find_stored_relation(candidate_artifact, node_artifact);
    // A failed lookup is treated like no stored relation, so it costs at most this note and not
    // the trace.
    if (!reverse || !*reverse) return;
    // Equal words mean opposite orders here, because the roles are swapped. If both say
    // CANDIDATE_IS_EARLIER, this measurement puts hash before node, while the stored one puts node
    // before hash.
    if (stored_direction_is((*reverse)->direction, measured)) ambiguities_.push_back(opposite_orderings(node, hash));
  }

  // No artifact could be had for the content: why, judged from its object file.
  void describe_unavailable_content(const std::string& hash, int64_t occurrence_total) {
    // Counted on each meeting, before the check for an existing entry, so the counter can exceed
    // the number of entries in the evidence.
    ++accounting_.unavailable_candidates;
    if (unavailable_.contains(hash)) return;
    if (!sources_.object_file_present(hash)) {
      insert_unavailable(hash, occurrence_total, UnavailableReason::RELEASED, kReleasedStatement);
      return;
    }
    // The check itself may fail; that, like any state not named below, ends as UNREADABLE.
    auto state = sources_.check_object(hash);
    if (state && state->kind == IntegrityKind::CORRUPT) {
      insert_unavailable(hash, occurrence_total, UnavailableReason::UNVERIFIABLE, kUnverifiableStatement);
    } else if (state && state->kind == IntegrityKind::VERIFIED) {
      insert_unavailable(hash, occurrence_total, UnavailableReason::RELEASED, kReleasedStatement);
    } else {
      insert_unavailable(hash, occurrence_total, UnavailableReason::UNREADABLE, kUnreadableObjectStatement);
    }
  }

  // The first entry for a hash stands.
  void insert_unavailable(const std::string& hash, int64_t occurrence_total, UnavailableReason reason,
                          std::string statement) {
    // emplace() leaves an existing key alone, so a later reason does not replace the first.
    unavailable_.emplace(hash, UnavailableEvidence{hash, occurrence_total, reason, std::move(statement)});
  }

  // Turns the edges into ordered routes, then looks for ambiguities among them. The cut comes
  // before the notes, so routes beyond the limit take no part in them.
  void build_paths() {
    PathEnumeration found = enumerate_continuity_paths(subject_hash_, edges_);
    accounting_.paths_explored = found.paths_explored;
    accounting_.cycles_avoided = found.cycles_avoided;
    accounting_.truncated_at_depth = found.truncated_at_depth;
    accounting_.dropped_per_destination = found.dropped_per_destination;
    accounting_.path_budget_exhausted = found.path_budget_exhausted;
    for (auto& path : found.paths) {
      const auto destination = nodes_.find(path.destination);
      if (destination != nodes_.end()) path.destination_earliest_at = destination->second.earliest_at;
    }
    order_continuity_paths(found.paths);
    // With 30 routes, the first 24 in order stay and 6 are counted as dropped.
    if (found.paths.size() > kResultPaths) {
      accounting_.dropped_at_results = found.paths.size() - kResultPaths;
      found.paths.resize(kResultPaths);
    }
    accounting_.paths_returned = found.paths.size();
    note_chain_disagreements(found.paths, ambiguities_);
    note_multiple_ancestors(found.paths, ambiguities_);
    note_temporal_tension(found.paths, subject_hash_, nodes_, ambiguities_);
    // Sorts the notes made here together with the opposite orderings that the walk had already
    // added.
    order_ambiguities(ambiguities_);
    report_.continuity_paths = std::move(found.paths);
  }

  const ContinuitySources& sources_;
  const std::atomic<bool>& cancel_;
  const ContinuityProgressSender& progress_;
  std::optional<std::vector<std::string>> scope_projects_;  // none: every project

  std::string subject_hash_;
  std::vector<IndexCandidate> index_;
  // Stored fingerprints read so far (none: no row, or a text that does not parse).
  std::unordered_map<std::string, std::optional<Fingerprint>> fingerprints_;
  ContentNodeMap nodes_;
  // Filled for the subject and for each content an artifact was found for, even if its comparison
  // then failed.
  std::map<std::string, std::string, std::less<>> artifacts_;  // content hash -> artifact id
  std::set<std::pair<std::string, std::string>> investigated_;  // (smaller, larger)
  std::vector<MeasuredEdge> edges_;
  std::map<std::string, UnavailableEvidence, std::less<>> unavailable_;
  std::vector<Ambiguity> ambiguities_;
  ContinuityAccounting accounting_;
  ContinuityReport report_;
};

}  // namespace

// Builds a fresh walk for each call, so no state passes from one trace to the next. The tracer
// overload below ends here too, which lets any ContinuitySources stand in for the archive.
Result<ContinuityReport> run_continuity_trace(const ContinuitySources& sources, const std::string& artifact_id,
                                              const MemoryScope& scope, const std::atomic<bool>& cancel,
                                              const ContinuityProgressSender& progress) {
  ContinuityWalk walk(sources, scope, cancel, progress);
  return walk.run(artifact_id, scope);
}

Result<ContinuityReport> run_continuity_trace(const ContinuityTracer& tracer, const std::string& artifact_id,
                                              const MemoryScope& scope, const std::atomic<bool>& cancel,
                                              const ContinuityProgressSender& progress) {
  // A local is enough, because the trace runs to its end before this function returns.
  const ArchiveContinuitySources sources(tracer.registry());
  return run_continuity_trace(sources, artifact_id, scope, cancel, progress);
}

}  // namespace kelvoran
