/*
 * Finds how a project's files relate over time and writes the result as JSON text. Four steps look
 * for renames, shared content, creations soon after another file's event, and paths taken again
 * after a deletion. With a cache, three steps read the project's mirror and the creations are
 * walked in the database; without one, four statements do the work. Both routes build their rows
 * with the same helper functions under the caller's lock, and merge_by_instant joins the lists by
 * time. Only the content and creation steps are capped, and truncated reports a cut in either.
 */
#include "replay/relationships.hpp"

#include <algorithm>
#include <array>
#include <unordered_map>
#include <unordered_set>

#include "database/records.hpp"
#include "replay/history_cache.hpp"
#include "core/json_text_writer.hpp"

namespace kelvoran {
namespace {

// same_identity pairs each of the four rename texts with a grade, so new wording must still fit
// how strongly that grade vouches for the rename.
constexpr const char* kRenameByOs = "The operating system reported this as a rename of one file.";
constexpr const char* kRenameByScan =
    "Found by comparing the folder against the record; the moment is the file's own modification time.";
constexpr const char* kRenameByContent =
    "Byte-identical content appeared here as the old path disappeared. Deterministic, but the operating system "
    "did not report a rename.";
constexpr const char* kRenameByRestore = "KELVORAN performed this operation itself and verified the result.";
constexpr const char* kReoccupied =
    "A different file later took this name. Its content did not match anything the earlier file held, so they "
    "are kept as separate identities.";

// Describes a rename as a link from a file to itself: both ids are the same and only the labels,
// the old and new path, differ. The evidence alone picks the grade, so a rename found by a scan is
// TEMPORAL while one matched by content is INFERRED.
Relationship same_identity(std::string_view file_id, std::string_view from, std::string_view to, int64_t at,
                           EventEvidence evidence) {
  Relationship r;
  r.kind = RelationshipKind::SAME_IDENTITY;
  switch (evidence) {
    case EventEvidence::WATCHER: r.grade = Grade::FACT; r.detail = kRenameByOs; break;
    case EventEvidence::SCAN: r.grade = Grade::TEMPORAL; r.detail = kRenameByScan; break;
    case EventEvidence::CONTENT_MATCH: r.grade = Grade::INFERRED; r.detail = kRenameByContent; break;
    case EventEvidence::RESTORE: r.grade = Grade::FACT; r.detail = kRenameByRestore; break;
  }
  r.from_file_id = file_id;
  r.to_file_id = file_id;
  r.from_label = from;
  r.to_label = to;
  r.at = at;
  return r;
}

// Callers pass the file with the smaller id as the from side, so the order of the sides says
// nothing about time. The instant is the to side's earliest version with a content both files
// held. Only the first 12 characters of the hash go into the text; a shorter one would be used
// whole.
Relationship identical_content(ProjectRelationships& keep, std::string_view from_id, std::string_view to_id,
                               std::string_view from_label, std::string_view to_label, int64_t at,
                               std::string_view hash) {
  Relationship r;
  r.kind = RelationshipKind::IDENTICAL_CONTENT;
  r.grade = Grade::FACT;
  r.from_file_id = from_id;
  r.to_file_id = to_id;
  r.from_label = from_label;
  r.to_label = to_label;
  r.at = at;
  std::string detail = "These two files held byte-identical content (sha-256 ";
  detail += hash.substr(0, 12);
  detail += "\u2026). Which came first is not implied.";
  r.detail = keep.keep(std::move(detail));
  return r;
}

// The from side is the earlier event's file, the to side the created one. With a predecessor at
// 1,000 and a creation at 3,500 the gap is 2,500, so the text begins "Appeared 2 seconds after the
// previous change."
Relationship appeared_after(ProjectRelationships& keep, std::string_view from_id, std::string_view from_label,
                            std::string_view to_id, std::string_view to_label, int64_t at, int64_t predecessor_at) {
  Relationship r;
  r.kind = RelationshipKind::APPEARED_AFTER;
  r.grade = Grade::TEMPORAL;
  r.from_file_id = from_id;
  r.from_label = from_label;
  r.to_file_id = to_id;
  r.to_label = to_label;
  r.at = at;
  r.detail = keep.keep("Appeared " + describe_gap(at - predecessor_at) +
                       " after the previous change. Sequence only; no connection is claimed.");
  return r;
}

// Dated by the later file's creation. Both labels carry the same path, since the callers match
// files on equal current_path.
Relationship reoccupied(std::string_view dead_id, std::string_view live_id, std::string_view dead_path,
                        std::string_view live_path, int64_t at) {
  Relationship r;
  r.kind = RelationshipKind::REOCCUPIED_PATH;
  r.grade = Grade::TEMPORAL;
  r.from_file_id = dead_id;
  r.to_file_id = live_id;
  r.from_label = dead_path;
  r.to_label = live_path;
  r.at = at;
  r.detail = kReoccupied;
  return r;
}

// Appends at most kRelationshipPairCap rows; true when a row beyond the cap came back.
bool cut_at_cap(std::vector<Relationship>& rows, std::vector<Relationship>& into) {
  // Callers collect up to one row more than the cap, so exactly the cap means a complete list and
  // cap + 1 means there was more. The extra row serves only as that sign and is dropped.
  const bool cut = static_cast<int64_t>(rows.size()) > kRelationshipPairCap;
  if (cut) rows.resize(kRelationshipPairCap);
  for (auto& r : rows) into.push_back(std::move(r));
  return cut;
}

// --- the statements as written -------------------------------------------------------------

Status renames_from_database(const DatabaseLock& lock, std::string_view project_id, ProjectRelationships& keep,
                             std::vector<Relationship>& out) {
  KV_ASSIGN(s, lock.prepare("SELECT file_id, previous_path, new_path, timestamp, evidence FROM events "
                            "WHERE project_id = ?1 AND event_type = 'RENAME' "
                            "AND previous_path IS NOT NULL AND new_path IS NOT NULL ORDER BY timestamp ASC"));
  KV_TRY(s.bind_text(1, project_id));
  for (;;) {
    KV_ASSIGN(row, s.step());
    if (!row) break;
    // A rename event without a file id names no identity to link.
    if (s.is_null(0)) continue;
    out.push_back(same_identity(keep.keep(s.column_text(0)), keep.keep(s.column_text(1)), keep.keep(s.column_text(2)),
                                s.column_int(3), parse_event_evidence(s.column_text(4))));
  }
  return {};
}

Result<bool> identical_from_database(const DatabaseLock& lock, std::string_view project_id, ProjectRelationships& keep,
                                     std::vector<Relationship>& out) {
  // The test s2.file_id > s1.file_id gives each pair once and never pairs a file with itself.
  // GROUP BY folds all contents the two files shared into one row dated by the earliest matching
  // version of s2, and SQLite takes the ungrouped s1.content_hash from that same row.
  KV_ASSIGN(s, lock.prepare("SELECT s1.file_id, s2.file_id, f1.current_path, f2.current_path, "
                            "MIN(s2.created_at), s1.content_hash FROM snapshots s1 "
                            "JOIN snapshots s2 ON s2.content_hash = s1.content_hash AND s2.file_id > s1.file_id "
                            "JOIN files f1 ON f1.id = s1.file_id JOIN files f2 ON f2.id = s2.file_id "
                            "WHERE f1.project_id = ?1 AND f2.project_id = ?1 "
                            "GROUP BY s1.file_id, s2.file_id ORDER BY MIN(s2.created_at) ASC LIMIT ?2"));
  KV_TRY(s.bind_text(1, project_id));
  KV_TRY(s.bind_int(2, kRelationshipPairCap + 1));
  std::vector<Relationship> rows;
  for (;;) {
    KV_ASSIGN(row, s.step());
    if (!row) break;
    rows.push_back(identical_content(keep, keep.keep(s.column_text(0)), keep.keep(s.column_text(1)),
                                     keep.keep(s.column_text(2)), keep.keep(s.column_text(3)), s.column_int(4),
                                     s.column_text(5)));
  }
  return cut_at_cap(rows, out);
}

Result<bool> appeared_from_database(const DatabaseLock& lock, std::string_view project_id, ProjectRelationships& keep,
                                    std::vector<Relationship>& out) {
  // The subquery finds the instant of the nearest earlier event on another file, and the join
  // keeps the events at that instant. Several may share it, so GROUP BY c.id leaves one row per
  // creation. A creation at 10,000 ignores other events at 10,000 but accepts one exactly
  // kAppearedAfterWindow earlier.
  KV_ASSIGN(s, lock.prepare(
                   "SELECT c.file_id, c.timestamp, cf.current_path, p.file_id, p.timestamp, pf.current_path "
                   "FROM events c JOIN files cf ON cf.id = c.file_id "
                   "JOIN events p ON p.project_id = c.project_id AND p.file_id IS NOT NULL "
                   "AND p.file_id <> c.file_id AND p.timestamp < c.timestamp AND p.timestamp >= c.timestamp - ?2 "
                   "JOIN files pf ON pf.id = p.file_id "
                   "WHERE c.project_id = ?1 AND c.event_type = 'CREATE' AND c.file_id IS NOT NULL "
                   "AND p.timestamp = (SELECT MAX(p2.timestamp) FROM events p2 WHERE p2.project_id = c.project_id "
                   "AND p2.file_id IS NOT NULL AND p2.file_id <> c.file_id AND p2.timestamp < c.timestamp "
                   "AND p2.timestamp >= c.timestamp - ?2) "
                   "GROUP BY c.id ORDER BY c.timestamp ASC LIMIT ?3"));
  KV_TRY(s.bind_text(1, project_id));
  KV_TRY(s.bind_int(2, kAppearedAfterWindow));
  KV_TRY(s.bind_int(3, kRelationshipPairCap + 1));
  std::vector<Relationship> rows;
  for (;;) {
    KV_ASSIGN(row, s.step());
    if (!row) break;
    rows.push_back(appeared_after(keep, keep.keep(s.column_text(3)), keep.keep(s.column_text(5)),
                                  keep.keep(s.column_text(0)), keep.keep(s.column_text(2)), s.column_int(1),
                                  s.column_int(4)));
  }
  return cut_at_cap(rows, out);
}

Status reoccupied_from_database(const DatabaseLock& lock, std::string_view project_id, ProjectRelationships& keep,
                                std::vector<Relationship>& out) {
  // The alias live says nothing about status: the later file may itself be DELETED and still
  // counts. Being created at or after the dead file's last_seen_at is enough, so a path taken
  // several times can give several rows for one dead file.
  KV_ASSIGN(s, lock.prepare("SELECT dead.id, live.id, dead.current_path, live.current_path, live.created_at "
                            "FROM files dead JOIN files live ON live.project_id = dead.project_id "
                            "AND live.current_path = dead.current_path AND live.id <> dead.id "
                            "AND live.created_at >= dead.last_seen_at "
                            "WHERE dead.project_id = ?1 AND dead.status = 'DELETED' ORDER BY live.created_at ASC"));
  KV_TRY(s.bind_text(1, project_id));
  for (;;) {
    KV_ASSIGN(row, s.step());
    if (!row) break;
    out.push_back(reoccupied(keep.keep(s.column_text(0)), keep.keep(s.column_text(1)), keep.keep(s.column_text(2)),
                             keep.keep(s.column_text(3)), s.column_int(4)));
  }
  return {};
}

// --- the same rows from the mirror ----------------------------------------------------------

EventEvidence evidence_of(StoredEvidence e) {
  // Maps the mirror's stored form to the one the statements' text is parsed into, so same_identity
  // grades a rename alike on both routes. A new kind of evidence needs a case here and there.
  switch (e) {
    case StoredEvidence::WATCHER: return EventEvidence::WATCHER;
    case StoredEvidence::SCAN: return EventEvidence::SCAN;
    case StoredEvidence::CONTENT_MATCH: return EventEvidence::CONTENT_MATCH;
    case StoredEvidence::RESTORE: return EventEvidence::RESTORE;
  }
  return EventEvidence::WATCHER;
}

// The mirror keeps events per file, so renames are gathered across the files first and then sorted
// into one sequence. Found holds pointers into p, which nothing here changes, so they stay valid
// through the sort.
void renames_from_mirror(const ProjectHistory& p, std::vector<Relationship>& out) {
  struct Found {
    int64_t timestamp, rowid;
    uint32_t file;
    const MirroredEvent* event;
  };
  std::vector<Found> found;
  for (uint32_t f = 0; f < p.files.size(); ++f) {
    for (const auto& e : p.files[f].events) {
      if (e.type != StoredEventType::RENAME) continue;
      const auto& paths = p.renames[e.rename];
      if (paths.previous_path && paths.new_path) found.push_back({e.timestamp, e.rowid, f, &e});
    }
  }
  // The rowid settles renames at the same instant, so the result does not depend on the order of
  // the files: two at instant 5 with rowids 9 and 3 come out as 3, 9.
  std::sort(found.begin(), found.end(), [](const Found& a, const Found& b) {
    return a.timestamp != b.timestamp ? a.timestamp < b.timestamp : a.rowid < b.rowid;
  });
  out.reserve(out.size() + found.size());
  for (const auto& r : found) {
    const auto& paths = p.renames[r.event->rename];
    out.push_back(same_identity(p.files[r.file].id, *paths.previous_path, *paths.new_path, r.timestamp,
                                evidence_of(r.event->evidence)));
  }
}

// Every pair of files that held a common content, at the earliest version of the file whose
// id sorts later that the other file also held: contents are walked by that instant, so the
// first pairs met are the earliest.
bool identical_from_mirror(const ProjectHistory& p, ProjectRelationships& keep, std::vector<Relationship>& out) {
  struct Holding {
    uint32_t content;
    uint32_t file;
    int64_t first;  // the file's earliest version with this content
  };
  std::vector<Holding> holdings;
  for (uint32_t f = 0; f < p.files.size(); ++f) {
    // Only this file's own holdings, from mine onward, are searched, so the same content in
    // another file still gets its own entry. Versions that go A, B, A give two holdings, the one
    // for A keeping its first instant.
    const size_t mine = holdings.size();
    for (const auto& s : p.files[f].snapshots) {  // oldest first: the first met is the earliest
      bool seen = false;
      for (size_t k = mine; k < holdings.size() && !seen; ++k) seen = holdings[k].content == s.content;
      if (!seen) holdings.push_back({s.content, f, s.created_at});
    }
  }
  // Group by content, each group's files by id (the later-sorting file is the "to" side).
  std::sort(holdings.begin(), holdings.end(), [&](const Holding& a, const Holding& b) {
    if (a.content != b.content) return a.content < b.content;
    // The id order decides the sides: the smaller id becomes the from side, as the statement's
    // s2.file_id > s1.file_id has it.
    return p.files[a.file].id < p.files[b.file].id;
  });
  // The holding at position pairs with each one from group up to, but not including, position.
  struct Entry {
    int64_t at;
    uint32_t group;     // first holding of the content
    uint32_t position;  // the later-sorting file's holding
  };
  std::vector<Entry> entries;
  // Contents 4, 4, 4, 9 give a group at 0 to 2, with entries for positions 1 and 2, and a group at
  // 3 with none, since a content held by a single file pairs with nothing.
  for (size_t g = 0; g < holdings.size();) {
    size_t end = g + 1;
    while (end < holdings.size() && holdings[end].content == holdings[g].content) ++end;
    for (size_t k = g + 1; k < end; ++k)
      entries.push_back({holdings[k].first, static_cast<uint32_t>(g), static_cast<uint32_t>(k)});
    g = end;
  }
  std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.at < b.at; });
  // Two files can share several contents but get one row. The first insertion wins, and it is the
  // earliest because the entries are sorted by instant. The key packs two 32-bit file indexes into
  // 64 bits, so different pairs cannot collide.
  std::unordered_set<uint64_t> paired;
  std::vector<Relationship> rows;
  for (const auto& entry : entries) {
    const uint32_t later = holdings[entry.position].file;
    // Say files a, b and c, in id order, share a content that b first held at 50 and c at 20. The
    // entry at 20 gives the pairs a, c and b, c; the entry at 50 gives a, b. The pair b, c is
    // dated 20 although b came to the content later, because only the to side's instant counts.
    for (uint32_t k = entry.group; k < entry.position; ++k) {
      const uint32_t earlier = holdings[k].file;
      if (!paired.insert((static_cast<uint64_t>(earlier) << 32) | later).second) continue;
      const auto& a = p.files[earlier];
      const auto& b = p.files[later];
      rows.push_back(identical_content(keep, a.id, b.id, a.current_path, b.current_path, entry.at,
                                       p.contents[holdings[entry.position].content]));
      // Rows arrive in order of instant, so stopping at the first one past the cap cannot miss an
      // earlier pair.
      if (static_cast<int64_t>(rows.size()) > kRelationshipPairCap) return cut_at_cap(rows, out);
    }
  }
  return cut_at_cap(rows, out);
}

