#include "maintenance/storage_ledger.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <future>
#include <thread>
#include <system_error>
#include <string_view>

#include "core/clock.hpp"
#include "core/limits.hpp"
#include "core/thread_name.hpp"
#include "maintenance/batch_handoff.hpp"
#include "maintenance/identity_table.hpp"
#include "core/json_text_writer.hpp"

namespace kelvoran {
namespace {

// What the three sources say about one identity.
struct IdentityFacts {
  std::optional<int64_t> recorded_size{};
  bool record_stored = false;
  std::optional<uint64_t> file_size{};
  uint32_t holders = 0;
};

using FactsByIdentity = IdentityTable<IdentityFacts>;

IdentityFacts& facts_of(FactsByIdentity& facts, std::string_view identity) { return facts.at(identity); }

// The first eight bytes of a text as one number that orders as the bytes do (a shorter text
// padded with zero bytes), so that most comparisons end without reading either text.
uint64_t leading_bytes(std::string_view text) {
  uint64_t key = 0;
  for (size_t i = 0; i < 8; ++i) key = (key << 8) | (i < text.size() ? static_cast<unsigned char>(text[i]) : 0u);
  return key;
}

// One holder row as gathered, with the identity it names and its id's leading bytes.
struct GatheredHolder {
  uint32_t identity = 0;
  uint64_t leading = 0;
  HolderView holder{};
};

// Where a snapshot's file lies: its path and its project's name.
struct FilePlace {
  std::string_view label{};
  std::optional<std::string_view> context{};
  bool placed = false;
};

// A stored snapshot whose file had not been placed when it was read.
struct UnplacedSnapshot {
  uint32_t identity = 0;
  std::string_view id{};
  std::string file_id{};
  int64_t at = 0;
};

LedgerState decide_state(bool recorded, bool present, bool held) {
  if (recorded) {
    if (!present) return LedgerState::MISSING;
    return held ? LedgerState::HELD : LedgerState::RECLAIMABLE;
  }
  return present ? LedgerState::UNTRACKED : LedgerState::MISSING;
}

// Content a sweep deliberately let go of (its record marked not stored) that nothing holds and
// whose file is gone was released, not lost: it is no part of the ledger.
bool released_and_gone(const IdentityFacts& f, bool held) {
  return f.recorded_size && !f.record_stored && !f.file_size && !held;
}

// Sized so a large archive grows the table rarely; a small one spends a few kilobytes.
constexpr size_t kExpectedIdentities = 4096;

// The walk on a thread of its own; where no thread can be started it runs when its result is
// asked for. A query failure returns early: the future's destructor then waits for the walk.
std::future<std::vector<StoredObjectEntry>> walk_store_alongside(const ObjectStore& store) {
  auto walk = [root = store.root()] { return list_stored_objects(root); };
  try {
    return std::async(std::launch::async, walk);
  } catch (const std::system_error&) {
    return std::async(std::launch::deferred, walk);
  }
}

Status read_object_records(const Database& database, FactsByIdentity& facts) {
  database.count_query();
  auto lock = lock_database(database);
  KV_ASSIGN(stmt, lock.prepare("SELECT content_hash, size, stored FROM objects"));
  while (true) {
    KV_ASSIGN(row, stmt.step());
    if (!row) break;
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt.raw(), 0));
    const std::string_view hash(text ? text : "", static_cast<size_t>(sqlite3_column_bytes(stmt.raw(), 0)));
    IdentityFacts& f = facts_of(facts, hash);
    f.recorded_size = stmt.column_int(1);
    f.record_stored = stmt.column_int(2) != 0;
  }
  return {};
}

// One row of the bulk snapshot statement, its texts copied out of SQLite into its batch: a file
// placed in its project (file id, label, context) or a stored snapshot (hash, id, file id).
struct BulkRow {
  bool is_file = false;
  bool has_context = false;
  std::array<uint32_t, 3> offset{};
  std::array<uint32_t, 3> size{};
  int64_t at = 0;
};

struct BulkBatch {
  std::string text{};
  std::vector<BulkRow> rows{};

