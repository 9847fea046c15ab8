/*
 * Turns each media answer given to the observer into one JSON line of a file, building the line
 * without the lock and holding it only for the append.
 */
#include "shell/media_record.hpp"

#include <fstream>
#include <memory>
#include <mutex>

#include "core/json.hpp"

namespace kelvoran::shell {
namespace {

std::string content_type_of(const MediaResponse& response) {
  for (const auto& [name, value] : response.headers) {
    if (name == "Content-Type") return value;
  }
  return {};
}

}  // namespace

MediaObserver media_recorder(std::string path) {
  if (path.empty()) return {};
  // Answers come from the media pool's threads: one line at a time.
  auto mutex = std::make_shared<std::mutex>();
  // Copies of the observer share this one mutex, since on_media_request copies it into each
  // responder.
  return [path = std::move(path), mutex](const std::string& uri, const MediaResponse& response) {
    Json line = Json::object();
    line["uri"] = uri;
    line["status"] = response.status;
    line["content_type"] = content_type_of(response);
    line["length"] = media_body_size(response);
    if (line["content_type"].get<std::string>().starts_with("text/plain")) line["body"] = response.body;
    std::lock_guard lock(*mutex);
    // The temporary stream closes at the end of this statement, so the line is written out before
    // the lock goes.
    std::ofstream(path, std::ios::app) << dump_json(line) << "\n";
  };
}

}  // namespace kelvoran::shell