// Walks the creations oldest first and looks each one's predecessor up, until one more than
// the cap has been found.
Result<bool> appeared_by_walking(const DatabaseLock& lock, std::string_view project_id, ProjectRelationships& keep,
                                 std::vector<Relationship>& out) {
  // The unary plus keeps the event type out of SQLite's choice of index, so one that suits the
  // project and the time order can be picked instead.
  KV_ASSIGN(creations, lock.prepare("SELECT c.file_id, c.timestamp, cf.current_path FROM events c "
                                    "JOIN files cf ON cf.id = c.file_id "
                                    "WHERE c.project_id = ?1 AND +c.event_type = 'CREATE' AND c.file_id IS NOT NULL "
                                    "ORDER BY c.timestamp ASC"));
  // Takes the newest event before the creation, inside the window and on another file;
  // appeared_from_database reaches the same instant through its subquery. LIMIT 1 means that of
  // several events at that instant just one is used.
  KV_ASSIGN(predecessor, lock.prepare("SELECT p.file_id, p.timestamp, pf.current_path FROM events p "
                                      "JOIN files pf ON pf.id = p.file_id "
                                      "WHERE p.project_id = ?1 AND p.timestamp < ?2 AND p.timestamp >= ?2 - ?4 "
                                      "AND p.file_id IS NOT NULL AND p.file_id <> ?3 "
                                      "ORDER BY p.timestamp DESC LIMIT 1"));
  KV_TRY(creations.bind_text(1, project_id));
  std::vector<Relationship> rows;
  // Counts rows found, not creations read: a creation with no predecessor in the window adds
  // nothing and the walk goes on.
  while (static_cast<int64_t>(rows.size()) <= kRelationshipPairCap) {
    KV_ASSIGN(row, creations.step());
    if (!row) break;
    const std::string file_id = creations.column_text(0);
    const int64_t at = creations.column_int(1);
    // SQLite refuses new bindings on a stepped statement until it is reset, and this one is
    // stepped once for each creation.
    KV_TRY(predecessor.reset());
    KV_TRY(predecessor.bind_text(1, project_id));
    KV_TRY(predecessor.bind_int(2, at));
    KV_TRY(predecessor.bind_text(3, file_id));
    KV_TRY(predecessor.bind_int(4, kAppearedAfterWindow));
    KV_ASSIGN(found, predecessor.step());
    if (!found) continue;
    rows.push_back(appeared_after(keep, keep.keep(predecessor.column_text(0)), keep.keep(predecessor.column_text(2)),
                                  keep.keep(file_id), keep.keep(creations.column_text(2)), at,
                                  predecessor.column_int(1)));
  }
  return cut_at_cap(rows, out);
}

