#pragma once
// Where an object lives in the store (root / h[0..2] / h[2..64]) and reading it back. An object
// file is never rewritten in place, so readers need no lock.
#include <cstdint>
#include <string>
#include <string_view>

#include "core/engine_error.hpp"
#include "core/outside_file.hpp"
#include "store/content_hash.hpp"

namespace kelvoran {

// root / h[0..2] / h[2..64]; Invalid for a text that is not a ContentHash.
Result<std::string> object_path(const std::string& root, std::string_view hash);

// The object's whole content. Invalid (hash text), ObjectMissing carrying the hash when no file
// is there, IoAt on the object's path for any other failure.
Result<std::string> read_object(const std::string& root, std::string_view hash);

// An object file opened for reading in pieces, with the size fstat gave for it.
struct OpenedObject {
  UniqueFd fd;
  uint64_t size = 0;
};

// The object's file, open for reading, so a caller can hand it on without holding its bytes.
// Errors as read_object; IoAt (EISDIR) when what is at the object's path is not a regular file.
Result<OpenedObject> open_object(const std::string& root, std::string_view hash);

// True when a regular file (symbolic links followed) is at the object's path; false for an
// invalid hash or any stat failure.
bool object_file_present(const std::string& root, std::string_view hash);

struct RegularFileStat {
  bool is_regular = false;
  uint64_t size = 0;
};
// Follows symbolic links; any failure gives {false, 0}.
RegularFileStat stat_regular_file(const std::string& path);

}  // namespace kelvoran
