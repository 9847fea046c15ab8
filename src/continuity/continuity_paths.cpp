/*
 * Walks the graph of measured edges depth first from one subject and turns each step taken into a
 * route of its own. The walk keeps a single current route, which grows before each recursive call
 * and shrinks after it, and copies it into a finished path at every step. One comparison decides
 * both which routes a destination keeps during the walk and how the final list is ordered. Edges
 * are sorted by id first, so the result does not depend on their input order as long as the ids
 * differ.
 */
#include "continuity/continuity_paths.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <map>
#include <optional>
#include <set>

namespace kelvoran {
namespace {

using Adjacency = std::map<std::string, std::vector<const MeasuredEdge*>, std::less<>>;

// A route's grade: its weakest step, and a measured route is never more than INFERRED.
Grade weakest_grade(const std::vector<PathHop>& hops) {
  // Grades compare from strong to weak, so the largest value is the weakest step. The start value
  // is the strongest grade and gives way to any weaker one.
  Grade weakest = Grade::FACT;
  for (const auto& hop : hops) weakest = std::max(weakest, hop.grade);
  return weakest;
}

// A route whose steps are all FACT still comes out as INFERRED, while POSSIBLE and UNKNOWN pass
// through unchanged.
Grade route_grade(Grade weakest) {
  if (weakest == Grade::POSSIBLE || weakest == Grade::UNKNOWN) return weakest;
  return Grade::INFERRED;
}

// Contradiction is tested before missing direction, so steps that say earlier, undetermined and
// later give CONTRADICTION, not UNORIENTED.
PathOrientation route_orientation(const std::vector<PathHop>& hops) {
  bool earlier = false, later = false, undetermined = false;
  for (const auto& hop : hops) {
    earlier |= hop.direction == Direction::CANDIDATE_IS_EARLIER;
    later |= hop.direction == Direction::CANDIDATE_IS_LATER;
    undetermined |= hop.direction == Direction::UNDETERMINED;
  }
  if (earlier && later) return {PathDirection::UNDETERMINED, PathConflict::CONTRADICTION};
  if (undetermined) return {PathDirection::UNDETERMINED, PathConflict::UNORIENTED};
  // Here the steps all agree, so one flag decides. This relies on the route having at least one
  // step, as an empty one would come out as later.
  return {earlier ? PathDirection::FAR_END_IS_EARLIER : PathDirection::FAR_END_IS_LATER, std::nullopt};
}

// The sentences begin with a space because they are appended directly to the step's summary.
const char* one_step_direction_sentence(PathDirection direction) {
  switch (direction) {
    case PathDirection::FAR_END_IS_EARLIER: return " The recorded version holds the earlier state of the two.";
    case PathDirection::FAR_END_IS_LATER: return " The recorded version holds the later state of the two.";
    case PathDirection::UNDETERMINED: break;
  }
  return " Which of the two came first was not established by the measurement.";
}

// Expects the grade of the weakest step, before route_grade limits it.
const char* chain_grade_sentence(Grade weakest) {
  switch (weakest) {
    case Grade::POSSIBLE:
      return "At least one step in this chain is only POSSIBLE, so the whole chain is only POSSIBLE, however "
             "convincing the other steps are.";
    case Grade::UNKNOWN: return "This chain is not established.";
    default: break;
  }
  return "Every step passed the strong threshold for its own test, and the chain is only as good as the weakest of "
         "them.";
}

// Used for two steps or more. Three steps read "through 2 intermediate images" and two read
// "through 1 intermediate image". An undetermined direction gets the same sentence whether the
// steps contradict each other or one of them has no direction.
std::string chain_statement(const std::vector<PathHop>& hops, Grade weakest, PathDirection direction) {
  const size_t steps = hops.size();
  const char* direction_sentence = direction == PathDirection::UNDETERMINED
                                       ? " The steps do not agree on a direction, so none is claimed."
                                       : " Every step agreed on which side holds the earlier state.";
  return fmt::format(
      "{} separate measurements connect this image to that recorded content, through {} intermediate {}. KELVORAN "
      "is not claiming a single transformation took place: it is showing the chain it measured. {}{}",
      steps, steps - 1, steps == 2 ? "image" : "images", chain_grade_sentence(weakest), direction_sentence);
}

// For a subject starting with 0123456789ab and edges e1 and e2 the id is "0123456789ab:e1|e2". The
// edges stand in walking order, which lets the id serve as the last tie-break in compare_paths.
std::string path_id(const std::string& subject_hash, const std::vector<PathHop>& hops) {
  std::string id = subject_hash.substr(0, 12) + ":";
  for (size_t i = 0; i < hops.size(); ++i) {
    if (i > 0) id += '|';
    id += hops[i].edge_id;
  }
  return id;
}

// The nodes start with the subject and hold one more entry than the hops, so the last node is
// where the route ends. The destination's earliest time is not set here.
ContinuityPath record_route(const std::string& subject_hash, const std::vector<std::string>& nodes,
                            const std::vector<PathHop>& hops) {
  ContinuityPath path;
  path.id = path_id(subject_hash, hops);
  path.nodes = nodes;
  path.hops = hops;
  path.destination = nodes.back();
  const Grade weakest = weakest_grade(hops);
  path.grade = route_grade(weakest);
  path.direction = route_orientation(hops);
  if (hops.size() == 1) {
    path.relation = hops.front().relation;
    path.statement = hops.front().summary + one_step_direction_sentence(path.direction.direction);
  } else {
    path.statement = chain_statement(hops, weakest, path.direction.direction);
  }
  return path;
}

bool established(const ContinuityPath& path) { return path.direction.direction != PathDirection::UNDETERMINED; }

// <0 when a comes first.
int compare_paths(const ContinuityPath& a, const ContinuityPath& b) {
  if (a.grade != b.grade) return a.grade < b.grade ? -1 : 1;
  if (a.hops.size() != b.hops.size()) return a.hops.size() < b.hops.size() ? -1 : 1;
  if (established(a) != established(b)) return established(a) ? -1 : 1;
  if (a.destination_earliest_at != b.destination_earliest_at) {
    if (!a.destination_earliest_at) return 1;
    if (!b.destination_earliest_at) return -1;
    return *a.destination_earliest_at < *b.destination_earliest_at ? -1 : 1;
  }
  if (const int c = a.destination.compare(b.destination); c != 0) return c;
  return a.id.compare(b.id);
}

// The depth-first walk of the enumeration, with the route it is on.
class RouteWalk {
 public:
  RouteWalk(const std::string& subject_hash, const Adjacency& adjacency)
      : subject_(subject_hash), adjacency_(adjacency) {
    nodes_.push_back(subject_hash);
    on_route_.insert(subject_hash);
  }

