#pragma once
// Rebuilding a damaged stored object, only from bytes proved to be that object: a file read in
// full now whose SHA-256 equals the identity. plan_repair only looks; repair plans again from
// scratch, stages the chosen source, checks the copy, renames it over the object, verifies it
// and records the repair in the maintenance log. Nothing but storage changes: no snapshot, no
// event, no holder. An object that cannot be read is never repaired.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/engine_error.hpp"
#include "core/json.hpp"
#include "database/database.hpp"
#include "integrity/object_check.hpp"
#include "store/object_store.hpp"

namespace kelvoran {

enum class RepairCandidateKind { WATCHED_FILE, ANALYSED_ARTIFACT };

struct RepairCandidate {
  std::string description{};  // "{project} / {current path}" or the artifact's display name
  std::string content_hash{};
  std::string path{};  // where the bytes are read; never sent to the page
  IntegrityState integrity{};
  RepairCandidateKind kind = RepairCandidateKind::WATCHED_FILE;
};

struct RepairPlan {
  std::string content_hash{};
  IntegrityState damage{};
  std::vector<RepairCandidate> candidates{};
  std::optional<size_t> chosen{};
  std::string statement{};
};

struct RepairResult {
  std::string content_hash{};
  bool succeeded = false;
  IntegrityState verified_after{};
  std::optional<std::string> source{};
  uint64_t bytes_written = 0;
  int64_t at = 0;
  std::string statement{};
};

// The object's state and every source that might rebuild it, each read and hashed.
Result<RepairPlan> find_repair_candidates(const Database& database, const ObjectStore& store,
                                          const std::string& content_hash);

// Plans again and replaces the object from the first verified source. Refusals are answers
// whose statement begins "REFUSED. "; failures to open, stage, place or record are errors.
// Points where tests change the disk under a running repair; empty in the product.
struct RepairHooks {
  std::function<void(const RepairPlan& plan)> before_staging{};
  std::function<void(const std::string& object_file)> after_placement{};
};
Result<RepairResult> repair_object(const Database& database, const ObjectStore& store, const std::string& content_hash,
                                   const RepairHooks& hooks = {});

// What reading one source showed: MISSING when no regular file is there (a final link is not
// followed, a FIFO or folder is no file), UNREADABLE on a failed read, else VERIFIED or CORRUPT.
IntegrityState check_repair_source(const std::string& path, const std::string& content_hash);

Json serialize_repair_plan(const RepairPlan& plan);
Json serialize_repair_result(const RepairResult& result);

}  // namespace kelvoran
