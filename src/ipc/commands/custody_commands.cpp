/*
 * Answers the custody commands by reading their arguments, calling the matching engine function
 * and writing its result as the reply. Both withdrawal commands take the same target argument,
 * which TargetArgument decodes from JSON into a Withdrawable. The ledger and the collection
 * forecast both begin from ledger_now, and the first failure on the way ends the command with that
 * error. Most replies are JSON text written directly, without building a tree first.
 */
#include "ipc/commands/custody_commands.hpp"

#include <array>

#include "core/clock.hpp"
#include "ipc/commands/json_reasons.hpp"
#include "maintenance/custody_withdrawal.hpp"
#include "maintenance/storage_ledger.hpp"
#include "preservation/preservation_release.hpp"

namespace kelvoran {
namespace {

// The "target" argument: {"kind": one of the three holder kinds, exactly, "id": string}, keys
// in any order.
struct TargetArgument {
  Withdrawable target;

  // The kind is decoded completely before the id is looked at, so only the first problem is
  // reported. For {"kind": "FOLDER", "id": 7} the reply is the unknown variant with the three
  // accepted names, and the numeric id is never mentioned.
  static Reading<TargetArgument> read_argument(const Json& value, const ArgumentDocument& doc) {
    static constexpr std::array<std::string_view, 3> kKinds = {"SNAPSHOT", "ARCHIVED_ARTIFACT", "PRESERVATION"};
    if (!value.is_object()) return std::unexpected(invalid_type_reason(value, "internally tagged enum Withdrawable"));
    auto kind_value = required_member(value, "kind", doc);
    if (!kind_value) return std::unexpected(std::move(kind_value.error()));
    auto kind = read_value<std::string>(**kind_value, doc);
    if (!kind) return std::unexpected(std::move(kind.error()));
    const auto parsed = holder_kind_from_name(*kind);
    if (!parsed) return std::unexpected(unknown_variant_reason(*kind, kKinds));
    auto id_value = required_member(value, "id", doc);
    if (!id_value) return std::unexpected(std::move(id_value.error()));
    auto id = read_value<std::string>(**id_value, doc);
    if (!id) return std::unexpected(std::move(id.error()));
    return TargetArgument{Withdrawable{*parsed, std::move(*id)}};
  }
};

// Computes the ledger anew at the current time on each call. A collection forecast therefore rests
// on the ledger of its own call, not on one that build_storage_ledger returned earlier.
Result<StorageLedger> ledger_now(const AppState& state) {
  return compute_storage_ledger(state.custody->database(), state.custody->store(), unix_millis());
}

}  // namespace

namespace commands {

CommandOutcome forecast_withdrawal(const AppStateHandle& state, const CommandArgs& args) {
  KV_ASSIGN(target, args.required<TargetArgument>("target"));
  // A target refused here ends the command before the exposure analysis begins.
  KV_TRY(check_withdrawal_target(target.target));
  KV_ASSIGN(forecast, analyse_exposure(state->custody->database(), state->custody->store(), target.target));
  return CommandValue::prewritten(write_withdrawal_forecast(forecast));
}

CommandOutcome withdraw_custody(const AppStateHandle& state, const CommandArgs& args) {
  KV_ASSIGN(target, args.required<TargetArgument>("target"));
  KV_ASSIGN(result, kelvoran::withdraw_custody(state->custody->database(), state->custody->store(), target.target));
  return CommandValue::prewritten(write_withdrawal_result(result));
}

CommandOutcome build_storage_ledger(const AppStateHandle& state, const CommandArgs&) {
  KV_ASSIGN(ledger, ledger_now(*state));
  return CommandValue::prewritten(write_storage_ledger(ledger));
}

CommandOutcome forecast_collection(const AppStateHandle& state, const CommandArgs&) {
  KV_ASSIGN(ledger, ledger_now(*state));
  return CommandValue::prewritten(write_collection_forecast(kelvoran::forecast_collection(ledger)));
}

CommandOutcome inspect_content(const AppStateHandle& state, const CommandArgs& args) {
  KV_ASSIGN(content_hash, args.required_text("contentHash"));
  KV_ASSIGN(entry, kelvoran::inspect_content(state->custody->database(), state->custody->store(), content_hash));
  return CommandValue::prewritten(write_ledger_entry(entry));
}

CommandOutcome release_preservation(const AppStateHandle& state, const CommandArgs& args) {
  KV_ASSIGN(id, args.required_text("id"));
  // The outer namespace's function does the release; its result becomes the whole JSON reply,
  // while a failure is returned as an error.
  KV_ASSIGN(released, kelvoran::release_preservation(*state->database, id));
  return Json(released);
}

}  // namespace commands
}  // namespace kelvoran
