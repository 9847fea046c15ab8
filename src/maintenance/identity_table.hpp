#pragma once
// A find-or-insert table from content identity text to a value, for the ledger's grouping of a
// million holder rows by the identity they name. Open addressing over a flat slot array that
// carries part of each key's hash, so a lookup touches the slot array and, on a likely match,
// one entry and its key's text; the entries stay in insertion order in one vector and the keys'
// texts in one text store. When the table is far larger than the caches, a caller looking up a
// run of identities fetches each one's slot, entry and text ahead in three steps (prefetch_*),
// so that the lookups wait on memory together instead of one after the other.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/text_store.hpp"

namespace kelvoran {

template <class Value>
class IdentityTable {
 public:
  using Entry = std::pair<std::string_view, Value>;

  explicit IdentityTable(size_t expected = 0) { rehash(capacity_for(expected)); }

  static uint64_t hash_of(std::string_view identity) { return std::hash<std::string_view>{}(identity); }

  Value& at(std::string_view identity) { return entries_[index_of(identity)].second; }

  // The entry's position in insertion order, inserting it when new.
  uint32_t index_of(std::string_view identity) { return index_of(identity, hash_of(identity)); }
  uint32_t index_of(std::string_view identity, uint64_t hash) {
    const uint32_t tag = static_cast<uint32_t>(hash >> 32);
    for (size_t slot = hash & mask_;; slot = (slot + 1) & mask_) {
      const Slot s = slots_[slot];
      if (s.index == 0) break;
      if (s.tag == tag && entries_[s.index - 1].first == identity) return s.index - 1;
    }
    if ((entries_.size() + 1) * 2 > slots_.size()) rehash(slots_.size() * 2);
    entries_.emplace_back(keys_.keep(identity), Value{});
    place(hash, static_cast<uint32_t>(entries_.size()));
    return static_cast<uint32_t>(entries_.size() - 1);
  }

  // The three steps of fetching ahead, each some lookups before the next: the slot, then the
  // entry the slot names, then the entry's key text. Only the first slot probed is fetched.
  void prefetch_slot(uint64_t hash) const { __builtin_prefetch(&slots_[hash & mask_]); }
  void prefetch_entry(uint64_t hash) const {
    const Slot s = slots_[hash & mask_];
    if (s.index != 0) __builtin_prefetch(&entries_[s.index - 1]);
  }
  void prefetch_key(uint64_t hash) const {
    const Slot s = slots_[hash & mask_];
    if (s.index != 0) __builtin_prefetch(entries_[s.index - 1].first.data());
  }

  std::vector<Entry>& entries() { return entries_; }
  size_t size() const { return entries_.size(); }

 private:
  struct Slot {
    uint32_t tag = 0;
    uint32_t index = 0;  // entry index + 1; 0 marks an empty slot
  };

  static size_t capacity_for(size_t expected) {
    size_t capacity = 16;
    while (capacity < expected * 2) capacity *= 2;
    return capacity;
  }

  void place(uint64_t hash, uint32_t index) {
    size_t slot = hash & mask_;
    while (slots_[slot].index != 0) slot = (slot + 1) & mask_;
    slots_[slot] = Slot{static_cast<uint32_t>(hash >> 32), index};
  }

  void rehash(size_t capacity) {
    slots_.assign(capacity, Slot{});
    mask_ = capacity - 1;
    for (size_t i = 0; i < entries_.size(); ++i) {
      place(hash_of(entries_[i].first), static_cast<uint32_t>(i + 1));
    }
  }

  std::vector<Slot> slots_;
  size_t mask_ = 0;
  std::vector<Entry> entries_;
  TextStore keys_;
};

}  // namespace kelvoran
