/*
 * Turns a user's choice of content into a stored preservation set, and answers with that set as
 * read back or with the identities that were missing. Both entry points check sizes, drop repeats
 * and end in record_preservation, which checks the identities, looks at the object store, writes
 * through insert_preservation_set and reads the set back. Presence is looked at twice: once before
 * the write, to refuse early, and again inside the transaction, whose answer is the one stored and
 * reported.
 */
#include "preservation/preserving.hpp"

#include <fmt/format.h>

#include <unordered_set>

#include "core/clock.hpp"
#include "core/limits.hpp"
#include "database/record_id.hpp"
#include "logging/logger.hpp"
#include "preservation/route_evidence.hpp"
#include "core/json_text_writer.hpp"

namespace kelvoran {
namespace {

constexpr size_t kQuotedCharacters = 16;

// UTF-8 continuation bytes have the form 10xxxxxx: in the two bytes C3 A9 of "é", A9 & C0 is 80,
// so only C3 starts a character.
bool is_continuation_byte(unsigned char byte) { return (byte & 0xC0) == 0x80; }

size_t count_scalars(std::string_view text) {
  size_t count = 0;
  for (unsigned char byte : text) count += is_continuation_byte(byte) ? 0 : 1;
  return count;
}

// The byte length of the first `n` characters.
size_t prefix_bytes(std::string_view text, size_t n) {
  // The cut falls on the first byte of character n + 1, so no character is split: for "aéb" and n
  // = 2, "b" starts at byte 3 and 3 is returned.
  size_t seen = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if (is_continuation_byte(static_cast<unsigned char>(text[i]))) continue;
    if (seen == n) return i;
    ++seen;
  }
  return text.size();
}

// Exactly 64 characters of 0-9 and a-f.
bool has_identity_form(std::string_view text) {
  // The size is in bytes, which equals characters here because the loop below accepts ASCII only.
  if (text.size() != 64) return false;
  for (char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

EngineError not_an_identity(std::string_view text) {
  return invalid(quote_rejected_text(text) +
                 " is not a content identity, so it cannot be preserved. A content identity is 64 lowercase "
                 "hexadecimal characters. Content that was recorded and has since been released is a different "
                 "matter and can be preserved as it always could.");
}

// Has the signature of PresenceProbe. The context must point to an ObjectStore, since the cast
// cannot check it; record_preservation passes the address of its store.
bool object_present_probe(const void* store, std::string_view hash) {
  return object_file_present(static_cast<const ObjectStore*>(store)->root(), hash);
}

// Serves both looks at the store, so `members` may be the early list or the one from the
// transaction. The missing hashes keep the order of the selection, and `preserved` stays false by
// default.
PreservationResult incomplete(const std::vector<MemberAvailability>& members) {
  PreservationResult result;
  for (const MemberAvailability& member : members) {
    if (!member.present) result.missing.push_back(member.content_hash);
  }
  const size_t m = result.missing.size();
  result.statement = fmt::format(
      "Nothing was preserved. {} of the {} selected content {} not available, and you asked for the complete "
      "route or nothing.",
      m, members.size(), m == 1 ? "identity is" : "identities are");
  return result;
}

Status check_label(const std::string& label) { return check_text_length("label", label, kNameLimitBytes); }

}  // namespace

// The set holds views into `texts`, which stays unchanged during the loop, so each string is
// copied only when it is kept. The list a, b, a gives a, b.
std::vector<std::string> distinct_in_order(const std::vector<std::string>& texts) {
  std::unordered_set<std::string_view> seen;
  seen.reserve(texts.size());
  std::vector<std::string> distinct;
  distinct.reserve(texts.size());
  for (const std::string& text : texts) {
    if (seen.insert(text).second) distinct.push_back(text);
  }
  return distinct;
}

std::string quote_rejected_text(std::string_view text) {
  if (text.empty()) return "an empty string";
  const size_t characters = count_scalars(text);
  if (characters <= kQuotedCharacters) return fmt::format("\"{}\"", text);
  // substr counts bytes while the limit counts characters, so prefix_bytes converts one to the
  // other. A text of 17 characters is the shortest that gets cut.
  return fmt::format("\"{}\u2026\" ({} characters)", text.substr(0, prefix_bytes(text, kQuotedCharacters)),
                     characters);
}

// Both callers in this file pass `hashes` without repeats. The insert would tolerate a repeat, but
// the member and secured counts in the log would then count it twice.
Result<PreservationResult> record_preservation(const PreservationService& service, PreservationSource source,
                                               const std::optional<std::string>& subject_hash,
                                               const std::string& label, const std::vector<std::string>& hashes,
                                               std::vector<PreservedRelation> evidence, Completeness completeness) {
  if (hashes.empty()) return fail(invalid("a preservation must name at least one piece of content"));
  for (const std::string& hash : hashes) {
    if (!has_identity_form(hash)) return fail(not_an_identity(hash));
  }
  // The subject needs only the form of an identity; it may be absent from `hashes`.
  if (subject_hash && !has_identity_form(*subject_hash)) return fail(not_an_identity(*subject_hash));

  const ObjectStore& store = service.store();
  std::vector<MemberAvailability> members;
  members.reserve(hashes.size());
  bool all_present = true;
  for (const std::string& hash : hashes) {
    members.push_back({hash, object_file_present(store.root(), hash)});
    all_present = all_present && members.back().present;
  }
  const bool complete_or_nothing = completeness == Completeness::REQUIRE_COMPLETE_PATH;
  // This early answer spares a transaction. With AVAILABLE_MEMBERS the set is written even when no
  // member is present, each absent one being recorded as unavailable.
  if (complete_or_nothing && !all_present) return incomplete(members);

  PreservationDraft draft{new_record_id("prs"), label, source, subject_hash, std::move(evidence), unix_millis()};
  // Presence is asked again inside the writing transaction: what it records is what was true
  // while the set became a holder, so a collection cannot take bytes reported secured.
  KV_ASSIGN(written, insert_preservation_set(service.database(), draft, members, object_present_probe, &store,
                                             complete_or_nothing));
  // Reached when a member seen by the first look was gone by the second, so the answer is built
  // from the newer list.
  if (!written.written) return incomplete(written.members);
  size_t secured = 0;
  for (const MemberAvailability& member : written.members) secured += member.present ? 1 : 0;
  log_info("kelvoran_lib::preservation", "recorded a preservation",
           {{"id", draft.id}, {"members", std::to_string(hashes.size())}, {"secured", std::to_string(secured)}});

  // The set is loaded under a new lock hold, which ends with this block, before
  // assess_preservation is given the database itself.
  std::optional<PreservationSet> read_back;
  {
    service.database().count_query();
    auto lock = lock_database(service.database());
    KV_ASSIGN(loaded, load_preservation_set(lock, draft.id));
    read_back = std::move(loaded);
  }
  if (!read_back) return fail(internal_error("a preservation was written and could not be read back"));
  KV_ASSIGN(listed, assess_preservation(service.database(), store, std::move(*read_back)));
  PreservationResult result;
  result.preserved = true;
  result.listed = std::move(listed);
  return result;
}

Result<PreservationResult> preserve_content(const PreservationService& service,
                                            const std::vector<std::string>& content_hashes, const std::string& label,
                                            Completeness completeness) {
  // The limit applies to the list as sent, repeats included, because it is checked before
  // distinct_in_order runs.
  KV_TRY(check_id_list("content_hashes", content_hashes, kPreservationListLimit));
  KV_TRY(check_label(label));
  return record_preservation(service, PreservationSource::MANUAL, std::nullopt, label,
                             distinct_in_order(content_hashes), {}, completeness);
}

Result<PreservationResult> preserve_continuity_path(const PreservationService& service,
                                                    const PathSelection& selection,
                                                    const std::optional<std::string>& label,
                                                    Completeness completeness) {
  KV_TRY(check_id_list("selection.nodes", selection.nodes, kPreservationListLimit));
  if (selection.subject_hash) {
    KV_TRY(check_text_length("selection.subject_hash", *selection.subject_hash, kIdLimitBytes));
  }
  if (label) KV_TRY(check_label(*label));
  std::vector<std::string> members = distinct_in_order(selection.nodes);
  // Counted after repeats are dropped, so a route A, A is refused as a single piece of content.
  if (members.size() < 2) {
    return fail(invalid(
        "a route must name at least two pieces of content; to keep a single image, preserve it directly"));
  }
  // Evidence is gathered from the nodes as selected, while the members are the distinct ones: for
  // A, B, A the gatherer gets three nodes and the set two members. The form of the identities is
  // checked only later, in record_preservation.
  KV_ASSIGN(evidence, gather_route_evidence(service.database(), selection.nodes));
  // The generated label reads `evidence`, so it must be made before the next statement moves the
  // evidence away.
  const std::string chosen_label = label ? *label : default_route_label(members.size(), evidence);
  return record_preservation(service, PreservationSource::CONTINUITY_PATH, selection.subject_hash, chosen_label,
                             members, std::move(evidence), completeness);
}

std::string serialize_preservation_result(const PreservationResult& result) {
  std::string text;
  JsonTextWriter out(text);
  out.begin_object();
  out.member("kind", result.preserved ? "PRESERVED" : "INCOMPLETE");
  if (result.preserved) {
    // Adds its members to the object opened above, beside "kind", so it must run before
    // end_object.
    write_listed_preservation_members(out, result.listed);
  } else {
    out.key("missing");
    out.begin_array();
    for (const std::string& hash : result.missing) out.string(hash);
    out.end_array();
    out.member("statement", result.statement);
  }
  out.end_object();
  return text;
}

}  // namespace kelvoran
