/*
 * Carries events from any thread to a function on the page. emit_event rejects them while no page
 * is open or when the text is not UTF-8, then posts a closure that calls deliver on the main
 * thread. Callers on other threads read only the atomic page_open_; view_ is left to the main
 * thread.
 */
#include "shell/gtk_shell_port.hpp"

#include "shell/main_thread.hpp"

namespace kelvoran::shell {
namespace {

// The payload travels as an argument, never spliced into the script text.
constexpr const char* kDeliverEvent =
    "if (typeof window.__kelvoranEvent === 'function') window.__kelvoranEvent(name, payload);";

// The dictionary's keys become the script's variables `name` and `payload`; the payload arrives as
// a string of JSON text. No callback is given, so script errors are not reported back.
void deliver(WebKitWebView* view, const std::string& name, const std::string& payload_json) {
  GVariantBuilder arguments;
  g_variant_builder_init(&arguments, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&arguments, "{sv}", "name", g_variant_new_string(name.c_str()));
  g_variant_builder_add(&arguments, "{sv}", "payload", g_variant_new_string(payload_json.c_str()));
  webkit_web_view_call_async_javascript_function(view, kDeliverEvent, -1, g_variant_builder_end(&arguments), nullptr,
                                                 nullptr, nullptr, nullptr, nullptr);
}

}  // namespace

Status GtkShellPort::emit_event(std::string_view name, const std::string& payload_json) {
  if (!page_open_) return fail(internal_error("the window is not open"));
  // GVariant strings must be UTF-8 without NUL bytes.
  if (!g_utf8_validate(name.data(), static_cast<gssize>(name.size()), nullptr) ||
      !g_utf8_validate(payload_json.data(), static_cast<gssize>(payload_json.size()), nullptr)) {
    return fail(invalid("event " + std::string(name) + " is not valid UTF-8 text"));
  }
  post_to_main([this, name = std::string(name), payload_json] {
    // The view may have gone between queueing and this run, so it is tested again here.
    if (view_) deliver(view_, name, payload_json);
  });
  // Success means the event was queued, not that the page received it.
  return {};
}

void GtkShellPort::attach_view(WebKitWebView* view) {
  view_ = view;
  page_open_ = view != nullptr;
}

void GtkShellPort::shut_down() {
  page_open_ = false;
  dialogs_->shut_down();
}

}  // namespace kelvoran::shell
