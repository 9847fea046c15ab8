#pragma once
// Answers the page's own origin (app://localhost) from the embedded front end. Plain C++, so the
// answers can be checked without a window.
#include <string>
#include <utility>
#include <vector>

namespace kelvoran::shell {

struct AppResponse {
  int status = 404;
  std::string reason = "Not Found";
  std::string content_type = "text/plain; charset=utf-8";
  std::vector<std::pair<std::string, std::string>> headers;  // besides Content-Type
  std::string body;
};

// "/assets/app.js" from "app://localhost/assets/app.js?x#y"; nullopt-like empty string when the
// URI is not of the app origin.
std::string app_path_of(const std::string& uri);

std::string content_type_for(const std::string& path);

AppResponse serve_app_request(const std::string& uri);

// True for URIs of the page's own origin.
bool is_app_uri(const std::string& uri);

// True for the page itself ("app://localhost", "/" or "/index.html", with any query or
// fragment): the only place the view may navigate to. Any other path of the origin would leave
// a page without the bridge.
bool is_page_uri(const std::string& uri);

}  // namespace kelvoran::shell