  void clear() {
    text.clear();
    rows.clear();
  }
  void add(bool is_file, std::array<std::string_view, 3> texts, bool has_context, int64_t at) {
    BulkRow row{.is_file = is_file, .has_context = has_context, .at = at};
    for (size_t i = 0; i < texts.size(); ++i) {
      row.offset[i] = static_cast<uint32_t>(text.size());
      row.size[i] = static_cast<uint32_t>(texts[i].size());
      text.append(texts[i]);
    }
    rows.push_back(row);
  }
  std::string_view text_of(const BulkRow& row, size_t i) const { return {text.data() + row.offset[i], row.size[i]}; }
};

constexpr size_t kBulkBatchRows = 4096;
constexpr size_t kBulkBatches = 4;

// Places the snapshots in their files and gathers them as holders, one batch at a time.
class SnapshotGathering {
 public:
  SnapshotGathering(FactsByIdentity& facts, TextStore& texts, std::vector<GatheredHolder>& rows)
      : facts_(facts), texts_(texts), rows_(rows) {}

  void take(const BulkBatch& batch) {
    hash_keys(batch);
    const size_t n = batch.rows.size();
    for (size_t i = 0; i < n; ++i) {
      fetch_ahead(i + 3 * kFetchStep, &FactsByIdentity::prefetch_slot, &IdentityTable<FilePlace>::prefetch_slot);
      fetch_ahead(i + 2 * kFetchStep, &FactsByIdentity::prefetch_entry, &IdentityTable<FilePlace>::prefetch_entry);
      fetch_ahead(i + kFetchStep, &FactsByIdentity::prefetch_key, &IdentityTable<FilePlace>::prefetch_key);
      place(batch, batch.rows[i], identity_hashes_[i], file_hashes_[i]);
    }
  }

  // The snapshots read before their file; those of a file never placed hold nothing.
  void finish() {
    for (const UnplacedSnapshot& snapshot : unplaced_) {
      const FilePlace& file = files_.at(snapshot.file_id);
      if (file.placed) add(snapshot.identity, snapshot.id, file, snapshot.at);
    }
  }

 private:
  // Lookups this many rows apart wait on memory together.
  static constexpr size_t kFetchStep = 4;

  void hash_keys(const BulkBatch& batch) {
    identity_hashes_.clear();
    file_hashes_.clear();
    for (const BulkRow& row : batch.rows) {
      identity_hashes_.push_back(row.is_file ? 0 : FactsByIdentity::hash_of(batch.text_of(row, 0)));
      file_hashes_.push_back(IdentityTable<FilePlace>::hash_of(batch.text_of(row, row.is_file ? 0 : 2)));
    }
  }

  template <class IdentityStep, class FileStep>
  void fetch_ahead(size_t row, IdentityStep identity_step, FileStep file_step) const {
    if (row >= identity_hashes_.size()) return;
    (facts_.*identity_step)(identity_hashes_[row]);
    (files_.*file_step)(file_hashes_[row]);
  }

  void place(const BulkBatch& batch, const BulkRow& row, uint64_t identity_hash, uint64_t file_hash) {
    if (row.is_file) {
      files_.entries()[files_.index_of(batch.text_of(row, 0), file_hash)].second =
          FilePlace{texts_.keep(batch.text_of(row, 1)),
                    row.has_context ? std::optional(texts_.keep(batch.text_of(row, 2))) : std::nullopt, true};
      return;
    }
    const uint32_t identity = facts_.index_of(batch.text_of(row, 0), identity_hash);
    const std::string_view id = texts_.keep(batch.text_of(row, 1));
    const FilePlace& file = files_.entries()[files_.index_of(batch.text_of(row, 2), file_hash)].second;
    if (file.placed) {
      add(identity, id, file, row.at);
    } else {
      unplaced_.push_back({identity, id, std::string(batch.text_of(row, 2)), row.at});
    }
  }

