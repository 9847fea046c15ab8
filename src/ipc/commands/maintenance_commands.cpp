/*
 * Carries out storage upkeep: retention, garbage collection, the store audit and the memory
 * report, with the database and store reached through the custody ledger. Arguments are read and
 * checked first; then the storage-operation mutex is taken and held until the reply is written.
 * Reading the current retention policy is the exception and takes no mutex.
 */
#include "ipc/commands/maintenance_commands.hpp"

#include <array>
#include <mutex>

#include "core/clock.hpp"
#include "ipc/commands/json_reasons.hpp"
#include "maintenance/custody_ledger.hpp"
#include "maintenance/garbage_collection.hpp"
#include "maintenance/retention_policy.hpp"
#include "maintenance/store_audit.hpp"

namespace kelvoran {
namespace {

// The "policy" argument: "KEEP_EVERYTHING", {"KEEP_EVERYTHING": null} or {"KEEP_DAYS": n} with
// n a whole number from 0 to 4,294,967,295; anything else is mistyped.
struct PolicyArgument {
  RetentionPolicy policy;

  static Reading<PolicyArgument> read_argument(const Json& value, const ArgumentDocument& doc) {
    static constexpr std::array<std::string_view, 2> kVariants = {"KEEP_EVERYTHING", "KEEP_DAYS"};
    // The bare string form can only express a policy without a number. "KEEP_DAYS" is a known name
    // here, so it is refused for its type and not as an unknown variant.
    if (value.is_string()) {
      const std::string name = value.get<std::string>();
      if (name == "KEEP_EVERYTHING") return PolicyArgument{RetentionPolicy::keep_everything()};
      if (name == "KEEP_DAYS") return std::unexpected(invalid_type_reason(value, "a newtype variant"));
      return std::unexpected(unknown_variant_reason(name, kVariants));
    }
    // Exactly one key names the variant, so both {} and an object with two different keys are
    // refused.
    if (!value.is_object() || value.size() != 1) {
      return std::unexpected(invalid_type_reason(value, "enum RetentionPolicy"));
    }
    const auto member = value.begin();
    const std::string name = member.key();
    // Parsing folds repeated keys into one, so {"KEEP_DAYS": 1, "KEEP_DAYS": 2} passes the size
    // test above; only the document can still tell that the key was repeated.
    if (doc.repeats(value, name)) return std::unexpected(duplicate_field_reason(name));
    const Json& payload = member.value();
    if (name == "KEEP_EVERYTHING") {
      if (!payload.is_null()) return std::unexpected(invalid_type_reason(payload, "unit variant"));
      return PolicyArgument{RetentionPolicy::keep_everything()};
    }
    if (name != "KEEP_DAYS") return std::unexpected(unknown_variant_reason(name, kVariants));
    // The unsigned 32-bit type sets the range: 30 becomes keep_days(30), while -1 is refused. Zero
    // passes here and is left to check_retention_policy.
    Reading<uint32_t> days = read_value<uint32_t>(payload, doc);
    if (!days) return std::unexpected(std::move(days.error()));
    return PolicyArgument{RetentionPolicy::keep_days(*days)};
  }
};

const CustodyLedger& custody(const AppStateHandle& state) { return *state->custody; }

// The caller must keep the returned lock in a named variable; a discarded one would release the
// mutex at once. The mutex is not recursive, so nothing run under the guard may call this again.
std::unique_lock<std::mutex> one_storage_operation(const AppStateHandle& state) {
  return std::unique_lock<std::mutex>(custody(state).storage_operations());
}

}  // namespace

namespace commands {

CommandOutcome get_retention_policy(const AppStateHandle& state, const CommandArgs&) {
  KV_ASSIGN(policy, load_retention_policy(custody(state).database()));
  return CommandValue::prewritten(write_retention_policy(policy));
}

CommandOutcome preview_retention(const AppStateHandle& state, const CommandArgs& args) {
  KV_ASSIGN(policy, args.required<PolicyArgument>("policy"));
  // Checked before the mutex is taken, so a refused policy does not wait behind a long storage
  // operation.
  KV_TRY(check_retention_policy(policy.policy));
  const auto guard = one_storage_operation(state);
  KV_ASSIGN(preview, kelvoran::preview_retention(custody(state).database(), policy.policy, unix_millis()));
  return CommandValue::prewritten(write_retention_preview(preview));
}

CommandOutcome apply_retention(const AppStateHandle& state, const CommandArgs& args) {
  KV_ASSIGN(policy, args.required<PolicyArgument>("policy"));
  KV_TRY(check_retention_policy(policy.policy));
  const auto guard = one_storage_operation(state);
  // The policy comes from this call's argument, not from an earlier preview, so what is applied
  // can differ from what was previewed if data changed in between.
  KV_ASSIGN(result, kelvoran::apply_retention(custody(state).database(), custody(state).store(), policy.policy));
  return CommandValue::prewritten(write_retention_result(result));
}

CommandOutcome collect_garbage(const AppStateHandle& state, const CommandArgs& args) {
  // Required, so a call that omits it is refused instead of silently choosing between a trial and
  // a real collection. Both modes take the mutex.
  KV_ASSIGN(dry_run, args.required_bool("dryRun"));
  const auto guard = one_storage_operation(state);
  KV_ASSIGN(result, run_garbage_collection(custody(state).database(), custody(state).store(), dry_run));
  return CommandValue::prewritten(write_garbage_collection_result(result));
}

CommandOutcome audit_store(const AppStateHandle& state, const CommandArgs&) {
  const auto guard = one_storage_operation(state);
  // The audit gets only the store's root path, not the store object.
  KV_ASSIGN(audit, build_store_audit(custody(state).database(), custody(state).store().root()));
  return CommandValue::prewritten(write_store_audit(audit));
}

CommandOutcome get_memory_report(const AppStateHandle& state, const CommandArgs&) {
  const auto guard = one_storage_operation(state);
  KV_ASSIGN(report, build_memory_report(custody(state).database(), state->paths, unix_millis()));
  return CommandValue::prewritten(write_memory_report(report));
}

}  // namespace commands
}  // namespace kelvoran
