#pragma once
// A claim: one conclusion the interface shows and can ask to have accounted for. Each kind names
// its subject by one text, used as given (only its length is checked, by the command).
#include <string>
#include <string_view>

#include "core/value_reader.hpp"

namespace kelvoran {

enum class ClaimKind { RELATION, ANCHOR, OCCURRENCE, PRESERVATION };

struct Claim {
  ClaimKind kind = ClaimKind::ANCHOR;
  std::string value{};  // the relation id, content hash, snapshot id or preservation id

  // {"kind": K, member: text} (members in any order, others ignored) or [K, text]. The refusal
  // texts are the strict reader's: missing field, unknown variant, duplicate field, invalid
  // type ("internally tagged enum Claim", "a string") and invalid length.
  static Reading<Claim> read_argument(const Json& value, const JsonDocument& doc);
  bool operator==(const Claim&) const = default;
};

std::string_view claim_kind_name(ClaimKind kind);
// The member that carries the value: "id", "content_hash", "snapshot_id" or "id".
std::string_view claim_member_name(ClaimKind kind);
// The argument name its length is checked under: "claim." + the member name.
std::string claim_field_name(ClaimKind kind);

}  // namespace kelvoran
