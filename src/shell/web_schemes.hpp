#pragma once
// The two URI schemes of the web view: "app" serves the embedded page, "kelvoran" the media of
// the archive (answered by the engine, possibly later and from another thread).
#include <webkit2/webkit2.h>

#include "ipc/state/app_state.hpp"

namespace kelvoran::shell {

// Registers both schemes on the context; `state` must outlive the context.
void register_web_schemes(WebKitWebContext* context, const AppStateHandle* state);

}  // namespace kelvoran::shell
