#include "shell/page_bridge.hpp"

#include <memory>

#include "ipc/commands/dispatcher.hpp"
#include "logging/logger.hpp"
#include "shell/bridge_reply.hpp"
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

// Reads the envelope into a call; a text for the page when it is not one.
bool read_call(JSCValue* envelope, CommandCall& call, std::string& problem) {
  if (!jsc_value_is_object(envelope) || jsc_value_is_array(envelope)) {
    problem = "invalid command call: expected an object {cmd, args}";
    return false;
  }
  JSCValue* cmd = jsc_value_object_get_property(envelope, "cmd");
  const bool named = jsc_value_is_string(cmd);
  if (named) call.name = take_string(jsc_value_to_string(cmd));
  g_object_unref(cmd);
  if (!named) {
    problem = "invalid command call: cmd must be a string";
    return false;
  }

  JSCValue* args = jsc_value_object_get_property(envelope, "args");
  bool ok = true;
  if (jsc_value_is_undefined(args) || jsc_value_is_null(args)) {
    call.args_json = "{}";
  } else if (jsc_value_is_array_buffer(args) || jsc_value_is_typed_array(args)) {
    call.args_json = "{}";
    call.bytes_payload = true;
  } else if (jsc_value_is_object(args) && !jsc_value_is_array(args) && !jsc_value_is_function(args)) {
    char* json = jsc_value_to_json(args, 0);
    if (json) {
      call.args_json = take_string(json);
    } else {
      // A cycle or a value JSON cannot hold; clear the exception it left behind.
      jsc_context_clear_exception(jsc_value_get_context(args));
      problem = "invalid args for command " + call.name + ": the arguments cannot be written as JSON";
      ok = false;
    }
  } else {
    problem = "invalid args for command " + call.name + ": the arguments must be an object";
    ok = false;
  }
  g_object_unref(args);
  return ok;
}

gboolean on_call(WebKitUserContentManager*, JSCValue* envelope, WebKitScriptMessageReply* reply, gpointer data) {
  auto& bridge = *static_cast<PageBridge*>(data);
  const AppStateHandle& state = bridge.state;
  if (!bridge.connected) {
    bridge.connected = true;
    log_info(kShellLogTarget, "page connected");
  }
  CommandCall call;
  std::string problem;
  if (!read_call(envelope, call, problem)) {
    reject_plain(reply, problem);
    return TRUE;
  }
  if (!state) {
    reject_plain(reply, "the archive is not open");
    return TRUE;
  }

  auto pending = std::make_shared<PendingReply>(
      PendingReply{webkit_script_message_reply_ref(reply),
                   JSC_CONTEXT(g_object_ref(jsc_value_get_context(envelope)))});
  const std::string name = call.name;
  call.reply = [pending](CommandReply result) {
    post_to_main([pending, result = std::move(result)] {
      pending->answer(result);
      pending->release();
    });
  };
  if (!dispatch_command(state, std::move(call))) {
    reject_plain(reply, command_not_found_text(name));
    pending->release();
  }
  return TRUE;
}

}  // namespace

void install_page_bridge(WebKitUserContentManager* content, PageBridge* bridge) {
  const std::string signal = std::string("script-message-with-reply-received::") + kBridgeHandler;
  g_signal_connect(content, signal.c_str(), G_CALLBACK(on_call), bridge);
  webkit_user_content_manager_register_script_message_handler_with_reply(content, kBridgeHandler, nullptr);
}

}  // namespace kelvoran::shell
