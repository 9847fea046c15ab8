#pragma once
// What the measured routes leave unsettled: a pair measured both ways round that disagrees, a
// chain whose steps disagree, several contents each connected at INFERRED, and pixels that say
// one order while the recorded times say the other.
#include <map>
#include <string>
#include <vector>

#include "continuity/continuity_report.hpp"

namespace kelvoran {

using ContentNodeMap = std::map<std::string, ContentNode, std::less<>>;

// The pair (from, to) measured with opposite stored and new directions.
Ambiguity opposite_orderings(const std::string& from, const std::string& to);

// Each appends to `ambiguities` for the kept, ordered paths.
void note_chain_disagreements(const std::vector<ContinuityPath>& paths, std::vector<Ambiguity>& ambiguities);
void note_multiple_ancestors(const std::vector<ContinuityPath>& paths, std::vector<Ambiguity>& ambiguities);
// Only when the subject's node has an earliest time.
void note_temporal_tension(const std::vector<ContinuityPath>& paths, const std::string& subject_hash,
                           const ContentNodeMap& nodes, std::vector<Ambiguity>& ambiguities);

// Stable, by kind in its declared order, then by the involved hashes element by element (byte
// order, a prefix first); of consecutive entries with the same kind and involved hashes only
// the first stays.
void order_ambiguities(std::vector<Ambiguity>& ambiguities);

}  // namespace kelvoran
