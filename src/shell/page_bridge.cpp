#include "shell/page_bridge.hpp"

#include <memory>

#include "ipc/commands/dispatcher.hpp"
#include "logging/logger.hpp"
#include "shell/bridge_reply.hpp"
#include "shell/call_envelope.hpp"
#include "shell/main_thread.hpp"
#include "shell/shell_config.hpp"

namespace kelvoran::shell {
namespace {

// The page's half of one call, held until its reply arrives. Released on the main thread.
struct PendingReply {
  WebKitScriptMessageReply* reply;
  JSCContext* context;

  void answer(const CommandReply& result) const {
    if (result.kind == ReplyKind::Success) {
      JSCValue* value = jsc_value_new_string(context, result.body.c_str());
      webkit_script_message_reply_return_value(reply, value);
      g_object_unref(value);
    } else {
      webkit_script_message_reply_return_error_message(reply, rejection_text(result).c_str());
    }
  }

  void release() const {
    webkit_script_message_reply_unref(reply);
    g_object_unref(context);
  }
};

void reject_plain(WebKitScriptMessageReply* reply, const std::string& text) {
  webkit_script_message_reply_return_error_message(reply, plain_rejection(text).c_str());
}

std::string take_string(char* text) {
  std::string out = text ? text : "";
  g_free(text);
  return out;
}

// The length of a JS string in UTF-16 units, read without copying it out of the engine. Every
// unit takes at least one byte as UTF-8, so a length above the limit is a call above it.
double string_length(JSCValue* text) {
  JSCValue* length = jsc_value_object_get_property(text, "length");
  const double units = jsc_value_is_number(length) ? jsc_value_to_double(length) : 0;
  g_object_unref(length);
  return units;
}

// Answers a call refused after it left the main thread; the reply hops back to it.
void refuse_later(const std::shared_ptr<PendingReply>& pending, std::string text) {
  post_to_main([pending, text = std::move(text)] {
    pending->answer(CommandReply{ReplyKind::PlainText, text});
    pending->release();
  });
}

// On the bridge's own thread: reads the envelope and hands the call to its command.
void dispatch_envelope(const AppStateHandle& state, const std::shared_ptr<PendingReply>& pending,
                       const std::string& text) {
  auto call = read_call_envelope(text);
  if (!call) return refuse_later(pending, std::move(call.error()));
  const std::string name = call->name;
  call->reply = [pending](CommandReply result) {
    post_to_main([pending, result = std::move(result)] {
      pending->answer(result);
      pending->release();
    });
  };
  if (!dispatch_command(state, std::move(*call))) refuse_later(pending, command_not_found_text(name));
}

// The main thread only checks that the call is text of an acceptable size and copies it out;
// reading it and everything after runs elsewhere, so no call can hold up the window.
gboolean on_call(WebKitUserContentManager*, JSCValue* envelope, WebKitScriptMessageReply* reply, gpointer data) {
  auto& bridge = *static_cast<PageBridge*>(data);
  const AppStateHandle& state = bridge.state;
  if (!bridge.connected) {
    bridge.connected = true;
    log_info(kShellLogTarget, "page connected");
  }
  if (!jsc_value_is_string(envelope)) {
    reject_plain(reply, "invalid command call: expected {cmd, args} as JSON text");
    return TRUE;
  }
  const double units = string_length(envelope);
  if (units > static_cast<double>(kMaxEnvelopeBytes)) {
    reject_plain(reply, envelope_too_large_text(static_cast<size_t>(units)));
    return TRUE;
  }
  if (!state) {
    reject_plain(reply, "the archive is not open");
    return TRUE;
  }
  std::string text = take_string(jsc_value_to_string(envelope));
  auto pending = std::make_shared<PendingReply>(
      PendingReply{webkit_script_message_reply_ref(reply),
                   JSC_CONTEXT(g_object_ref(jsc_value_get_context(envelope)))});
  if (!bridge.reader) bridge.reader = std::make_unique<TaskQueue>("kelvoran-bridge", 1);
  bridge.reader->post([state, pending, text = std::move(text)] { dispatch_envelope(state, pending, text); });
  return TRUE;
}

}  // namespace

void install_page_bridge(WebKitUserContentManager* content, PageBridge* bridge) {
  const std::string signal = std::string("script-message-with-reply-received::") + kBridgeHandler;
  g_signal_connect(content, signal.c_str(), G_CALLBACK(on_call), bridge);
  webkit_user_content_manager_register_script_message_handler_with_reply(content, kBridgeHandler, nullptr);
}

}  // namespace kelvoran::shell