void reoccupied_from_mirror(const ProjectHistory& p, std::vector<Relationship>& out) {
  // Only files with the same current_path can form a pair, so grouping by path avoids comparing
  // every file with every other. The keys are views into p, which must stay unchanged while the
  // map is in use.
  std::unordered_map<std::string_view, std::vector<uint32_t>> at_path;
  for (uint32_t f = 0; f < p.files.size(); ++f) at_path[p.files[f].current_path].push_back(f);
  std::vector<Relationship> rows;
  for (const auto& [path, files] : at_path) {
    if (files.size() < 2) continue;
    for (const uint32_t d : files) {
      const auto& dead = p.files[d];
      if (dead.status != StoredStatus::DELETED) continue;
      for (const uint32_t l : files) {
        const auto& live = p.files[l];
        // Equality passes: a file last seen at 100 pairs with one created at 100, but not with one
        // created at 99. When both files are deleted, each is tried as the dead one and this test
        // decides which pairing holds.
        if (live.id == dead.id || live.created_at < dead.last_seen_at) continue;
        rows.push_back(reoccupied(dead.id, live.id, dead.current_path, live.current_path, live.created_at));
      }
    }
  }
  // The map yields its paths in no set order, so the rows are put in order of instant here, as the
  // statement's ORDER BY does.
  std::stable_sort(rows.begin(), rows.end(), [](const Relationship& a, const Relationship& b) { return a.at < b.at; });
  out.insert(out.end(), rows.begin(), rows.end());
}

