/*
 * Gives a match basis its fixed text and stores that text in JSON records.
 */
#include "memory/match_basis.hpp"

#include <string>

namespace kelvoran {

std::string_view match_basis_name(MatchBasis basis) {
  switch (basis) {
    case MatchBasis::BYTE_IDENTITY: return "BYTE_IDENTITY";
    case MatchBasis::MEASURED: return "MEASURED";
    case MatchBasis::UNVERIFIABLE: return "UNVERIFIABLE";
  }
  // A value outside the enumerators gets the name that claims least.
  return "UNVERIFIABLE";
}

void serialize_match_basis(Json& object, MatchBasis basis) { object["basis"] = std::string(match_basis_name(basis)); }

}  // namespace kelvoran
