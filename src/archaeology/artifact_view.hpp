#pragma once
// What the page receives for an artifact: its identity and the two media URLs. The page
// addresses an artifact only by its id; the source path is shown, never used.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "archaeology/artifact.hpp"
#include "core/json_writer.hpp"

namespace kelvoran {

struct ArtifactView {
  std::string id;
  std::string content_hash;
  std::string display_name;
  std::optional<std::string> source_path;
  std::int64_t byte_size = 0;
  Custody custody = Custody::ANALYSED;
  std::optional<std::int64_t> width;
  std::optional<std::int64_t> height;
  std::optional<std::string> format;
  std::int64_t discovered_at = 0;
  std::int64_t analysis_version = 0;
  std::optional<std::string> snapshot_id;
  std::string preview_url;             // {media base}/artifact-thumb/card/{id}
  std::optional<std::string> full_url;  // {media base}/artifact/{id}, for ARCHIVED only
};

ArtifactView artifact_view(const Artifact& artifact);

// The view as the next value of the writer: an object with the fourteen keys in order.
void write_artifact_view(JsonWriter& writer, const ArtifactView& view);
std::string serialize_artifact_view(const ArtifactView& view);
std::string serialize_artifact_views(const std::vector<ArtifactView>& views);

}  // namespace kelvoran
