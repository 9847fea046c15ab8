/*
 * Answers requests for the app's own origin from assets embedded in the program, without touching
 * the disk. serve_app_request reduces the URI to a path with app_path_of, looks the asset up and
 * decompresses it. An empty path means the URI is outside the origin, and it gets the same 404 as
 * an unknown asset.
 */
#include "shell/app_assets.hpp"

#include <string_view>

#include "shell/embedded_assets.hpp"
#include "shell/shell_config.hpp"

namespace kelvoran::shell {
namespace {

bool ends_with(std::string_view text, std::string_view tail) {
  return text.size() >= tail.size() && text.substr(text.size() - tail.size()) == tail;
}

AppResponse plain(int status, std::string reason, std::string body) {
  AppResponse response;
  response.status = status;
  response.reason = std::move(reason);
  response.body = std::move(body);
  // Set here so that error responses carry the same protective headers as assets.
  response.headers = {{"Content-Security-Policy", kContentSecurityPolicy}, {"X-Content-Type-Options", "nosniff"}};
  return response;
}

}  // namespace

bool is_app_uri(const std::string& uri) {
  const std::string_view origin = kAppOrigin;
  if (uri.size() < origin.size() || std::string_view(uri).substr(0, origin.size()) != origin) return false;
  // The origin ends here: nothing like "app://localhost.evil" or "app://localhost:80".
  return uri.size() == origin.size() || uri[origin.size()] == '/';
}

bool is_page_uri(const std::string& uri) { return app_path_of(uri) == "/index.html"; }

// Cuts the query and fragment: the origin followed by "/app.js?v=2" gives "/app.js". The bare
// origin and "/" both give the index page, so an accepted URI never yields an empty path.
std::string app_path_of(const std::string& uri) {
  if (!is_app_uri(uri)) return {};
  std::string path = uri.substr(std::string_view(kAppOrigin).size());
  const auto end = path.find_first_of("?#");
  if (end != std::string::npos) path.resize(end);
  if (path.empty() || path == "/") return "/index.html";
  return path;
}

// An asset with another extension needs its own line here, because nosniff keeps the browser from
// guessing the type.
std::string content_type_for(const std::string& path) {
  if (ends_with(path, ".html")) return "text/html; charset=utf-8";
  if (ends_with(path, ".js")) return "text/javascript; charset=utf-8";
  if (ends_with(path, ".css")) return "text/css; charset=utf-8";
  return "application/octet-stream";
}

AppResponse serve_app_request(const std::string& uri) {
  const std::string path = app_path_of(uri);
  if (path.empty()) return plain(404, "Not Found", "not found");
  const EmbeddedAsset* asset = find_embedded_asset(path);
  if (!asset) return plain(404, "Not Found", "not found");
  auto bytes = decompress_asset(*asset);
  if (!bytes) return plain(500, "Internal Server Error", "the embedded front end is damaged");
  AppResponse response = plain(200, "OK", std::move(*bytes));
  response.content_type = content_type_for(path);
  response.headers.emplace_back("Cache-Control", "no-store");
  return response;
}

}  // namespace kelvoran::shell