// The steps' lists as one, ordered by instant; at one instant the earlier step first, and
// within a step its own order (a stable sort of the lists put end to end).
std::vector<Relationship> merge_by_instant(std::array<std::vector<Relationship>, 4>& steps) {
  const auto earlier = [](const Relationship& a, const Relationship& b) { return a.at < b.at; };
  // The merge below is right only for sorted lists. The check costs one pass and spares a sort
  // when a step already came in order.
  for (auto& step : steps)
    if (!std::is_sorted(step.begin(), step.end(), earlier)) std::stable_sort(step.begin(), step.end(), earlier);
  size_t total = 0;
  for (const auto& step : steps) total += step.size();
  std::vector<Relationship> merged;
  merged.reserve(total);
  // next[k] is the first row of step k not yet taken. In the loop, best starts at steps.size(),
  // meaning none chosen; while merged is short of total some step still has rows, so best is a
  // real index by the time it is used.
  std::array<size_t, 4> next{};
  while (merged.size() < total) {
    size_t best = steps.size();
    for (size_t k = 0; k < steps.size(); ++k) {
      if (next[k] == steps[k].size()) continue;
      // The strict comparison keeps the lower step on a tie: next rows at 30, 20, 20 and 40 pick
      // step 1, not step 2.
      if (best == steps.size() || steps[k][next[k]].at < steps[best][next[best]].at) best = k;
    }
    merged.push_back(std::move(steps[best][next[best]++]));
  }
  return merged;
}

}  // namespace

