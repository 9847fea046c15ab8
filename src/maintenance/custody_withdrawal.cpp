/*
 * Forecasts and carries out the withdrawal of one reason for keeping stored content: a snapshot,
 * an archived artifact or a preservation. A target is first resolved to a label and its content
 * hashes, then each hash is checked for other holders to predict what would become collectible. A
 * withdrawal runs that forecast, changes the holder's record, and then asks the database again
 * what is still held, so prediction and outcome are reported side by side. Content files are not
 * deleted here. The last two functions turn forecast and result into JSON text.
 */
#include "maintenance/custody_withdrawal.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <unordered_map>

#include "core/limits.hpp"
#include "preservation/records/preservation_store.hpp"
#include "core/json_text_writer.hpp"

namespace kelvoran {
namespace {

// Bounds the number of bound parameters in one statement: 900 hashes take three queries, of 400,
// 400 and 100.
constexpr size_t kSizeBatch = 400;

constexpr const char* kCommittedStatement =
    "Custody withdrawn. No bytes were deleted: content with nothing left holding it is now collectible at a sweep "
    "you run separately, and the historical record is untouched.";
constexpr const char* kUnchangedStatement = "Nothing changed, that reason was not holding anything.";
constexpr const char* kNewestVersionConflict =
    "this is the newest version of its file, and releasing it would make the present unrestorable. Retention never "
    "releases a file's current version.";

std::string_view kind_sentence(HolderKind kind) {
  switch (kind) {
    case HolderKind::SNAPSHOT:
      return "Releases this version's stored content through retention. The version, its event and the file's "
             "identity all remain, retention never deletes history.";
    case HolderKind::ARCHIVED_ARTIFACT:
      return "Gives up custody of this artifact's bytes. The artifact and everything measured about it remain; it "
             "becomes ANALYSED, which is what KELVORAN calls an image it has examined without holding a copy.";
    case HolderKind::PRESERVATION:
      return "Withdraws this preservation. The record that you made the decision goes with it; nothing else changes.";
  }
  return "";
}

struct ResolvedTarget {
  std::string label;
  // Hashes of the content the target holds: exactly one for a snapshot or an artifact, one per
  // member for a preservation.
  std::vector<std::string> contents;
};

// One row of a lookup keyed by the target's id; none when no row comes back.
Result<std::optional<std::vector<std::string>>> first_row_texts(const DatabaseLock& lock, const char* sql,
                                                                std::string_view id, int columns) {
  KV_ASSIGN(stmt, lock.prepare(sql));
  KV_TRY(stmt.bind_text(1, id));
  KV_ASSIGN(row, stmt.step());
  if (!row) return std::optional<std::vector<std::string>>();
  std::vector<std::string> texts;
  // The caller's column count must not exceed the columns its query selects, and the texts come
  // back in the order of the select list.
  for (int c = 0; c < columns; ++c) texts.push_back(stmt.column_text(c));
  return std::optional<std::vector<std::string>>(std::move(texts));
}

// Finds only targets that hold something now. A snapshot already released or an artifact no longer
// ARCHIVED counts as not found, so a repeated withdrawal normally ends here with an error and does
// not reach the "nothing changed" answer.
Result<ResolvedTarget> resolve_target(const Database& database, const Withdrawable& target) {
  database.count_query();
  auto lock = lock_database(database);
  switch (target.kind) {
    case HolderKind::SNAPSHOT: {
      KV_ASSIGN(row, first_row_texts(lock,
                                     "SELECT s.content_hash, f.current_path, p.name FROM snapshots s "
                                     "JOIN files f ON f.id = s.file_id JOIN projects p ON p.id = f.project_id "
                                     "WHERE s.id = ?1 AND s.stored = 1",
                                     target.id, 3));
      if (!row) return fail(not_found("retained snapshot " + target.id));
      // The label reads "project / path", while the hash, first in the select list, is the single
      // content.
      return ResolvedTarget{(*row)[2] + " / " + (*row)[1], {(*row)[0]}};
    }
    case HolderKind::ARCHIVED_ARTIFACT: {
      KV_ASSIGN(row, first_row_texts(lock,
                                     "SELECT content_hash, display_name FROM artifacts "
                                     "WHERE id = ?1 AND custody = 'ARCHIVED'",
                                     target.id, 2));
      if (!row) return fail(not_found("archived artifact " + target.id));
      return ResolvedTarget{(*row)[1], {(*row)[0]}};
    }
    case HolderKind::PRESERVATION: {
      KV_ASSIGN(set, load_preservation_set(lock, target.id));
      if (!set) return fail(not_found("preservation " + target.id));
      ResolvedTarget resolved{set->label, {}};
      for (const PreservationMember& member : set->members) resolved.contents.push_back(member.content_hash);
      return resolved;
    }
  }
  return fail(internal_error("unknown holder kind"));
}

// Returns sizes only for hashes that have an objects row. A missing one is simply absent from the
// map, and the caller leaves that prospect's size unset.
Result<std::unordered_map<std::string, int64_t>> recorded_sizes(const Database& database,
                                                                const std::vector<std::string>& contents) {
  std::unordered_map<std::string, int64_t> sizes;
  for (size_t start = 0; start < contents.size(); start += kSizeBatch) {
    const size_t count = std::min(kSizeBatch, contents.size() - start);
    std::string sql = "SELECT content_hash, size FROM objects WHERE content_hash IN (";
    // Only placeholders go into the SQL text; the hashes are bound below, where numbering starts
    // at 1. The count is at least 1 inside the loop, so the list is never empty.
    for (size_t i = 0; i < count; ++i) sql += i == 0 ? "?" : ",?";
    sql += ")";
    database.count_query();
    // Taken anew for each batch and released at the end of the pass, so a large preservation does
    // not hold the database for the whole lookup.
    auto lock = lock_database(database);
    KV_ASSIGN(stmt, lock.prepare(sql));
    for (size_t i = 0; i < count; ++i) KV_TRY(stmt.bind_text(static_cast<int>(i + 1), contents[start + i]));
    while (true) {
      KV_ASSIGN(row, stmt.step());
      if (!row) break;
      sizes[stmt.column_text(0)] = stmt.column_int(1);
    }
  }
  return sizes;
}

std::string forecast_statement(const WithdrawalForecast& f) {
  // The total includes content that nothing held to begin with, so the two other numbers need not
  // add up to it. With 5 prospects, 3 still held, 1 newly exposed and 1 already reclaimable, the
  // text says 3 of 5 and 1.
  const size_t n = f.prospects.size();
  return fmt::format(
      "This changes nothing yet. {} {} of the {} content {} it names would still be held by something else, and {} "
      "would become collectible, at your next sweep, which is a separate action you have to run. {}",
      f.remains_held, f.remains_held == 1 ? "identity" : "identities", n, n == 1 ? "identity" : "identities",
      f.becomes_exposed, kind_sentence(f.target.kind));
}

// Changes the target's holder record; true when this call changed it.
Result<bool> change_holder_record(const Database& database, const Withdrawable& target) {
  database.count_query();
  auto lock = lock_database(database);
  switch (target.kind) {
    case HolderKind::ARCHIVED_ARTIFACT: {
      // The custody condition restricts the update to an artifact that is still ARCHIVED, so the
      // row count tells whether this call made the change.
      KV_ASSIGN(update, lock.prepare("UPDATE artifacts SET custody = 'ANALYSED' WHERE id = ?1 AND custody = 'ARCHIVED'"));
      KV_TRY(update.bind_text(1, target.id));
      KV_ASSIGN(changed, update.execute());
      if (changed > 0) return true;
      // No row changed, so either the artifact is gone or its custody moved after it was resolved.
      // The count tells the two apart, and only a missing artifact is an error.
      KV_ASSIGN(exists, lock.prepare("SELECT COUNT(*) FROM artifacts WHERE id = ?1"));
      KV_TRY(exists.bind_text(1, target.id));
      KV_ASSIGN(row, exists.step());
      if (row && exists.column_int(0) > 0) return true;  // already ANALYSED: the outcome holds
      return fail(not_found("artifact " + target.id));
    }
    case HolderKind::SNAPSHOT: {
      // Counts 1 when the target is the newest version of its file and 0 when it is older or
      // absent. Equal creation times are settled by the higher rowid, so exactly one version per
      // file is protected. The stored flag plays no part in choosing it. The forecast does not
      // apply this rule: it describes a newest version like any other, and only the withdrawal is
      // refused.
      KV_ASSIGN(guard, lock.prepare("SELECT COUNT(*) FROM snapshots s WHERE s.id = ?1 AND s.id = (SELECT s2.id FROM "
                                    "snapshots s2 WHERE s2.file_id = s.file_id ORDER BY s2.created_at DESC, "
                                    "s2.rowid DESC LIMIT 1)"));
      KV_TRY(guard.bind_text(1, target.id));
      KV_ASSIGN(row, guard.step());
      if (row && guard.column_int(0) >= 1) return fail(conflict(kNewestVersionConflict));
      KV_ASSIGN(update, lock.prepare("UPDATE snapshots SET stored = 0 WHERE id = ?1 AND stored = 1"));
      KV_TRY(update.bind_text(1, target.id));
      KV_ASSIGN(changed, update.execute());
      // False when the snapshot was already released or no longer exists; withdraw_custody reports
      // that as unchanged and not as an error.
      return changed > 0;
    }
    case HolderKind::PRESERVATION:
      return delete_preservation_set(lock, target.id);
  }
  return fail(internal_error("unknown holder kind"));
}

}  // namespace

// These names go into the forecast's JSON as the "outlook" value, so changing one changes what
// readers of that text receive.
std::string_view withdrawal_outlook_name(WithdrawalOutlook outlook) {
  switch (outlook) {
    case WithdrawalOutlook::REMAINS_HELD: return "REMAINS_HELD";
    case WithdrawalOutlook::BECOMES_EXPOSED: return "BECOMES_EXPOSED";
    case WithdrawalOutlook::ALREADY_RECLAIMABLE: return "ALREADY_RECLAIMABLE";
  }
  return "";
}

// Bounds the id's length only; whether the target exists is settled by resolve_target.
// withdraw_custody runs this before its first query, while analyse_exposure on its own does not.
Status check_withdrawal_target(const Withdrawable& target) {
  return check_text_length("target.id", target.id, kIdLimitBytes);
}

// Reads only, so it can be repeated freely. Its answer describes the moment of the queries:
// holders are loaded per content, and another holder may appear or go before a withdrawal follows.
Result<WithdrawalForecast> analyse_exposure(const Database& database, const ObjectStore& store,
                                            const Withdrawable& target) {
  KV_ASSIGN(resolved, resolve_target(database, target));
  KV_ASSIGN(sizes, recorded_sizes(database, resolved.contents));
  WithdrawalForecast forecast{.target = target, .label = std::move(resolved.label)};
  for (const std::string& content : resolved.contents) {
    KV_ASSIGN(holders, load_holders(database, content));
    // Must be taken before the target is removed from the list, or content held by the target
    // alone would look the same as content held by nothing. Holders {target} give BECOMES_EXPOSED,
    // {target, other} give REMAINS_HELD, and an empty list gives ALREADY_RECLAIMABLE.
    const bool held_at_all = !holders.empty();
    std::erase_if(holders, [&](const Holder& h) { return target.names(h); });
    WithdrawalProspect prospect{.content_hash = content};
    if (auto size = sizes.find(content); size != sizes.end()) prospect.size = size->second;
    if (!held_at_all) {
      prospect.outlook = WithdrawalOutlook::ALREADY_RECLAIMABLE;
      ++forecast.already_reclaimable;
    } else if (!holders.empty()) {
      prospect.outlook = WithdrawalOutlook::REMAINS_HELD;
      prospect.remaining_holders = std::move(holders);
      ++forecast.remains_held;
    } else {
      prospect.outlook = WithdrawalOutlook::BECOMES_EXPOSED;
      ++forecast.becomes_exposed;
      // Counts only bytes that a sweep could free: the content's file has to be present in the
      // store, and a content without a recorded size adds 0. The sum can therefore be lower than
      // the number of exposed contents suggests.
      if (object_file_present(store.root(), content)) forecast.exposed_bytes += prospect.size.value_or(0);
    }
    forecast.prospects.push_back(std::move(prospect));
  }
  // Comes last because the sentence is built from the counters filled in by the loop.
  forecast.statement = forecast_statement(forecast);
  return forecast;
}

Result<WithdrawalResult> withdraw_custody(const Database& database, const ObjectStore& store,
                                          const Withdrawable& target, const AfterChangeHook& after_change) {
  KV_TRY(check_withdrawal_target(target));
  // The forecast has to precede the change: afterwards resolve_target would no longer find the
  // target, and its content hashes would be lost. It also stops an unknown target before anything
  // is written.
  KV_ASSIGN(forecast, analyse_exposure(database, store, target));
  KV_ASSIGN(committed, change_holder_record(database, target));
  // Runs once the change step has succeeded, even if it changed nothing, and before the holders
  // are read again, so whatever the hook does to them shows in the result. An empty hook is
  // skipped.
  if (after_change) after_change();
  WithdrawalResult result{.target = target, .committed = committed, .predicted_exposed = forecast.becomes_exposed};
  for (const WithdrawalProspect& prospect : forecast.prospects) {
    // Asked afresh and not taken from the forecast, since holders may have changed in between.
    // Content that was already reclaimable is listed too: with one prospect of each outlook the
    // prediction is 1, while 2 are found unheld.
    KV_ASSIGN(held, is_content_held(database, prospect.content_hash));
    if (!held) result.exposed.push_back(prospect.content_hash);
  }
  result.actually_exposed = result.exposed.size();
  // Depends on the record change alone, so a withdrawal that exposes nothing still reports custody
  // as withdrawn.
  result.statement = committed ? kCommittedStatement : kUnchangedStatement;
  return result;
}

std::string write_withdrawal_forecast(const WithdrawalForecast& forecast) {
  std::string text;
  // The writer appends to the text it is given, so the text is complete only after the last
  // end_object and is returned after that.
  JsonTextWriter out(text);
  out.begin_object();
  out.key("target");
  write_withdrawable(out, forecast.target);
  out.member("label", forecast.label);
  out.key("prospects");
  out.begin_array();
  for (const WithdrawalProspect& prospect : forecast.prospects) {
    out.begin_object();
    out.member("content_hash", prospect.content_hash);
    out.member("size", prospect.size);
    out.member("outlook", withdrawal_outlook_name(prospect.outlook));
    // Filled only for REMAINS_HELD; for the other two outlooks the list is empty.
    serialize_holder(out, "remaining_holders", prospect.remaining_holders);
    out.end_object();
  }
  out.end_array();
  out.member("remains_held", static_cast<int64_t>(forecast.remains_held));
  out.member("becomes_exposed", static_cast<int64_t>(forecast.becomes_exposed));
  out.member("already_reclaimable", static_cast<int64_t>(forecast.already_reclaimable));
  out.member("exposed_bytes", forecast.exposed_bytes);
  out.member("statement", forecast.statement);
  out.end_object();
  return text;
}

std::string write_withdrawal_result(const WithdrawalResult& result) {
  std::string text;
  JsonTextWriter out(text);
  out.begin_object();
  out.key("target");
  write_withdrawable(out, result.target);
  out.member("committed", result.committed);
  out.member("predicted_exposed", static_cast<int64_t>(result.predicted_exposed));
  out.member("actually_exposed", static_cast<int64_t>(result.actually_exposed));
  out.key("exposed");
  out.begin_array();
  // Bare hashes in the order of the forecast's prospects; sizes and holders are found only in the
  // forecast's JSON.
  for (const std::string& hash : result.exposed) out.string(hash);
  out.end_array();
  out.member("statement", result.statement);
  out.end_object();
  return text;
}

}  // namespace kelvoran
