#pragma once
// What a memory match's verdict rests on: the same bytes, a measurement of the pixels, or
// nothing that could be compared.
#include <string_view>

#include "core/json.hpp"

namespace kelvoran {

enum class MatchBasis { BYTE_IDENTITY, MEASURED, UNVERIFIABLE };

std::string_view match_basis_name(MatchBasis basis);

// Writes the key "basis" with the basis's name into the enclosing record's object.
void serialize_match_basis(Json& object, MatchBasis basis);

}  // namespace kelvoran
