/*
 * Builds what the page is told about an artifact, in two steps: artifact_view copies the fields
 * and derives the media URLs, then write_artifact_view puts the result out as JSON. The single and
 * the list serializer share that writer, so an artifact has the same shape in both. The
 * fingerprint, container, extension and analysis time are not passed on.
 */
#include "archaeology/artifact_view.hpp"

#include <fmt/format.h>

#include "replay/version_details.hpp"

namespace kelvoran {
namespace {

// Absent becomes an explicit null, which keeps the key in the object and gives the writer the
// value it needs after a key.
void optional_text(JsonWriter& w, const std::optional<std::string>& value) {
  if (value) {
    w.string(*value);
  } else {
    w.null();
  }
}

void optional_integer(JsonWriter& w, const std::optional<std::int64_t>& value) {
  if (value) {
    w.integer(*value);
  } else {
    w.null();
  }
}

}  // namespace

ArtifactView artifact_view(const Artifact& a) {
  ArtifactView v;
  v.id = a.id;
  v.content_hash = a.content_hash;
  v.display_name = a.display_name;
  v.source_path = a.source_path;
  v.byte_size = a.byte_size;
  v.custody = a.custody;
  v.width = a.width;
  v.height = a.height;
  v.format = a.format;
  v.discovered_at = a.discovered_at;
  v.analysis_version = a.analysis_version;
  v.snapshot_id = a.snapshot_id;
  v.preview_url = fmt::format("{}/artifact-thumb/card/{}", kMediaBaseUrl, a.id);
  // For ANALYSED custody full_url stays empty and is written as null, while the preview URL is
  // given for both.
  if (a.custody == Custody::ARCHIVED) v.full_url = fmt::format("{}/artifact/{}", kMediaBaseUrl, a.id);
  return v;
}

// Every key must be followed by exactly one value. The custody text comes from custody_text, the
// same words the table stores.
void write_artifact_view(JsonWriter& w, const ArtifactView& v) {
  w.begin_object();
  w.key("id");
  w.string(v.id);
  w.key("content_hash");
  w.string(v.content_hash);
  w.key("display_name");
  w.string(v.display_name);
  w.key("source_path");
  optional_text(w, v.source_path);
  w.key("byte_size");
  w.integer(v.byte_size);
  w.key("custody");
  w.string(custody_text(v.custody));
  w.key("width");
  optional_integer(w, v.width);
  w.key("height");
  optional_integer(w, v.height);
  w.key("format");
  optional_text(w, v.format);
  w.key("discovered_at");
  w.integer(v.discovered_at);
  w.key("analysis_version");
  w.integer(v.analysis_version);
  w.key("snapshot_id");
  optional_text(w, v.snapshot_id);
  w.key("preview_url");
  w.string(v.preview_url);
  w.key("full_url");
  optional_text(w, v.full_url);
  w.end_object();
}

std::string serialize_artifact_view(const ArtifactView& view) {
  JsonWriter w;
  write_artifact_view(w, view);
  return w.take();
}

// An empty list gives an empty array, not null.
std::string serialize_artifact_views(const std::vector<ArtifactView>& views) {
  JsonWriter w;
  w.begin_array();
  for (const auto& view : views) write_artifact_view(w, view);
  w.end_array();
  return w.take();
}

}  // namespace kelvoran