  // The node must be the last one on the current route. Each step taken is recorded before the
  // walk goes deeper, so a route's prefixes come before it.
  void extend_from(const std::string& node) {
    const auto listed = adjacency_.find(node);
    if (listed == adjacency_.end()) return;
    const auto& edges = listed->second;
    // At the step limit the walk only looks for an edge leading to a node not yet on the route.
    // One is enough, and the stop is counted once however many there are.
    if (hops_.size() >= kMaxPathSteps) {
      for (const MeasuredEdge* edge : edges) {
        if (!on_route_.contains(other_end(*edge, node))) {
          ++out_.truncated_at_depth;
          return;
        }
      }
      return;
    }
    for (const MeasuredEdge* edge : edges) {
      // The count covers the whole walk, not one branch. Once it is reached, the outer calls also
      // stop when they come to their next edge.
      if (out_.paths_explored >= kPathWalkBudget) {
        out_.path_budget_exhausted = true;
        return;
      }
      const std::string& next = other_end(*edge, node);
      // Keeps routes simple. Edges are listed at both ends, so the edge just walked turns up again
      // at its far end and is counted here too.
      if (on_route_.contains(next)) {
        ++out_.cycles_avoided;
        continue;
      }
      // These three calls belong together: whatever step_along adds, step_back must remove before
      // the next edge is tried.
      step_along(*edge, node, next);
      extend_from(next);
      step_back(next);
    }
  }

  // The kept routes in the order they were found.
  PathEnumeration take() {
    for (auto& route : found_) {
      if (route) out_.paths.push_back(std::move(*route));
    }
    return std::move(out_);
  }

 private:
  // The node must be one of the edge's two ends. The result refers to the edge's own string, so it
  // stays valid while the route grows and shrinks.
  static const std::string& other_end(const MeasuredEdge& edge, const std::string& node) {
    return edge.from == node ? edge.to : edge.from;
  }

