/*
 * Checks stored objects, plans and carries out repairs, and reads the maintenance log. Arguments
 * are read and bounded first; checks, plans and repairs then go to the blocking pool, with the
 * state handle and arguments copied into the job, and their result becomes the reply. The log is
 * read in place. A verification pass also reports progress through the shell and watches the
 * cancel flag that cancel_memory_work raises.
 */
#include "ipc/commands/integrity_commands.hpp"

#include <array>
#include <stdexcept>

#include "core/limits.hpp"
#include "ipc/commands/blocking_work.hpp"
#include "ipc/commands/command_runtime.hpp"
#include "integrity/maintenance_log.hpp"
#include "integrity/ordered_checks.hpp"
#include "integrity/repair.hpp"
#include "integrity/verification.hpp"
#include "maintenance/holders.hpp"

namespace kelvoran {

template <>
struct ValueReader<ScopeKind> {
  // Lets read_value<ScopeKind> accept these three names, which the scope reader below relies on
  // for its "kind" key.
  static Reading<ScopeKind> read(const Json& value, const ArgumentDocument&) {
    static constexpr std::array<EnumName<ScopeKind>, 3> kNames{
        {{"OBJECT", ScopeKind::OBJECT}, {"HELD", ScopeKind::HELD}, {"EVERYTHING", ScopeKind::EVERYTHING}}};
    return read_enum_name<ScopeKind>(value, kNames);
  }
};

// {"kind": "OBJECT", "content_hash": …}, {"kind": "HELD"} or {"kind": "EVERYTHING"}; keys the
// scope does not read are ignored (content_hash too, unless the kind is OBJECT), a repeated key
// it reads is refused.
template <>
struct ValueReader<VerificationScope> {
  static Reading<VerificationScope> read(const Json& value, const ArgumentDocument& doc) {
    if (!value.is_object()) return std::unexpected(invalid_type_reason(value, "internally tagged enum Scope"));
    // The kind is read first because it decides whether content_hash is needed. The double
    // dereference below unwraps the result and then the pointer to the member.
    auto kind_value = required_member(value, "kind", doc);
    if (!kind_value) return std::unexpected(std::move(kind_value.error()));
    auto kind = read_value<ScopeKind>(**kind_value, doc);
    if (!kind) return std::unexpected(std::move(kind.error()));
    VerificationScope scope;
    scope.kind = *kind;
    // With {"kind": "HELD", "content_hash": 5} the hash is never looked at and stays empty; the
    // same 5 under OBJECT is refused because it is not text.
    if (scope.kind == ScopeKind::OBJECT) {
      auto hash = required_member(value, "content_hash", doc);
      if (!hash) return std::unexpected(std::move(hash.error()));
      auto text = read_value<std::string>(**hash, doc);
      if (!text) return std::unexpected(std::move(text.error()));
      scope.content_hash = std::move(*text);
    }
    return scope;
  }
};

namespace commands {
namespace {

constexpr const char* kVerifyProgressEvent = "kelvoran://verify-progress";

// The run borrows the database and store as raw pointers, so the caller's state handle must
// outlive the call; the job in verify_integrity holds a copy for that reason.
Result<VerificationReport> run_verification_pass(const AppStateHandle& state, const VerificationScope& scope) {
  VerificationRun run;
  run.database = state->database.get();
  run.store = state->store.get();
  run.cancel = state->memory_cancel;
  run.workers = default_check_workers();
  // Passed as a function, not as a loaded list, which leaves the loading to the verification
  // itself.
  run.held = load_held_hashes;
  const std::shared_ptr<ShellPort> shell = state->shell;
  // Owns a share of the shell, so it does not depend on the state reference. Without a shell,
  // reports are dropped and the pass still runs. After 3 of 10 objects the payload is {"done": 3,
  // "total": 10}.
  run.progress = [shell](uint64_t done, uint64_t total) {
    if (!shell) return;
    Json payload = Json::object();
    payload["done"] = done;
    payload["total"] = total;
    (void)shell->emit_event(kVerifyProgressEvent, dump_json(payload));  // an undelivered event is dropped
  };
  return run_integrity_verification(run, scope);
}

}  // namespace

CommandOutcome verify_object(const AppStateHandle& state, const CommandArgs& args) {
  KV_ASSIGN(hash, args.required_text("contentHash"));
  KV_TRY(check_text_length("content_hash", hash, kIdLimitBytes));
  auto check = on_blocking_pool<ObjectCheck>(state, "the check did not finish: ", [state, hash] {
    return check_object_against_ledger(*state->database, *state->store, hash);
  });
  return reply_with(std::move(check), serialize_object_check);
}

CommandOutcome verify_integrity(const AppStateHandle& state, const CommandArgs& args) {
  KV_ASSIGN(scope, args.required<VerificationScope>("scope"));
  // Only an OBJECT scope carries a hash from the page; for the other kinds the field is empty and
  // there is nothing to bound.
  if (scope.kind == ScopeKind::OBJECT) KV_TRY(check_text_length("scope.content_hash", scope.content_hash, kIdLimitBytes));
  auto report = on_blocking_pool<VerificationReport>(state, "the verification did not finish: ",
                                                     [state, scope] { return run_verification_pass(state, scope); });
  return reply_with(std::move(report), serialize_verification_report);
}

// The plan is only a reply to the page. repair_object takes nothing but the hash, so a plan shown
// earlier does not bind what the repair later uses.
CommandOutcome plan_repair(const AppStateHandle& state, const CommandArgs& args) {
  KV_ASSIGN(hash, args.required_text("contentHash"));
  KV_TRY(check_text_length("content_hash", hash, kIdLimitBytes));
  auto plan = on_blocking_pool<RepairPlan>(state, "the plan did not finish: ", [state, hash] {
    return find_repair_candidates(*state->database, *state->store, hash);
  });
  return reply_with(std::move(plan), serialize_repair_plan);
}

CommandOutcome repair_object(const AppStateHandle& state, const CommandArgs& args) {
  KV_ASSIGN(hash, args.required_text("contentHash"));
  KV_TRY(check_text_length("content_hash", hash, kIdLimitBytes));
  auto result = on_blocking_pool<RepairResult>(state, "the repair did not finish: ", [state, hash] {
    // The qualified name picks the repair function of the outer namespace over the command of the
    // same name.
    return kelvoran::repair_object(*state->database, *state->store, hash);
  });
  return reply_with(std::move(result), serialize_repair_result);
}

CommandOutcome get_maintenance_log(const AppStateHandle& state, const CommandArgs& args) {
  // The hash is optional: when absent, the empty optional is handed to the log reader and no
  // length check applies.
  KV_ASSIGN(hash, args.optional_text("contentHash"));
  if (hash) KV_TRY(check_text_length("content_hash", *hash, kIdLimitBytes));
  return reply_with(load_maintenance_log(*state->database, hash), [](const std::vector<MaintenanceLogEntry>& entries) {
    // Starts as an array so that a log without entries is sent as [] rather than null.
    Json out = Json::array();
    for (const auto& entry : entries) out.push_back(serialize_maintenance_entry(entry));
    return out;
  });
}

// Succeeds even when there is no flag or no work is running. The flag stays up until other code
// lowers it, as search_memory does when it starts.
CommandOutcome cancel_memory_work(const AppStateHandle& state, const CommandArgs&) {
  if (state->memory_cancel) state->memory_cancel->store(true);
  return reply_with_unit();
}

}  // namespace commands
}  // namespace kelvoran
