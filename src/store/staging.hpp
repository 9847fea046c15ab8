#pragma once
// Bytes copied into the store's staging folder (objects/.tmp) under a temporary name, hashed
// while they are copied, before admission moves them to their address.
#include <cstdint>
#include <string>
#include <utility>

#include "core/engine_error.hpp"
#include "store/content_hash.hpp"

namespace kelvoran {

// Bytes copied into the staging folder and not yet admitted. Owns its temporary file: when it
// is destroyed without having been admitted, the file is deleted (a failure to delete is ignored).
class StagedObject {
 public:
  StagedObject(std::string temp_path, ContentHash content_hash, uint64_t size)
      : temp_path_(std::move(temp_path)), content_hash_(std::move(content_hash)), size_(size) {}
  StagedObject(StagedObject&& other) noexcept;
  StagedObject& operator=(StagedObject&& other) noexcept;
  StagedObject(const StagedObject&) = delete;
  StagedObject& operator=(const StagedObject&) = delete;
  ~StagedObject();

  const std::string& temp_path() const { return temp_path_; }
  const ContentHash& content_hash() const { return content_hash_; }
  uint64_t size() const { return size_; }

  // Gives up ownership: the temporary file is no longer deleted on destruction.
  std::string release();
  // Deletes the temporary file now (a failure is ignored).
  void discard();

 private:
  std::string temp_path_{};  // empty once released or discarded
  ContentHash content_hash_{};
  uint64_t size_ = 0;
};

// Copies everything from the source descriptor's current position to its end, or its first
// `read_limit` bytes, into a new "{pid}.{counter}.part" file in the staging folder, hashing while
// copying, then fsyncs it. The limit is one byte over the size the caller expects (read_limit_for),
// so a source that never ends stages no more than that and is known by its size. Takes ownership
// of source_fd and closes it in every case. IoAt on the temporary path (create, write, flush,
// sync) or on source_path (read); the temporary file is deleted on failure.
Result<StagedObject> stage_object(const std::string& staging, int source_fd, const std::string& source_path,
                                  uint64_t read_limit);
// The same without the fsync, for a caller that makes many staged files durable at once (a
// recording batch). The staged file must be durable before it is admitted: an object at its
// address is trusted by its name from then on.
Result<StagedObject> stage_object_unsynced(const std::string& staging, int source_fd, const std::string& source_path,
                                           uint64_t read_limit);

}  // namespace kelvoran
