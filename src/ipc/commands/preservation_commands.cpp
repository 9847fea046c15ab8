/*
 * Turns call arguments into typed values, passes them to the preservation functions and returns
 * their results as prewritten text. The two commands that preserve read a completeness choice
 * through the argument types defined here; the two that look up sets go to the service's database,
 * and listing also uses its store. Arguments are read before the service is called, so a malformed
 * call is answered with a reason and preserves nothing.
 */
#include "ipc/commands/preservation_commands.hpp"

#include <array>

#include "ipc/commands/json_reasons.hpp"
#include "preservation/preserving.hpp"
#include "preservation/preservation_standing.hpp"

namespace kelvoran {
namespace {

// The order matters: completeness_named matches by position, and the same list is given to the
// reason for an unknown name.
constexpr std::array<std::string_view, 2> kCompletenessNames = {"AVAILABLE_MEMBERS", "REQUIRE_COMPLETE_PATH"};

std::optional<Completeness> completeness_named(std::string_view name) {
  if (name == kCompletenessNames[0]) return Completeness::AVAILABLE_MEMBERS;
  if (name == kCompletenessNames[1]) return Completeness::REQUIRE_COMPLETE_PATH;
  return std::nullopt;
}

// The bare name, or an object whose only key is the name and whose value is null.
struct CompletenessArgument {
  Completeness value = Completeness::AVAILABLE_MEMBERS;

  // Both "REQUIRE_COMPLETE_PATH" and {"REQUIRE_COMPLETE_PATH": null} give REQUIRE_COMPLETE_PATH.
  // An empty object or one with two keys is refused as the wrong type.
  static Reading<CompletenessArgument> read_argument(const Json& value, const ArgumentDocument& doc) {
    std::string name;
    if (value.is_string()) {
      name = value.get<std::string>();
    } else if (value.is_object() && value.size() == 1) {
      name = value.begin().key();
      // A key written twice is still one entry in the parsed object, so size() cannot reveal it
      // and the document is asked.
      if (doc.repeats(value, name)) return std::unexpected(duplicate_field_reason(name));
      // Checked before the name is looked up: {"OTHER": 1} is refused for its value's type,
      // {"OTHER": null} for its name.
      if (!value.begin().value().is_null()) return std::unexpected(invalid_type_reason(value, "string or map"));
    } else {
      return std::unexpected(invalid_type_reason(value, "string or map"));
    }
    const auto parsed = completeness_named(name);
    if (!parsed) return std::unexpected(unknown_variant_reason(name, kCompletenessNames));
    return CompletenessArgument{*parsed};
  }
};

struct SelectionArgument {
  std::vector<std::string> nodes{};
  std::optional<std::string> subject_hash{};

  static const ObjectSchema<SelectionArgument>& argument_schema() {
    // Built on the first call and shared afterwards; the language makes this initialisation happen
    // once even when several workers arrive together.
    static const ObjectSchema<SelectionArgument> schema = [] {
      ObjectSchema<SelectionArgument> s("struct PathSelection");
      s.field("nodes", &SelectionArgument::nodes).field("subject_hash", &SelectionArgument::subject_hash);
      return s;
    }();
    return schema;
  }
};

// The state must hold a preservation service, and the reference is good only while that service
// lives.
const PreservationService& service_of(const AppStateHandle& state) { return *state->preservation; }

}  // namespace

namespace commands {

CommandOutcome preserve_content(const AppStateHandle& state, const CommandArgs& args) {
  KV_ASSIGN(hashes, args.required_text_list("contentHashes"));
  KV_ASSIGN(label, args.required_text("label"));
  KV_ASSIGN(completeness, args.required<CompletenessArgument>("completeness"));
  // The qualifier picks the service function over this command of the same name.
  KV_ASSIGN(result, kelvoran::preserve_content(service_of(state), hashes, label, completeness.value));
  return CommandValue::prewritten(serialize_preservation_result(result));
}

CommandOutcome preserve_continuity_path(const AppStateHandle& state, const CommandArgs& args) {
  KV_ASSIGN(selection, args.required<SelectionArgument>("selection"));
  // Unlike in preserve_content, the label may be left out here.
  KV_ASSIGN(label, args.optional_text("label"));
  KV_ASSIGN(completeness, args.required<CompletenessArgument>("completeness"));
  // Empties the selection's members into the path, so selection must not be read after this.
  const PathSelection path{std::move(selection.nodes), std::move(selection.subject_hash)};
  KV_ASSIGN(result, kelvoran::preserve_continuity_path(service_of(state), path, label, completeness.value));
  return CommandValue::prewritten(serialize_preservation_result(result));
}

CommandOutcome list_preservations(const AppStateHandle& state, const CommandArgs&) {
  const PreservationService& service = service_of(state);
  KV_ASSIGN(listed, kelvoran::list_preservations(service.database(), service.store()));
  return CommandValue::prewritten(serialize_listed_preservations(listed));
}

CommandOutcome preservations_holding(const AppStateHandle& state, const CommandArgs& args) {
  KV_ASSIGN(content_hash, args.required_text("contentHash"));
  KV_ASSIGN(sets, kelvoran::preservations_holding(service_of(state).database(), content_hash));
  return CommandValue::prewritten(serialize_preservation_sets(sets));
}

}  // namespace commands
}  // namespace kelvoran