  void add(uint32_t identity, std::string_view id, const FilePlace& file, int64_t at) {
    rows_.push_back({identity, leading_bytes(id), HolderView{.kind = HolderKind::SNAPSHOT,
                                          .id = id,
                                          .label = file.label,
                                          .context = file.context,
                                          .at = at,
                                          .withdrawable = false}});
  }

  FactsByIdentity& facts_;
  TextStore& texts_;
  std::vector<GatheredHolder>& rows_;
  IdentityTable<FilePlace> files_{kExpectedIdentities};
  std::vector<uint64_t> identity_hashes_{};
  std::vector<uint64_t> file_hashes_{};
  std::vector<UnplacedSnapshot> unplaced_{};
};

// The bulk statement is stepped here while a second thread finds the identities of the rows read
// so far and places them in their files, so the two million lookups overlap SQLite's reading.
// With no thread to spare, each batch is placed here.
Status read_snapshot_holders(const Database& database, SnapshotGathering& gathering) {
  BatchHandoff<BulkBatch> handoff(kBulkBatches);
  std::thread placer;
  try {
    placer = std::thread([&] {
      set_current_thread_name("kelvoran-ledger");
      while (auto batch = handoff.next()) {
        gathering.take(*batch);
        handoff.give_back(std::move(*batch));
      }
    });
  } catch (const std::system_error&) {
  }
  const bool alongside = placer.joinable();
  BulkBatch batch = handoff.take_spare();
  const auto pass_on = [&] {
    if (alongside) {
      handoff.hand_over(std::move(batch));
      batch = handoff.take_spare();
    } else {
      gathering.take(batch);
    }
    batch.clear();
  };
  const Status read = visit_snapshot_holders_in_bulk(
      database,
      [&](std::string_view file_id, std::string_view label, std::optional<std::string_view> context) {
        batch.add(true, {file_id, label, context.value_or("")}, context.has_value(), 0);
        if (batch.rows.size() == kBulkBatchRows) pass_on();
      },
      [&](std::string_view hash, std::string_view id, std::string_view file_id, int64_t at) {
        batch.add(false, {hash, id, file_id}, false, at);
        if (batch.rows.size() == kBulkBatchRows) pass_on();
      });
  if (!batch.rows.empty()) pass_on();
  handoff.finish();
  if (alongside) placer.join();
  KV_TRY(read);
  gathering.finish();
  return {};
}

// The three kinds' rows, their texts copied into the ledger's store. Snapshots come in bulk and
// are placed in their files here; the other kinds are few.
Status gather_holders(const Database& database, FactsByIdentity& facts, TextStore& texts,
                      std::vector<GatheredHolder>& rows) {
  SnapshotGathering snapshots(facts, texts, rows);
  KV_TRY(read_snapshot_holders(database, snapshots));
  for (HolderKind kind : {HolderKind::ARCHIVED_ARTIFACT, HolderKind::PRESERVATION}) {
    KV_TRY(visit_holder_rows(database, kind, std::nullopt, [&](std::string_view hash, Holder&& holder) {
      HolderView view = view_of(holder);
      view.id = texts.keep(view.id);
      view.label = texts.keep(view.label);
      if (view.context) view.context = texts.keep(*view.context);
      rows.push_back({facts.index_of(hash), leading_bytes(view.id), view});
    }));
  }
  for (const GatheredHolder& row : rows) ++facts.entries()[row.identity].second.holders;
  return {};
}

// The identities of the ledger in byte order of their hash, each with the start of its run of
// holders: the rows are laid out by identity in one counting pass, and each run is then put in
// holder order.
struct LedgerOrder {
  std::vector<uint32_t> identities{};
  std::vector<size_t> run_start{};  // per identity of the table
};

// Where one gathered row goes in its identity's run: kind, then id.
struct HolderSortKey {
  uint64_t leading = 0;
  uint32_t row = 0;
  HolderKind kind = HolderKind::SNAPSHOT;
};

