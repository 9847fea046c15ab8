#include "ipc/protocol/media_scheme.hpp"

namespace kelvoran {

void handle_media_request(const AppStateHandle&, const std::string&, MediaResponder respond) {
  MediaResponse response;
  response.headers = {{"Content-Type", "text/plain; charset=utf-8"}};
  response.body = "not found";
  respond(std::move(response));
}

}  // namespace kelvoran
