#pragma once
// The SHA-256 content hash that names every stored object, and hashing files and bytes.
#include <cstdint>
#include <string>
#include <string_view>

#include "core/cancel_watch.hpp"
#include "core/engine_error.hpp"

namespace kelvoran {

// The SHA-256 of an object's bytes as exactly 64 lower-case hex digits. Values produced by this
// module are always valid; text from outside is checked with check_content_hash.
using ContentHash = std::string;

bool is_content_hash(std::string_view text);
// Invalid "not a valid sha-256 content hash: {text}" unless the text is a ContentHash.
Status check_content_hash(std::string_view text);

// A hashed file: its content hash and the number of bytes read.
struct FileDigest {
  ContentHash content_hash{};
  uint64_t size = 0;
};

// Reads the file in 64 KiB chunks. IoAt on the path when it cannot be opened or read. For the
// archive's own files; a file from outside is opened with open_outside_file and hashed by
// hash_descriptor within the size it should have.
Result<FileDigest> hash_file(const std::string& path);
// The same over an open descriptor, from its current position, ending after `read_limit` bytes;
// path only names it in errors. The descriptor stays open. The watch is asked before every MiB:
// a raised one ends the hashing with stopped_by_cancel().
Result<FileDigest> hash_descriptor(int fd, const std::string& path, uint64_t read_limit = UINT64_MAX,
                                   const CancelWatch& cancel = no_cancel());
ContentHash sha256_hex(std::string_view bytes);
// The same, in 1 MiB pieces with the watch asked before each: stopped_by_cancel() once raised.
Result<ContentHash> sha256_hex(std::string_view bytes, const CancelWatch& cancel);

}  // namespace kelvoran
