#pragma once
// A started archive with one project and file, to which tests add versions and artifacts with
// real stored bytes, and a way to send media requests and wait for their one answer.
#include <optional>
#include <string>
#include <vector>

#include "archaeology/artifact.hpp"
#include "ipc/protocol/media_scheme.hpp"
#include "support/started_archive.hpp"

namespace kelvoran::testing {

class MediaArchive {
 public:
  explicit MediaArchive(const EngineSettings& settings = test_engine_settings());

  const AppStateHandle& state() const { return archive_.state(); }
  StartedArchive& archive() { return archive_; }

  // A new version of a file of its own project; its bytes go to the object store when stored.
  std::string add_version(const std::string& bytes, std::optional<std::string> extension, bool stored = true);
  std::string add_artifact(const std::string& bytes, std::optional<std::string> extension, Custody custody);
  std::string content_hash_of(const std::string& snapshot_id) const;

  // Sends the request through handle_media_request and waits (at most 30 s) for the answer.
  MediaResponse get(const std::string& uri);

  // Waits (bounded) until the day's log file holds the text `count` times; returns the count seen.
  int wait_for_log(const std::string& text, int count = 1) const;

 private:
  StartedArchive archive_;
  int next_ = 0;
};

// The answer's body, whichever way it is held: a streamed object file is read from its start by
// offset, the way the shell's stream reads it, without moving the descriptor.
std::string body_of(const MediaResponse& response);

// Every regular file below the folder, as paths relative to it, sorted.
std::vector<std::string> files_below(const std::string& folder);
// The header values in order, as "Name: value".
std::vector<std::string> header_lines(const MediaResponse& response);
std::string header(const MediaResponse& response, const std::string& name);

}  // namespace kelvoran::testing
