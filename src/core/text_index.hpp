#pragma once
// A map from texts to small numbers (an id to its row's index), built for a mirror's hundreds
// of thousands of ids looked up a million times while it loads: open addressing over one flat
// array of slots, each with the text's full hash, so a lookup reads one slot and compares the
// text only when the hash matches; the texts themselves are kept in blocks, one allocation per
// few thousand of them. A node-based map pays an allocation for every entry and a cache miss for
// the node on every question.
//
// Its find and end follow the standard maps' (a found entry has `first` and `second`), so code
// written against one reads the same.
#include <cstdint>
#include <functional>
#include <string_view>
#include <utility>
#include <vector>

#include "core/text_store.hpp"

namespace kelvoran {

class TextIndex {
 public:
  struct Entry {
    uint64_t hash = 0;  // 0: an empty slot (no text hashes to 0, see hash_of)
    std::string_view first;
    uint32_t second = 0;
  };

  const Entry* find(std::string_view text) const { return find(text, hash_of(text)); }
  const Entry* end() const { return nullptr; }
  size_t size() const { return count_; }

  // Adds the text with its value unless it is held already; the entry, and whether it is new.
  std::pair<const Entry*, bool> emplace(std::string_view text, uint32_t value) {
    const uint64_t hash = hash_of(text);
    if (const Entry* held = find(text, hash)) return {held, false};
    if ((count_ + 1) * 2 > slots_.size()) grow(count_ + 1);
    ++count_;
    return {place({hash, texts_.keep(text), value}), true};
  }

  // Room for `count` entries without growing.
  void reserve(size_t count) {
    if (count * 2 > slots_.size()) grow(count);
  }

  void clear() {
    slots_.clear();
    texts_ = TextStore();
    count_ = 0;
  }

  // The same texts with the same values, wherever their slots lie.
  friend bool operator==(const TextIndex& a, const TextIndex& b) {
    if (a.count_ != b.count_) return false;
    for (const Entry& slot : a.slots_) {
      if (slot.hash == 0) continue;
      const Entry* other = b.find(slot.first, slot.hash);
      if (!other || other->second != slot.second) return false;
    }
    return true;
  }

 private:
  static uint64_t hash_of(std::string_view text) {
    const uint64_t hash = std::hash<std::string_view>{}(text);
    return hash == 0 ? 1 : hash;
  }
  // The low bits pick the slot; mixing the high bits in keeps a weak hash from clustering.
  static size_t spread(uint64_t hash) { return static_cast<size_t>(hash ^ (hash >> 29)); }

  const Entry* find(std::string_view text, uint64_t hash) const {
    if (slots_.empty()) return nullptr;
    const size_t mask = slots_.size() - 1;
    for (size_t at = spread(hash) & mask;; at = (at + 1) & mask) {
      const Entry& slot = slots_[at];
      if (slot.hash == 0) return nullptr;
      if (slot.hash == hash && slot.first == text) return &slot;
    }
  }
  const Entry* place(const Entry& entry) {
    const size_t mask = slots_.size() - 1;
    size_t at = spread(entry.hash) & mask;
    while (slots_[at].hash != 0) at = (at + 1) & mask;
    slots_[at] = entry;
    return &slots_[at];
  }
  // At least twice `count` slots, a power of two, the entries placed again.
  void grow(size_t count) {
    size_t size = 16;
    while (size < count * 2) size *= 2;
    if (size <= slots_.size()) return;
    std::vector<Entry> old(size);
    old.swap(slots_);
    for (const Entry& slot : old) {
      if (slot.hash != 0) place(slot);
    }
  }

  TextStore texts_;
  std::vector<Entry> slots_;  // a power of two in size, at most half full
  size_t count_ = 0;
};

}  // namespace kelvoran
