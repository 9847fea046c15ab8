/*
 * Builds a row id from sixteen random bytes, each written as two hex digits, high half first, so
 * 0x3f appends "3f".
 */
#include "database/record_id.hpp"

#include <uuid/uuid.h>

namespace kelvoran {

RecordId new_record_id(std::string_view prefix) {
  uuid_t bytes;
  uuid_generate_random(bytes);
  static constexpr char kHex[] = "0123456789abcdef";
  RecordId id;
  id.reserve(prefix.size() + 1 + 32);
  id.append(prefix);
  id.push_back('_');
  for (unsigned char byte : bytes) {
    id.push_back(kHex[byte >> 4]);
    id.push_back(kHex[byte & 0x0f]);
  }
  return id;
}

}  // namespace kelvoran
