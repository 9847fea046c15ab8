#pragma once
// The frozen quotation of a continuity route: what the archive had stored about each step of the
// route when the user chose it. Nothing is measured here.
#include <cstddef>
#include <string>
#include <vector>

#include "core/engine_error.hpp"
#include "database/database.hpp"
#include "preservation/records/preservation_store.hpp"

namespace kelvoran {

// One lock hold per adjacent pair of nodes (in the order received, repeats included; a pair of
// equal texts is skipped). A pair yields a relation when both contents have an artifact at the
// current analysis version and a relation is stored between them in either direction; it is
// quoted from the first node to the second whichever way it was stored.
Result<std::vector<PreservedRelation>> gather_route_evidence(const Database& database,
                                                             const std::vector<std::string>& nodes);

// "A {hops}-step route across {n} content identities" without evidence, else
// "A {hops}-step route graded {weakest grade}".
std::string default_route_label(size_t distinct_nodes, const std::vector<PreservedRelation>& evidence);

}  // namespace kelvoran