std::vector<uint32_t> identities_in_order(FactsByIdentity& facts) {
  auto& entries = facts.entries();
  std::vector<std::pair<uint64_t, uint32_t>> keyed;
  keyed.reserve(entries.size());
  for (uint32_t i = 0; i < entries.size(); ++i) {
    const IdentityFacts& f = entries[i].second;
    if (!released_and_gone(f, f.holders != 0)) keyed.emplace_back(leading_bytes(entries[i].first), i);
  }
  std::sort(keyed.begin(), keyed.end(), [&](const auto& a, const auto& b) {
    if (a.first != b.first) return a.first < b.first;
    return entries[a.second].first < entries[b.second].first;
  });
  std::vector<uint32_t> identities;
  identities.reserve(keyed.size());
  for (const auto& key : keyed) identities.push_back(key.second);
  return identities;
}

LedgerOrder order_ledger(FactsByIdentity& facts, const std::vector<GatheredHolder>& rows,
                         std::vector<HolderView>& holders) {
  auto& entries = facts.entries();
  LedgerOrder order;
  order.identities = identities_in_order(facts);
  order.run_start.assign(entries.size(), 0);
  size_t next = 0;
  for (uint32_t i : order.identities) {
    order.run_start[i] = next;
    next += entries[i].second.holders;
  }
  std::vector<HolderSortKey> keys(next);
  std::vector<size_t> filled = order.run_start;
  for (uint32_t r = 0; r < rows.size(); ++r) {
    keys[filled[rows[r].identity]++] = HolderSortKey{rows[r].leading, r, rows[r].holder.kind};
  }
  const auto before = [&](const HolderSortKey& a, const HolderSortKey& b) {
    if (a.kind != b.kind) return static_cast<int>(a.kind) < static_cast<int>(b.kind);
    if (a.leading != b.leading) return a.leading < b.leading;
    return rows[a.row].holder.id < rows[b.row].holder.id;
  };
  holders.reserve(next);
  for (uint32_t i : order.identities) {
    const auto run = keys.begin() + static_cast<std::ptrdiff_t>(order.run_start[i]);
    const auto end = run + entries[i].second.holders;
    std::sort(run, end, before);
    for (auto key = run; key != end; ++key) holders.push_back(rows[key->row].holder);
  }
  return order;
}

void count_entry(StorageLedger& ledger, const LedgerEntryView& entry, int64_t accounted, bool collectible) {
  switch (entry.state) {
    case LedgerState::HELD:
      ++ledger.held;
      ledger.held_bytes += accounted;
      break;
    case LedgerState::RECLAIMABLE:
      ++ledger.reclaimable;
      ledger.reclaimable_bytes += accounted;
      break;
    case LedgerState::MISSING:
      ++ledger.missing;
      break;
    case LedgerState::UNTRACKED:
      ++ledger.untracked;
      if (collectible) {
        ++ledger.collectible_untracked;
        ledger.collectible_untracked_bytes += accounted;
        ledger.reclaimable_bytes += accounted;
      }
      break;
  }
}

const std::string& unverified_integrity_json() {
  static const std::string text = R"({"state":"UNVERIFIED"})";
  return text;
}

// The fields of an entry, in order, whichever form holds them.
template <class WriteHolders>
void write_entry_fields(JsonTextWriter& out, std::string_view content_hash, const std::optional<int64_t>& size,
                        LedgerState state, const WriteHolders& write_holders, bool bytes_present) {
  out.begin_object();
  out.member("content_hash", content_hash);
  out.member("size", size);
  out.member("state", ledger_state_name(state));
  out.key("holders");
  write_holders();
  out.member("bytes_present", bytes_present);
  out.key("integrity");
  out.raw(unverified_integrity_json());
  out.end_object();
}

void write_entry(JsonTextWriter& out, const LedgerEntry& entry) {
  write_entry_fields(
      out, entry.content_hash, entry.size, entry.state, [&] { write_holder_array(out, entry.holders); },
      entry.bytes_present);
}

