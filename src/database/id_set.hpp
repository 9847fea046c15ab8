#pragma once
// Sets of record ids held in memory, and SQL functions that ask them: a statement over a large
// table tests each row's id with a hash lookup instead of a search of an index or a temporary
// table of the ids.
#include <sqlite3.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>
#include <vector>

#include "core/engine_error.hpp"
#include "core/text_store.hpp"

namespace kelvoran {

// A set of record ids whose bytes live in one text store, so the set holds views: no
// allocation per id. Open addressing over one flat array of (hash, view) slots: a deletion asks
// it tens of millions of times, mostly for ids it does not hold, and a node-based set pays a
// cache miss for the node and another for the text on each question; here a question costs one
// slot read, and the text is compared only when the full hash matches.
class IdSet {
 public:
  void add(std::string_view id) {
    const uint64_t hash = hash_of(id);
    if (find(id, hash)) return;
    if ((count_ + 1) * 2 > slots_.size()) grow();
    place({hash, texts_.keep(id)});
    ++count_;
  }
  bool contains(std::string_view id) const { return count_ > 0 && find(id, hash_of(id)); }
  int64_t size() const { return static_cast<int64_t>(count_); }

 private:
  struct Slot {
    uint64_t hash = 0;  // 0: empty (no id hashes to 0, see hash_of)
    std::string_view text;
  };

  static uint64_t hash_of(std::string_view id) {
    const uint64_t hash = std::hash<std::string_view>{}(id);
    return hash == 0 ? 1 : hash;
  }
  bool find(std::string_view id, uint64_t hash) const {
    if (slots_.empty()) return false;
    const size_t mask = slots_.size() - 1;
    for (size_t at = spread(hash) & mask;; at = (at + 1) & mask) {
      const Slot& slot = slots_[at];
      if (slot.hash == 0) return false;
      if (slot.hash == hash && slot.text == id) return true;
    }
  }
  // The low bits pick the slot; mixing the high bits in keeps a weak hash from clustering.
  static size_t spread(uint64_t hash) { return static_cast<size_t>(hash ^ (hash >> 29)); }
  void place(const Slot& slot) {
    const size_t mask = slots_.size() - 1;
    size_t at = spread(slot.hash) & mask;
    while (slots_[at].hash != 0) at = (at + 1) & mask;
    slots_[at] = slot;
  }
  void grow() {
    std::vector<Slot> old(std::max<size_t>(16, slots_.size() * 2));
    old.swap(slots_);
    for (const Slot& slot : old) {
      if (slot.hash != 0) place(slot);
    }
  }

  TextStore texts_;
  std::vector<Slot> slots_;  // a power of two in size, at most half full
  size_t count_ = 0;
};

// The SQL function `name`(x) on one connection for the life of the object: 1 when x is a text
// the set holds, 0 otherwise (NULL and other types are never in a set). The set must outlive it.
class IdSetFunction {
 public:
  static Result<std::unique_ptr<IdSetFunction>> define(sqlite3* connection, const char* name, const IdSet& set) {
    const int rc = sqlite3_create_function(connection, name, 1, SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_DIRECTONLY,
                                           const_cast<IdSet*>(&set), &IdSetFunction::answer, nullptr, nullptr);
    if (rc != SQLITE_OK) return fail(internal_error("a row lookup could not be set up"));
    return std::unique_ptr<IdSetFunction>(new IdSetFunction(connection, name));
  }
  ~IdSetFunction() { sqlite3_create_function(connection_, name_, 1, SQLITE_UTF8, nullptr, nullptr, nullptr, nullptr); }
  IdSetFunction(const IdSetFunction&) = delete;
  IdSetFunction& operator=(const IdSetFunction&) = delete;

 private:
  IdSetFunction(sqlite3* connection, const char* name) : connection_(connection), name_(name) {}

  static void answer(sqlite3_context* context, int /*argc*/, sqlite3_value** argv) {
    const auto& set = *static_cast<const IdSet*>(sqlite3_user_data(context));
    bool found = false;
    if (sqlite3_value_type(argv[0]) == SQLITE_TEXT) {
      const auto* text = reinterpret_cast<const char*>(sqlite3_value_text(argv[0]));
      found = set.contains(std::string_view(text, static_cast<size_t>(sqlite3_value_bytes(argv[0]))));
    }
    sqlite3_result_int(context, found ? 1 : 0);
  }

  sqlite3* connection_;
  const char* name_;
};

}  // namespace kelvoran
