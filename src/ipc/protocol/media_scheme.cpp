/*
 * Answers the page's requests for images: a URI is parsed into a route, the route is served from
 * the store, the thumbnail cache or a renderer, and the result is a MediaResponse holding either
 * bytes or an open file. handle_media_request is the entry; it refuses bad routes at once and
 * posts the rest to the media pool when there is one. Database records are read under a brief
 * lock, and files are opened and images rendered after it is released. Failures become plain-text
 * responses with a status, so the responder gets an answer in those cases too.
 */
#include "ipc/protocol/media_scheme.hpp"

#include <algorithm>
#include <exception>
#include <thread>

#include <fmt/format.h>

#include "archaeology/artifact_bytes.hpp"
#include "archaeology/artifact_import.hpp"
#include "archaeology/artifact_registry.hpp"
#include "database/record_access.hpp"
#include "ipc/commands/command_runtime.hpp"
#include "logging/logger.hpp"
#include "store/object_store.hpp"
#include "replay/difference_cache.hpp"
#include "replay/media_kind.hpp"
#include "replay/media_mime.hpp"
#include "replay/vector_thumbnails.hpp"

namespace kelvoran {
namespace {

constexpr const char* kProtocolTarget = "kelvoran_lib::ipc::protocol";
constexpr const char* kUnrecognised = "unrecognised media route";
// Stored bytes come from outside: opened as a document, they must never run script.
constexpr const char* kSandboxPolicy = "sandbox; default-src 'none'; style-src 'unsafe-inline'";

// Covers the statuses this code answers with; 500 and any unlisted status share the default text.
const char* reason_for(int status) {
  switch (status) {
    case 200: return "OK";
    case 400: return "Bad Request";
    case 404: return "Not Found";
    case 410: return "Gone";
    case 415: return "Unsupported Media Type";
    case 503: return "Service Unavailable";
    default: return "Internal Server Error";
  }
}

std::string_view uri_path(std::string_view uri) {
  std::string_view rest = uri;
  // A colon ends a scheme only when it stands before the first slash, so the colon in
  // "/snapshot/a:b" stays part of the path.
  if (const auto scheme = rest.find(':'); scheme != std::string_view::npos && rest.find('/') > scheme) {
    rest.remove_prefix(scheme + 1);
  }
  if (rest.starts_with("//")) {
    rest.remove_prefix(2);
    const auto path = rest.find_first_of("/?#");
    rest.remove_prefix(path == std::string_view::npos ? rest.size() : path);
  }
  rest = rest.substr(0, rest.find_first_of("?#"));
  return rest.empty() ? std::string_view("/") : rest;
}

std::vector<std::string_view> path_segments(std::string_view path) {
  while (!path.empty() && path.front() == '/') path.remove_prefix(1);
  while (!path.empty() && path.back() == '/') path.remove_suffix(1);
  // Outer slashes are gone by now, but inner empty segments are kept: "/thumb//abc/" gives
  // "thumb", "" and "abc", which lets the parser refuse it. An empty path gives one empty segment.
  // The views point into the caller's text and are valid only as long as it is.
  std::vector<std::string_view> segments;
  for (;;) {
    const auto slash = path.find('/');
    segments.push_back(path.substr(0, slash));
    if (slash == std::string_view::npos) break;
    path.remove_prefix(slash + 1);
  }
  return segments;
}

void add_sandbox_policy(MediaResponse& response) { response.headers.emplace_back("Content-Security-Policy", kSandboxPolicy); }

MediaResponse error_response_for(const EngineError& error) {
  return media_error_response(status_for_error_code(error.code()), error.display());
}

// Holds the lock for the one read and returns the result by value, so no file is opened or image
// rendered while the database is locked.
template <class F>
auto under_lock(const Database& db, F&& read) {
  auto lock = lock_database(db);
  return read(lock);
}

MediaResponse content_failure(const MediaRoute& route, const EngineError& error) {
  log_warn(kProtocolTarget, "could not serve snapshot content", {{"snapshot", route.id}, {"error", error.display()}});
  return error_response_for(error);
}

// A whole stored content is handed to the shell as its open file, never read here: a version
// may be as large as the object limit, an archived artifact larger still.
Result<MediaFile> open_media_file(const MediaServices& state, std::string_view content_hash) {
  KV_ASSIGN(opened, open_object(state.store->root(), content_hash));
  // The descriptor is held through a shared pointer, so copies of a response refer to one open
  // file.
  return MediaFile{std::make_shared<const UniqueFd>(std::move(opened.fd)), opened.size};
}

// A drawing reaches the page only as the renderer's PNG, or, for a full view, as its own bytes
// once the renderer has drawn it within its limits. Over them, the answer is the same refusal
// every time, logged once (by VectorThumbnails), not per request.
MediaResponse serve_vector(const MediaServices& state, const MediaRoute& route, const SnapshotRecord& snapshot) {
  if (route.kind == MediaRouteKind::thumb) {
    // The result has two layers: an error means the drawing could not be processed, an empty value
    // means it is over the limits and gets 415.
    auto png = state.vectors->thumbnail(*state.store, snapshot.content_hash, route.variant);
    if (!png) return content_failure(route, png.error());
    if (!*png) return media_error_response(415, kVectorOverLimits);
    return media_response(std::move(**png), "image/png", snapshot.content_hash);
  }
  auto within = state.vectors->renders_within_limits(*state.store, snapshot.content_hash);
  if (!within) return content_failure(route, within.error());
  if (!*within) return media_error_response(415, kVectorOverLimits);
  auto file = open_media_file(state, snapshot.content_hash);
  if (!file) return content_failure(route, file.error());
  MediaResponse response = media_file_response(std::move(*file), mime_for_extension(snapshot.extension), snapshot.content_hash);
  // This is the branch that sends the drawing's own bytes, which may carry script; the thumbnail
  // above is a PNG and goes without the policy.
  add_sandbox_policy(response);
  return response;
}

MediaResponse serve_snapshot(const MediaServices& state, const MediaRoute& route) {
  // Any failure to load the record is answered with 404; the actual error appears only in the
  // debug log.
  auto snapshot = under_lock(*state.database, [&](const DatabaseLock& db) { return load_snapshot(db, route.id); });
  if (!snapshot) {
    log_event(LogLevel::Debug, kProtocolTarget, "media request for an unknown snapshot",
              {{"snapshot", route.id}, {"error", snapshot.error().display()}});
    return media_error_response(404, "no such snapshot");
  }
  // Answered with 410 rather than 404 because the version is known and only its content was not
  // kept. It must precede every branch below, since they all read the stored object.
  if (!snapshot->stored) return media_error_response(410, "this version was recorded without retaining its content");
  // Vector versions leave here for both routes; otherwise a full view would reach the plain file
  // branch below without the renderer's limit check.
  if (media_kind_for_extension(snapshot->extension) == MediaKind::VECTOR) return serve_vector(state, route, *snapshot);

  // Only a raster version has a thumbnail of its own; any other is served as itself.
  if (route.kind == MediaRouteKind::snapshot || media_kind_for_extension(snapshot->extension) != MediaKind::RASTER) {
    auto file = open_media_file(state, snapshot->content_hash);
    if (!file) return content_failure(route, file.error());
    return media_file_response(std::move(*file), mime_for_extension(snapshot->extension), snapshot->content_hash);
  }
  auto body = thumbnail_or_original(state.thumbnails->folder(), *state.store, snapshot->content_hash,
                                    snapshot->extension, route.variant);
  if (!body) return content_failure(route, body.error());
  // The type comes from the returned body, not the route, because the call may give back the
  // original instead of a thumbnail.
  return media_response(std::move(body->bytes), body->mime_type, snapshot->content_hash);
}

// A thumbnail not made at registration (another variant, or a cache emptied since): rendered from
// the artifact's bytes, proved against its hash first. Images beyond the analysis limit, and
// containers the import never decodes, get none.
std::optional<std::string> render_artifact_thumbnail(const MediaServices& state, const Artifact& artifact,
                                                     ThumbnailVariant variant) {
  // Both refusals rely on the record alone, so they cost no read of the artifact's bytes.
  if (artifact.format == "TIFF" || artifact.format == "UNRECOGNISED") return std::nullopt;
  // Applies only when both dimensions are recorded; with either missing, the bytes are read and
  // the renderer decides. An image exactly at the limit is still rendered.
  if (artifact.width && artifact.height && *artifact.width * *artifact.height > static_cast<int64_t>(kAnalysisLimitPixels)) {
    return std::nullopt;
  }
  auto bytes = read_artifact_bytes(*state.store, artifact);
  if (!bytes) {
    log_event(LogLevel::Debug, kProtocolTarget, "no bytes to render an artifact thumbnail from",
              {{"artifact", artifact.id}, {"error", bytes.error().display()}});
    return std::nullopt;
  }
  auto png = render_thumbnail(state.thumbnails->folder(), artifact.content_hash, *bytes, variant);
  // A failed render is not passed on as an error: the caller answers 410 for every empty result.
  if (!png) return std::nullopt;
  return std::move(*png);
}

MediaResponse serve_artifact(const MediaServices& state, const MediaRoute& route) {
  auto artifact = under_lock(*state.database, [&](const DatabaseLock& db) { return load_artifact(db, route.id); });
  if (!artifact) return media_error_response(404, "no such artifact");
  if (route.kind == MediaRouteKind::artifact_thumb) {
    // The cache is tried before rendering. Custody is not consulted on this path, so an artifact
    // that was analysed but not archived can still show a preview made earlier.
    auto cached = read_cached_thumbnail(state.thumbnails->folder(), artifact->content_hash, route.variant);
    if (!cached) cached = render_artifact_thumbnail(state, *artifact, route.variant);
    if (!cached) return media_error_response(410, "no preview was generated for this artifact; its content could not be decoded");
    return media_response(std::move(*cached), "image/png", artifact->content_hash);
  }
  // Full views need the archived bytes, so this is tested before the store is opened.
  if (artifact->custody != Custody::ARCHIVED) {
    return media_error_response(410, "this image was analysed but never archived, so KELVORAN does not hold its bytes");
  }
  auto file = open_media_file(state, artifact->content_hash);
  if (!file) {
    log_warn(kProtocolTarget, "could not serve an artifact", {{"artifact", route.id}, {"error", file.error().display()}});
    return error_response_for(file.error());
  }
  return media_file_response(std::move(*file), mime_for_extension(artifact->extension), artifact->content_hash);
}

MediaResponse serve_difference(const MediaServices& state, const MediaRoute& route) {
  auto png = render_difference(*state.differences, route.id, route.after_id);
  if (!png) {
    log_warn(kProtocolTarget, "could not render a difference image",
             {{"before", route.id}, {"after", route.after_id}, {"error", png.error().display()}});
    return error_response_for(png.error());
  }
  // A difference has no stored content hash, so its tag is a key made from the two ids.
  return media_response(std::move(*png), "image/png", difference_image_key(route.id, route.after_id));
}

// The cases return for every route kind listed; the last line answers a value outside them with
// 400.
MediaResponse build_response(const MediaServices& state, const MediaRoute& route) {
  switch (route.kind) {
    case MediaRouteKind::snapshot:
    case MediaRouteKind::thumb: return serve_snapshot(state, route);
    case MediaRouteKind::artifact:
    case MediaRouteKind::artifact_thumb: {
      MediaResponse response = serve_artifact(state, route);
      // Added to whatever serve_artifact returns, previews and error texts included.
      add_sandbox_policy(response);
      return response;
    }
    case MediaRouteKind::diff: return serve_difference(state, route);
  }
  return media_error_response(400, kUnrecognised);
}

}  // namespace

// Accepts snapshot/ID, artifact/ID, thumb/VARIANT/ID, artifact-thumb/VARIANT/ID and
// diff/BEFORE/AFTER. Anything else gives nullopt, which handle_media_request answers with 400.
std::optional<MediaRoute> parse_media_route(std::string_view uri) {
  const std::vector<std::string_view> s = path_segments(uri_path(uri));
  MediaRoute route;
  if (s.size() == 2 && !s[1].empty() && (s[0] == "snapshot" || s[0] == "artifact")) {
    route.kind = s[0] == "snapshot" ? MediaRouteKind::snapshot : MediaRouteKind::artifact;
    route.id = s[1];
    return route;
  }
  // From here on there are exactly three segments, so "thumb/abc" without a variant is refused.
  if (s.size() != 3 || s[2].empty()) return std::nullopt;
  if (s[0] == "diff" && !s[1].empty()) {
    route.kind = MediaRouteKind::diff;
    route.id = s[1];
    route.after_id = s[2];
    return route;
  }
  if (s[0] != "thumb" && s[0] != "artifact-thumb") return std::nullopt;
  // An unknown variant refuses the route instead of falling back to a default size.
  const auto variant = parse_thumbnail_variant(s[1]);
  if (!variant) return std::nullopt;
  route.kind = s[0] == "thumb" ? MediaRouteKind::thumb : MediaRouteKind::artifact_thumb;
  route.variant = *variant;
  route.id = s[2];
  return route;
}

namespace {

// Headers shared by byte and file bodies. The lifetime is one year (365 × 86,400 = 31,536,000
// seconds), and immutable lets the page reuse an image without asking again, so a URL must keep
// meaning the same content. ETag values have to be quoted in HTTP, and nosniff stops the browser
// from guessing another type.
MediaResponse success_response(std::uint64_t length, std::string_view mime_type, std::string_view tag) {
  MediaResponse response;
  response.status = 200;
  response.reason = reason_for(200);
  response.headers = {{"Content-Type", std::string(mime_type)},
                      {"Content-Length", std::to_string(length)},
                      {"Cache-Control", "public, max-age=31536000, immutable"},
                      {"ETag", fmt::format("\"{}\"", tag)},
                      {"X-Content-Type-Options", "nosniff"}};
  return response;
}

}  // namespace

// A response carries its content in one of two places; when a file is set, the string body does
// not count.
std::uint64_t media_body_size(const MediaResponse& response) {
  return response.file ? response.file->size : response.body.size();
}

MediaResponse media_response(std::string body, std::string_view mime_type, std::string_view tag) {
  // The length is taken here, before the body is moved on the next line.
  MediaResponse response = success_response(body.size(), mime_type, tag);
  response.body = std::move(body);
  return response;
}

MediaResponse media_file_response(MediaFile file, std::string_view mime_type, std::string_view tag) {
  MediaResponse response = success_response(file.size, mime_type, tag);
  response.file = std::move(file);
  return response;
}

// Errors are marked no-store so that a passing condition, such as the 503 of an engine not yet
// ready, is not remembered for that URL.
MediaResponse media_error_response(int status, std::string_view message) {
  MediaResponse response;
  response.status = status;
  response.reason = reason_for(status);
  response.headers = {{"Content-Type", "text/plain; charset=utf-8"},
                      {"Cache-Control", "no-store"},
                      {"X-Content-Type-Options", "nosniff"}};
  response.body = std::string(message);
  return response;
}

// Malformed routes have already been answered with 400 by the parser, so INVALID maps to 415, a
// complaint about the content.
int status_for_error_code(ErrorCode code) {
  switch (code) {
    case ErrorCode::INVALID: return 415;
    case ErrorCode::NOT_FOUND: return 404;
    case ErrorCode::OBJECT_MISSING: return 410;
    default: return 500;
  }
}

std::shared_ptr<TaskQueue> make_media_request_pool() {
  // Half the hardware threads, kept between 2 and 4: 6 gives 3, 16 gives 4, and a reported 0
  // (unknown) gives 2.
  const std::size_t threads = std::clamp<std::size_t>(std::thread::hardware_concurrency() / 2, 2, 4);
  return std::make_shared<TaskQueue>("kelvoran-media", threads);
}

// Picks out the five services a request needs, so a queued task carries these and not the AppState
// handle.
MediaServices media_services_of(const AppState& state) {
  return {state.database, state.store, state.thumbnails, state.differences, state.vectors};
}

void serve_media_request(const MediaServices& services, const MediaRoute& route, const MediaResponder& respond) {
  MediaResponse response;
  try {
    response = build_response(services, route);
  } catch (const std::exception& e) {
    // Only an allocation can throw here (a body or a decode too large for memory).
    response = media_error_response(500, internal_error(e.what()).display());
  }
  // Stands outside the try, so an exception from the responder itself does not lead to a second
  // answer.
  respond(std::move(response));
}

// The route is checked before the engine, so a malformed URI gets 400 even while the engine is not
// ready. The responder may run on this thread, for early refusals or without a pool, or on a pool
// thread, and must cope with both.
void handle_media_request(const AppStateHandle& state, const std::string& uri, MediaResponder respond) {
  auto route = parse_media_route(uri);
  if (!route) return respond(media_error_response(400, kUnrecognised));
  if (!state) return respond(media_error_response(503, "engine is not ready"));
  MediaServices services = media_services_of(*state);
  if (!state->media_requests) return serve_media_request(services, *route, respond);
  state->media_requests->post([services = std::move(services), route = std::move(*route), respond = std::move(respond)] {
    serve_media_request(services, route, respond);
  });
}

}  // namespace kelvoran
