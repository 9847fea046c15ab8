#pragma once
// The "kelvoran" URI scheme: versions, thumbnails, difference images and artifact previews.
// The shell hands every request here; the response may be given later, from any thread, once.
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "ipc/state/app_state.hpp"

namespace kelvoran {

struct MediaResponse {
  int status = 404;
  std::string reason = "Not Found";
  std::vector<std::pair<std::string, std::string>> headers;  // in order
  std::string body;
};

using MediaResponder = std::function<void(MediaResponse)>;

void handle_media_request(const AppStateHandle& state, const std::string& uri, MediaResponder respond);

}  // namespace kelvoran
