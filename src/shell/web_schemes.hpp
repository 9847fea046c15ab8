#pragma once
// The two URI schemes of the web view: "app" serves the embedded page, "kelvoran" the media of
// the archive (answered by the engine, possibly later and from another thread).
#include <webkit2/webkit2.h>

#include <functional>
#include <string>

#include "ipc/protocol/media_scheme.hpp"
#include "ipc/state/app_state.hpp"

namespace kelvoran::shell {

// Sees every media answer as it goes to the page (the test build records them); may be empty.
using MediaObserver = std::function<void(const std::string& uri, const MediaResponse& response)>;

// What the media scheme's handler reads; it must outlive the context.
struct MediaSchemeSource {
  AppStateHandle state;
  MediaObserver observe;
};

// Registers both schemes on the context.
void register_web_schemes(WebKitWebContext* context, const MediaSchemeSource* media);

}  // namespace kelvoran::shell
