#pragma once
// The "kelvoran" URI scheme: versions, thumbnails, difference images and artifact previews.
// The shell hands every request here; the response may be given later, from any thread, once.
// Malformed routes and requests before set-up are answered at once; every other request is
// served on the bounded media worker pool of AppState, so only a few decodes run at a time.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/engine_error.hpp"
#include "core/unique_fd.hpp"
#include "ipc/state/app_state.hpp"
#include "replay/thumbnail_cache.hpp"

namespace kelvoran {

class TaskQueue;

// A stored content served without being read into memory: its object file, open, which the
// shell streams to the page in pieces from its start. Shared, because an answer is copied on its
// way to the main thread; only the one responder that is answered reads it.
struct MediaFile {
  std::shared_ptr<const UniqueFd> fd;
  std::uint64_t size = 0;
};

struct MediaResponse {
  int status = 404;
  std::string reason = "Not Found";
  std::vector<std::pair<std::string, std::string>> headers;  // in order
  std::string body;                // empty when `file` holds the body
  std::optional<MediaFile> file;
};

// The body's length, whichever of the two holds it.
std::uint64_t media_body_size(const MediaResponse& response);

using MediaResponder = std::function<void(MediaResponse)>;

enum class MediaRouteKind { snapshot, thumb, diff, artifact, artifact_thumb };

// A parsed request path. Identifiers are used exactly as they appear, without percent-decoding.
struct MediaRoute {
  MediaRouteKind kind = MediaRouteKind::snapshot;
  std::string id;        // snapshot or artifact id; for diff the before id
  std::string after_id;  // diff only
  ThumbnailVariant variant = ThumbnailVariant::card;
  bool operator==(const MediaRoute&) const = default;
};

// The path of the URI (scheme, authority, query and fragment dropped), without its leading and
// trailing slashes, matched against the five routes; nothing when no route matches.
std::optional<MediaRoute> parse_media_route(std::string_view uri);

// 200 with Content-Type, Content-Length, Cache-Control (a year, immutable), ETag "\"{tag}\"".
MediaResponse media_response(std::string body, std::string_view mime_type, std::string_view tag);
// The same headers, for a body streamed from an open object file.
MediaResponse media_file_response(MediaFile file, std::string_view mime_type, std::string_view tag);
// The status with a plain-text body and Cache-Control "no-store".
MediaResponse media_error_response(int status, std::string_view message);
// INVALID 415, NOT_FOUND 404, OBJECT_MISSING 410, every other code 500.
int status_for_error_code(ErrorCode code);

// The pool that serves media requests: a few threads, so decodes cannot pile up without bound.
std::shared_ptr<TaskQueue> make_media_request_pool();

// What serving a request reads. Queued requests hold these handles, never AppState itself, so
// AppState (which owns the pool) is never released on one of the pool's own threads.
struct MediaServices {
  DatabaseHandle database;
  ObjectStoreHandle store;
  std::shared_ptr<ThumbnailCache> thumbnails;
  std::shared_ptr<DifferenceCache> differences;
  std::shared_ptr<VectorThumbnails> vectors;
};

MediaServices media_services_of(const AppState& state);

// Builds exactly one response for the request and hands it to the responder.
void serve_media_request(const MediaServices& services, const MediaRoute& route, const MediaResponder& respond);

// The shell's entry point: answers 400 and 503 at once, otherwise queues the request on the
// media pool (inline when the state has none) and returns.
void handle_media_request(const AppStateHandle& state, const std::string& uri, MediaResponder respond);

}  // namespace kelvoran
