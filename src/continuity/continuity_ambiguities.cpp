/*
 * Builds and tidies the entries that tell a reader what the measurements do not settle. One
 * function returns a single entry for a pair; the note functions scan the paths and append to a
 * list the caller owns. The final ordering step sorts that list and removes repeats, so it belongs
 * after all the appending. An entry's identity is its kind plus the hashes involved, and its text
 * plays no part.
 */
#include "continuity/continuity_ambiguities.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace kelvoran {

// The hashes keep the order they are given in, so (a, b) and (b, a) would count as different
// entries in order_ambiguities.
Ambiguity opposite_orderings(const std::string& from, const std::string& to) {
  return {AmbiguityKind::AMBIGUOUS_DIRECTION,
          {from, to},
          "Measured both ways round, these two images support opposite orderings. KELVORAN is not choosing between "
          "them, and it is not using their recorded times to break the tie."};
}

void note_chain_disagreements(const std::vector<ContinuityPath>& paths, std::vector<Ambiguity>& ambiguities) {
  for (const auto& path : paths) {
    // A single step cannot disagree with itself. A chain that merely contains an undetermined step
    // carries a different conflict and is not reported here, because its steps do not contradict
    // each other.
    if (path.hops.size() < 2 || path.direction.conflict != PathConflict::CONTRADICTION) continue;
    ambiguities.push_back({AmbiguityKind::UNORIENTED_CHAIN, path.nodes,
                           "The steps in this chain disagree about which end holds the earlier state, so no "
                           "direction is claimed for it."});
  }
}

// Adds at most one entry for the whole list of paths, naming every destination reached at
// INFERRED.
void note_multiple_ancestors(const std::vector<ContinuityPath>& paths, std::vector<Ambiguity>& ambiguities) {
  std::vector<std::string> destinations;
  for (const auto& path : paths) {
    if (path.grade == Grade::INFERRED) destinations.push_back(path.destination);
  }
  // Several paths may lead to the same content, so destinations are sorted and made unique before
  // counting: paths to x, y and x give 2. Sorting also makes the involved hashes independent of
  // the path order.
  std::sort(destinations.begin(), destinations.end());
  destinations.erase(std::unique(destinations.begin(), destinations.end()), destinations.end());
  if (destinations.size() < 2) return;
  // Taken before the vector is moved into the entry, after which its size can no longer be relied
  // on.
  const size_t count = destinations.size();
  ambiguities.push_back({AmbiguityKind::MULTIPLE_ANCESTORS, std::move(destinations),
                         fmt::format("{} different pieces of recorded content are each connected to this image at "
                                     "INFERRED. They are all shown, ranked. KELVORAN is not picking one: the evidence "
                                     "supports each of them, and a single answer would be a choice rather than a "
                                     "finding.",
                                     count)});
}

// Compares the direction claimed by each path with the recorded times of its two ends. Two paths
// to the same destination can each add an entry with the same hashes, which order_ambiguities then
// reduces to the first one appended.
void note_temporal_tension(const std::vector<ContinuityPath>& paths, const std::string& subject_hash,
                           const ContentNodeMap& nodes, std::vector<Ambiguity>& ambiguities) {
  const auto subject = nodes.find(subject_hash);
  if (subject == nodes.end() || !subject->second.earliest_at) return;
  const int64_t subject_at = *subject->second.earliest_at;
  for (const auto& path : paths) {
    const auto destination = nodes.find(path.destination);
    // Without a recorded time for the destination there is nothing to compare, so the path is
    // passed over.
    if (destination == nodes.end() || !destination->second.earliest_at) continue;
    const int64_t destination_at = *destination->second.earliest_at;
    const char* state = nullptr;
    const char* order = nullptr;
    // Equal times count as tension here but not in the branch below, where the comparison is
    // strict. With the subject at 100, a destination at 150 or at 100 that the pixels call earlier
    // is reported as recorded second; one called later is reported only below 100.
    if (path.direction.direction == PathDirection::FAR_END_IS_EARLIER && destination_at >= subject_at) {
      state = "earlier";
      order = "second";
    } else if (path.direction.direction == PathDirection::FAR_END_IS_LATER && destination_at < subject_at) {
      state = "later";
      order = "first";
    } else {
      continue;
    }
    ambiguities.push_back({AmbiguityKind::TEMPORAL_TENSION,
                           {subject_hash, path.destination},
                           fmt::format("The pixels say the recorded version holds the {} state, and KELVORAN "
                                       "recorded it {}. Both can be true, content is often saved long after it was "
                                       "made, so neither is being corrected to match the other.",
                                       state, order)});
  }
}

// std::unique removes only neighbours, so the sort has to bring equal entries together first. The
// sort is stable, so among entries with the same kind and hashes the one appended first survives,
// along with its text.
void order_ambiguities(std::vector<Ambiguity>& ambiguities) {
  std::stable_sort(ambiguities.begin(), ambiguities.end(), [](const Ambiguity& a, const Ambiguity& b) {
    if (a.kind != b.kind) return a.kind < b.kind;
    return a.involves < b.involves;
  });
  const auto repeats = std::unique(ambiguities.begin(), ambiguities.end(), [](const Ambiguity& a, const Ambiguity& b) {
    return a.kind == b.kind && a.involves == b.involves;
  });
  ambiguities.erase(repeats, ambiguities.end());
}

}  // namespace kelvoran