// The holders' texts lie in reading order, not in the order they are written: each one's id and
// label are fetched a few holders ahead. The runs of all entries are consecutive in `all`.
void write_entry(JsonTextWriter& out, const LedgerEntryView& entry, std::span<const HolderView> all) {
  constexpr size_t kAhead = 8;
  const auto write_holders = [&] {
    out.begin_array();
    for (const HolderView& holder : entry.holders) {
      const size_t ahead = static_cast<size_t>(&holder - all.data()) + kAhead;
      if (ahead < all.size()) {
        __builtin_prefetch(all[ahead].id.data());
        __builtin_prefetch(all[ahead].label.data());
      }
      write_holder(out, holder);
    }
    out.end_array();
  };
  write_entry_fields(out, entry.content_hash, entry.size, entry.state, write_holders, entry.bytes_present);
}

}  // namespace

std::string_view ledger_state_name(LedgerState state) {
  switch (state) {
    case LedgerState::HELD: return "HELD";
    case LedgerState::RECLAIMABLE: return "RECLAIMABLE";
    case LedgerState::MISSING: return "MISSING";
    case LedgerState::UNTRACKED: return "UNTRACKED";
  }
  return "";
}

Result<StorageLedger> compute_storage_ledger(const Database& database, const ObjectStore& store, int64_t now_ms) {
  const MonotonicInstant started = MonotonicClock::now();
  // The store walk needs no database, so it runs alongside the four statements; its files join
  // the table afterwards (the entries are ordered by identity at the end, whatever was first).
  std::future<std::vector<StoredObjectEntry>> walk = walk_store_alongside(store);
  FactsByIdentity facts(kExpectedIdentities);
  KV_TRY(read_object_records(database, facts));

  auto storage = std::make_shared<LedgerStorage>();
  StorageLedger ledger;
  std::vector<GatheredHolder> rows;
  KV_TRY(gather_holders(database, facts, storage->texts, rows));
  ledger.accounting.holders_loaded = rows.size();
  for (const StoredObjectEntry& file : walk.get()) {
    facts_of(facts, file.content_hash).file_size = file.size;
  }
  const LedgerOrder order = order_ledger(facts, rows, storage->holders);
  rows = {};

  ledger.entries.reserve(order.identities.size());
  for (uint32_t i : order.identities) {
    const auto& [identity, f] = facts.entries()[i];
    const LedgerState state = decide_state(f.recorded_size.has_value(), f.file_size.has_value(), f.holders != 0);
    const bool collectible = state == LedgerState::UNTRACKED &&
                             sweep_would_remove_untracked(store.root(), identity, f.holders != 0, now_ms);
    const int64_t accounted = f.file_size ? static_cast<int64_t>(*f.file_size) : f.recorded_size.value_or(0);
    const LedgerEntryView entry{.content_hash = storage->texts.keep(identity),
                                .size = f.recorded_size,
                                .state = state,
                                .holders = std::span<const HolderView>(storage->holders).subspan(order.run_start[i],
                                                                                                  f.holders),
                                .bytes_present = f.file_size.has_value()};
    ledger.accounting.bytes_accounted += accounted;
    count_entry(ledger, entry, accounted, collectible);
    ledger.entries.push_back(entry);
  }
  ledger.storage = std::move(storage);
  ledger.accounting.identities = ledger.entries.size();
  ledger.accounting.objects_examined = ledger.entries.size();
  ledger.accounting.queries_performed = 4;
  ledger.accounting.elapsed_ms = static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(MonotonicClock::now() - started).count());
  return ledger;
}

CollectionForecast forecast_collection(const StorageLedger& ledger) {
  CollectionForecast forecast{.held = ledger.held,
                              .reclaimable = ledger.reclaimable,
                              .reclaimable_bytes = ledger.reclaimable_bytes,
                              .untracked = ledger.collectible_untracked,
                              .untracked_bytes = ledger.collectible_untracked_bytes,
                              .missing = ledger.missing};
  const uint64_t r = forecast.reclaimable;
  const uint64_t u = forecast.untracked;
  const uint64_t m = forecast.missing;
  forecast.statement = fmt::format(
      "Nothing has been deleted. A sweep would free {} object{} and remove {} untracked file{}. {} known object{} no "
      "bytes on disk; a sweep does not restore those and does not remove their record.",
      r, r == 1 ? "" : "s", u, u == 1 ? "" : "s", m, m == 1 ? " has" : "s have");
  return forecast;
}

