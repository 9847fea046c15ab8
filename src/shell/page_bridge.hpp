#pragma once
// Command calls from the page: the script message handler "kelvoran" with reply. The page posts
// its call as JSON text (see call_envelope.hpp); the call goes to dispatch_command and its one
// reply comes back as a JSON string (success) or a rejection envelope (see bridge_reply.hpp).
#include <webkit2/webkit2.h>

#include <memory>

#include "ipc/commands/command_runtime.hpp"
#include "ipc/state/app_state.hpp"

namespace kelvoran::shell {

struct PageBridge {
  AppStateHandle state;
  bool connected = false;  // a call arrived since the page last started loading
  // Reads the calls' envelopes, one at a time so calls keep their order; made on first use.
  std::unique_ptr<TaskQueue> reader;
};

// Connects the handler, then registers it (the other order loses the first messages).
// `bridge` must outlive the content manager.
void install_page_bridge(WebKitUserContentManager* content, PageBridge* bridge);

}  // namespace kelvoran::shell