// These texts are written as "kind" in the JSON, so changing one changes the output its readers
// see.
std::string_view relationship_kind_text(RelationshipKind kind) {
  switch (kind) {
    case RelationshipKind::SAME_IDENTITY: return "SAME_IDENTITY";
    case RelationshipKind::IDENTICAL_CONTENT: return "IDENTICAL_CONTENT";
    case RelationshipKind::APPEARED_AFTER: return "APPEARED_AFTER";
    case RelationshipKind::REOCCUPIED_PATH: return "REOCCUPIED_PATH";
  }
  return "SAME_IDENTITY";
}

// Division drops the remainder, and seconds run on until 90,000 ms: 1,999 gives "1 second", 89,999
// gives "89 seconds", and 90,000 to 119,999 gives "1 minute".
std::string describe_gap(int64_t g) {
  if (g < 1000) return std::to_string(g) + " ms";
  if (g < 90'000) return std::to_string(g / 1000) + (g >= 2000 ? " seconds" : " second");
  return std::to_string(g / 60'000) + (g >= 120'000 ? " minutes" : " minute");
}

Result<ProjectRelationships> project_relationships(const DatabaseLock& lock, HistoryCache* cache,
                                                   std::string_view project_id) {
  ProjectRelationships result;
  result.project_id = std::string(project_id);
  // One list per step, each in its statement's order.
  std::array<std::vector<Relationship>, 4> steps;
  bool cut_identical = false, cut_appeared = false;
  // The slot numbers matter: at one instant merge_by_instant puts the lower slot first, so both
  // branches must fill the same slot with the same kind of relationship.
  if (cache) {
    KV_ASSIGN(mirror, cache->detailed(lock, project_id));
    renames_from_mirror(*mirror, steps[0]);
    cut_identical = identical_from_mirror(*mirror, result, steps[1]);
    KV_ASSIGN(cut, appeared_by_walking(lock, project_id, result, steps[2]));
    cut_appeared = cut;
    reoccupied_from_mirror(*mirror, steps[3]);
  } else {
    KV_TRY(renames_from_database(lock, project_id, result, steps[0]));
    KV_ASSIGN(identical, identical_from_database(lock, project_id, result, steps[1]));
    KV_ASSIGN(appeared, appeared_from_database(lock, project_id, result, steps[2]));
    cut_identical = identical;
    cut_appeared = appeared;
    KV_TRY(reoccupied_from_database(lock, project_id, result, steps[3]));
  }
  result.relationships = merge_by_instant(steps);
  result.truncated = cut_identical || cut_appeared;
  return result;
}

std::string write_project_relationships(const ProjectRelationships& r) {
  std::string out;
  // An estimate that only spares regrowth: an allowance for the fixed text plus the lengths of the
  // strings. Escaping can make the output longer, and then the string simply grows.
  size_t estimate = 64 + r.project_id.size();
  for (const auto& x : r.relationships)
    estimate += 140 + x.from_file_id.size() + x.to_file_id.size() + x.from_label.size() + x.to_label.size() +
                x.detail.size();
  out.reserve(estimate);
  JsonTextWriter w(out);
  w.begin_object();
  w.member("project_id", r.project_id);
  w.key("relationships");
  w.begin_array();
  for (const auto& x : r.relationships) {
    w.begin_object();
    w.member("kind", relationship_kind_text(x.kind));
    w.member("grade", grade_text(x.grade));
    w.member("from_file_id", x.from_file_id);
    w.member("to_file_id", x.to_file_id);
    w.member("from_label", x.from_label);
    w.member("to_label", x.to_label);
    w.member("at", x.at);
    w.member("detail", x.detail);
    w.end_object();
  }
  w.end_array();
  w.member("truncated", r.truncated);
  w.end_object();
  return out;
}

}  // namespace kelvoran