  void step_along(const MeasuredEdge& edge, const std::string& from, const std::string& to) {
    PathHop hop;
    hop.edge_id = edge.id;
    hop.from = from;
    hop.to = to;
    hop.reversed = edge.to == from;
    hop.grade = edge.grade;
    hop.relation = edge.relation;
    hop.summary = edge.summary;
    // An edge stored from a to b as CANDIDATE_IS_LATER reads as CANDIDATE_IS_EARLIER when walked
    // from b to a. Without this the directions along a route could not be compared.
    hop.direction = hop.reversed ? inverted_direction(edge.direction) : edge.direction;
    hops_.push_back(std::move(hop));
    nodes_.push_back(to);
    on_route_.insert(to);
    ++out_.paths_explored;
    // Runs after the new hop and node are in place, because the recorded route is built from both
    // lists.
    keep_if_among_strongest(to, record_route(subject_, nodes_, hops_));
  }

  // A destination keeps the routes that come first in the path order, not the first found: a
  // direct measurement must not lose its place to longer, weaker routes the walk reached first.
  // Whichever route loses its place, the arriving one or a kept one, counts as dropped.
  void keep_if_among_strongest(const std::string& to, ContinuityPath route) {
    std::vector<size_t>& kept = kept_per_destination_[to];
    if (kept.size() < kPathsPerDestination) {
      kept.push_back(found_.size());
      found_.push_back(std::move(route));
      return;
    }
    ++out_.dropped_per_destination;
    // Later in the path order means weaker, so the maximum is the route to give up.
    const auto weakest = std::max_element(kept.begin(), kept.end(), [&](size_t a, size_t b) {
      return compare_paths(*found_[a], *found_[b]) < 0;
    });
    // On a tie the route already kept stays.
    if (compare_paths(route, *found_[*weakest]) >= 0) return;
    // The slot is emptied rather than erased, because the other kept lists hold indexes into this
    // vector. With 7 slots and kept {0, 2, 5}, displacing route 2 empties that slot and leaves {0,
    // 7, 5}.
    found_[*weakest].reset();
    *weakest = found_.size();
    found_.push_back(std::move(route));
  }

  // Undoes the route but not the counters, which add up over the whole walk.
  void step_back(const std::string& to) {
    on_route_.erase(to);
    nodes_.pop_back();
    hops_.pop_back();
  }

  // The subject and the adjacency are held by reference and must outlive the walk.
  const std::string& subject_;
  const Adjacency& adjacency_;
  std::vector<std::string> nodes_;
  std::vector<PathHop> hops_;
  // Holds the same nodes as the node list, for quick lookup.
  std::set<std::string, std::less<>> on_route_;
  std::vector<std::optional<ContinuityPath>> found_;  // in the order found; a displaced route is emptied
  std::map<std::string, std::vector<size_t>, std::less<>> kept_per_destination_;  // indices into found_
  // The counters are filled during the walk, the paths only in take.
  PathEnumeration out_;
};

}  // namespace

Direction inverted_direction(Direction direction) {
  switch (direction) {
    case Direction::CANDIDATE_IS_EARLIER: return Direction::CANDIDATE_IS_LATER;
    case Direction::CANDIDATE_IS_LATER: return Direction::CANDIDATE_IS_EARLIER;
    case Direction::UNDETERMINED: break;
  }
  return Direction::UNDETERMINED;
}

// The adjacency stores pointers into the caller's edges, which stay in place for the whole call.
PathEnumeration enumerate_continuity_paths(const std::string& subject_hash, const std::vector<MeasuredEdge>& edges) {
  std::vector<const MeasuredEdge*> by_id;
  by_id.reserve(edges.size());
  for (const auto& edge : edges) by_id.push_back(&edge);
  std::stable_sort(by_id.begin(), by_id.end(),
                   [](const MeasuredEdge* a, const MeasuredEdge* b) { return a->id < b->id; });
  Adjacency adjacency;
  for (const MeasuredEdge* edge : by_id) {
    // Listing an edge under both ends lets the walk cross it either way; step_along marks the
    // crossing as reversed when needed.
    adjacency[edge->from].push_back(edge);
    adjacency[edge->to].push_back(edge);
  }
  RouteWalk walk(subject_hash, adjacency);
  walk.extend_from(subject_hash);
  return walk.take();
}

// Expects the destination times to be filled in if they are to affect the order; paths without one
// come after those with one when grade, length and established direction are equal.
void order_continuity_paths(std::vector<ContinuityPath>& paths) {
  std::stable_sort(paths.begin(), paths.end(),
                   [](const ContinuityPath& a, const ContinuityPath& b) { return compare_paths(a, b) < 0; });
}

}  // namespace kelvoran