Result<LedgerEntry> inspect_content(const Database& database, const ObjectStore& store, std::string_view content_hash) {
  KV_TRY(check_text_length("content_hash", content_hash, kIdLimitBytes));
  IdentityFacts f;
  {
    database.count_query();
    auto lock = lock_database(database);
    // A failed lookup reads as no record, like an absent row.
    if (auto stmt = lock.prepare("SELECT size, stored FROM objects WHERE content_hash = ?1");
        stmt && stmt->bind_text(1, content_hash)) {
      if (auto row = stmt->step(); row && *row) {
        f.recorded_size = stmt->column_int(0);
        f.record_stored = stmt->column_int(1) != 0;
      }
    }
  }
  if (auto path = object_path(store.root(), content_hash)) {
    const RegularFileStat file = stat_regular_file(*path);
    if (file.is_regular) f.file_size = file.size;
  }
  KV_ASSIGN(holders, load_holders(database, content_hash));
  if (released_and_gone(f, !holders.empty())) f.recorded_size.reset();

  LedgerEntry entry{.content_hash = std::string(content_hash),
                    .size = f.file_size ? std::optional<int64_t>(static_cast<int64_t>(*f.file_size)) : f.recorded_size,
                    .state = decide_state(f.recorded_size.has_value(), f.file_size.has_value(), !holders.empty()),
                    .holders = std::move(holders),
                    .bytes_present = f.file_size.has_value()};
  return entry;
}

std::string write_ledger_entry(const LedgerEntry& entry) {
  std::string text;
  JsonTextWriter out(text);
  write_entry(out, entry);
  return text;
}

std::string write_storage_ledger(const StorageLedger& ledger) {
  std::string text;
  text.reserve(256 + ledger.entries.size() * 200 + ledger.accounting.holders_loaded * 160);
  JsonTextWriter out(text);
  out.begin_object();
  out.key("entries");
  out.begin_array();
  const std::span<const HolderView> all =
      ledger.storage ? std::span<const HolderView>(ledger.storage->holders) : std::span<const HolderView>();
  for (const LedgerEntryView& entry : ledger.entries) write_entry(out, entry, all);
  out.end_array();
  out.member("held", static_cast<int64_t>(ledger.held));
  out.member("reclaimable", static_cast<int64_t>(ledger.reclaimable));
  out.member("missing", static_cast<int64_t>(ledger.missing));
  out.member("untracked", static_cast<int64_t>(ledger.untracked));
  out.member("reclaimable_bytes", ledger.reclaimable_bytes);
  out.member("held_bytes", ledger.held_bytes);
  out.key("accounting");
  out.begin_object();
  const LedgerAccounting& a = ledger.accounting;
  out.member("objects_examined", static_cast<int64_t>(a.objects_examined));
  out.member("holders_loaded", static_cast<int64_t>(a.holders_loaded));
  out.member("queries_performed", static_cast<int64_t>(a.queries_performed));
  out.member("identities", static_cast<int64_t>(a.identities));
  out.member("bytes_accounted", a.bytes_accounted);
  out.member("elapsed_ms", static_cast<int64_t>(a.elapsed_ms));
  out.end_object();
  out.end_object();
  return text;
}

std::string write_collection_forecast(const CollectionForecast& forecast) {
  std::string text;
  JsonTextWriter out(text);
  out.begin_object();
  out.member("held", static_cast<int64_t>(forecast.held));
  out.member("reclaimable", static_cast<int64_t>(forecast.reclaimable));
  out.member("reclaimable_bytes", forecast.reclaimable_bytes);
  out.member("untracked", static_cast<int64_t>(forecast.untracked));
  out.member("untracked_bytes", forecast.untracked_bytes);
  out.member("missing", static_cast<int64_t>(forecast.missing));
  out.member("statement", forecast.statement);
  out.end_object();
  return text;
}

}  // namespace kelvoran
