/*
 * Reads a claim from JSON in its object or array form, and supplies the names under which its kind
 * and value are written. Both forms read the kind first, because it decides which member or
 * variant the rest is checked against, and then the text. The first problem met ends the reading
 * and is returned as its reason. The same name functions serve the explanation's serializer, so
 * the two sides agree on spelling.
 */
#include "provenance/claim.hpp"

#include <array>
#include <optional>

namespace kelvoran {
namespace {

// Reading pairs this table with kKinds by position, while claim_kind_name indexes it by the
// enumerator's number. Both tables and the ClaimKind declaration must therefore keep one order,
// and a new kind goes in the same place in all three.
constexpr std::array<std::string_view, 4> kKindNames = {"RELATION", "ANCHOR", "OCCURRENCE", "PRESERVATION"};
constexpr std::array<ClaimKind, 4> kKinds = {ClaimKind::RELATION, ClaimKind::ANCHOR, ClaimKind::OCCURRENCE,
                                             ClaimKind::PRESERVATION};

// How the array form names a variant given without its value.
std::string_view variant_expecting(ClaimKind kind) {
  // Leaving out a default case lets compilers that warn about unhandled enumerators point at a
  // forgotten kind. The return after the switch serves values outside the enum.
  switch (kind) {
    case ClaimKind::RELATION: return "struct variant Claim::Relation with 1 element";
    case ClaimKind::ANCHOR: return "struct variant Claim::Anchor with 1 element";
    case ClaimKind::OCCURRENCE: return "struct variant Claim::Occurrence with 1 element";
    case ClaimKind::PRESERVATION: return "struct variant Claim::Preservation with 1 element";
  }
  return "struct variant Claim::Anchor with 1 element";
}

Reading<ClaimKind> read_kind(const Json& value) {
  if (!value.is_string()) return std::unexpected(invalid_type_reason(value, "variant identifier"));
  const auto& text = value.get_ref<const std::string&>();
  for (size_t i = 0; i < kKinds.size(); ++i) {
    if (kKindNames[i] == text) return kKinds[i];
  }
  return std::unexpected(unknown_variant_reason(text, kKindNames));
}

Reading<std::string> read_text(const Json& value) {
  if (!value.is_string()) return std::unexpected(invalid_type_reason(value, "a string"));
  return value.get<std::string>();
}

Reading<Claim> read_object_form(const Json& value, const JsonDocument& doc) {
  const auto kind_value = required_member(value, "kind", doc);
  if (!kind_value) return std::unexpected(std::move(kind_value.error()));
  auto kind = read_kind(**kind_value);
  if (!kind) return std::unexpected(std::move(kind.error()));
  // The kind picks the member, so {"kind": "ANCHOR", "id": "x"} is refused for lacking
  // content_hash, even though an id is present.
  const auto member_value = required_member(value, claim_member_name(*kind), doc);
  if (!member_value) return std::unexpected(std::move(member_value.error()));
  auto text = read_text(**member_value);
  if (!text) return std::unexpected(std::move(text.error()));
  return Claim{*kind, std::move(*text)};
}

Reading<Claim> read_array_form(const Json& value) {
  if (value.empty()) return std::unexpected(missing_field_reason("kind"));
  auto kind = read_kind(value[0]);
  if (!kind) return std::unexpected(std::move(kind.error()));
  // The reported length counts only what follows the kind, so ["ANCHOR"] is described as length 0
  // where 1 element was expected.
  if (value.size() == 1) return std::unexpected(invalid_length_reason(0, variant_expecting(*kind)));
  auto text = read_text(value[1]);
  if (!text) return std::unexpected(std::move(text.error()));
  // Excess elements are checked after the text, so ["ANCHOR", 5, 6] is refused for the type of 5.
  // Here the whole array is counted: ["ANCHOR", "x", "y"] reports 3.
  if (value.size() > 2) return std::unexpected(invalid_length_reason(value.size(), "fewer elements in array"));
  return Claim{*kind, std::move(*text)};
}

}  // namespace

Reading<Claim> Claim::read_argument(const Json& value, const JsonDocument& doc) {
  if (value.is_object()) return read_object_form(value, doc);
  if (value.is_array()) return read_array_form(value);
  return std::unexpected(invalid_type_reason(value, "internally tagged enum Claim"));
}

std::string_view claim_kind_name(ClaimKind kind) { return kKindNames[static_cast<size_t>(kind)]; }

std::string_view claim_member_name(ClaimKind kind) {
  switch (kind) {
    case ClaimKind::ANCHOR: return "content_hash";
    case ClaimKind::OCCURRENCE: return "snapshot_id";
    case ClaimKind::RELATION:
    case ClaimKind::PRESERVATION: return "id";
  }
  return "id";
}

std::string claim_field_name(ClaimKind kind) { return "claim." + std::string(claim_member_name(kind)); }

}  // namespace kelvoran
