/*
 * Answers the page's requests under the app and media schemes. An app request is served and
 * finished within its callback; a media request is wrapped in a PendingMedia, handed to the engine
 * and finished by a task posted to the main thread. Both end in finish_streaming, with a stream
 * over the body in memory or over a file descriptor. The responder shares ownership of the
 * PendingMedia, and the last reference going is what answers a request the engine dropped.
 */
#include "shell/web_schemes.hpp"

#include <gio/gunixinputstream.h>
#include <strings.h>
#include <unistd.h>

#include <atomic>

#include "ipc/protocol/media_scheme.hpp"
#include "shell/app_assets.hpp"
#include "shell/main_thread.hpp"
#include "shell/owned_bytes.hpp"
#include "shell/shell_config.hpp"

namespace kelvoran::shell {
namespace {

using Headers = std::vector<std::pair<std::string, std::string>>;

// Finishes the request with the stream as its body.
void finish_streaming(WebKitURISchemeRequest* request, int status, const std::string& reason,
                      const std::string& content_type, const Headers& headers, GInputStream* stream, gint64 length) {
  // The response holds its own reference to the stream, so callers release theirs once this
  // function returns.
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, length);
  webkit_uri_scheme_response_set_status(response, static_cast<guint>(status), reason.c_str());
  if (!content_type.empty()) webkit_uri_scheme_response_set_content_type(response, content_type.c_str());
  SoupMessageHeaders* soup_headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  // fetch() sees Content-Type only when it is among the headers too.
  if (!content_type.empty()) soup_message_headers_append(soup_headers, "Content-Type", content_type.c_str());
  for (const auto& [name, value] : headers) {
    // Already appended above from content_type; passing it on here would send the header twice.
    if (strcasecmp(name.c_str(), "Content-Type") == 0) continue;
    soup_message_headers_append(soup_headers, name.c_str(), value.c_str());
  }
  webkit_uri_scheme_response_set_http_headers(response, soup_headers);  // takes ownership
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
}

void finish(WebKitURISchemeRequest* request, int status, const std::string& reason, const std::string& content_type,
            const Headers& headers, std::string body) {
  // Read before the move, which leaves body empty: a 10-byte body must announce 10, not 0.
  const auto length = static_cast<gint64>(body.size());
  GBytes* bytes = bytes_taking(std::move(body));  // the body's own buffer, not a copy
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  finish_streaming(request, status, reason, content_type, headers, stream, length);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

// A body in an object file: WebKit pulls it in pieces from a stream over a descriptor of the
// answer's own (a regular file is not pollable, so GIO reads it on a worker thread, never on the
// main loop). Nothing but the piece being read is ever in memory.
void finish_with_file(WebKitURISchemeRequest* request, int status, const std::string& reason,
                      const std::string& content_type, const Headers& headers, const MediaFile& file) {
  const int fd = ::dup(file.fd->get());
  // If either call fails, no response has been started yet, so a plain 500 can still be sent.
  if (fd < 0 || ::lseek(fd, 0, SEEK_SET) != 0) {
    if (fd >= 0) ::close(fd);
    finish(request, 500, "Internal Server Error", "text/plain; charset=utf-8", {}, "could not read the stored content");
    return;
  }
  // TRUE makes the stream close the duplicate, while file.fd stays with its owner.
  GInputStream* stream = g_unix_input_stream_new(fd, TRUE);
  finish_streaming(request, status, reason, content_type, headers, stream, static_cast<gint64>(file.size));
  g_object_unref(stream);
}

void on_app_request(WebKitURISchemeRequest* request, gpointer) {
  AppResponse response = serve_app_request(webkit_uri_scheme_request_get_uri(request));
  finish(request, response.status, response.reason, response.content_type, response.headers,
         std::move(response.body));
}

// One media request waiting for the engine. Whatever happens to the responder, the request is
// finished (and released) on the main thread exactly once.
class PendingMedia {
 public:
  explicit PendingMedia(WebKitURISchemeRequest* request) : request_(WEBKIT_URI_SCHEME_REQUEST(g_object_ref(request))) {}
  PendingMedia(const PendingMedia&) = delete;
  PendingMedia& operator=(const PendingMedia&) = delete;

  // Runs on whichever thread drops the last reference. The task gets copies of the pointer and the
  // flag because this object is gone when it runs. If an answer was given, the task only releases
  // the reference taken in the constructor.
  ~PendingMedia() {
    WebKitURISchemeRequest* request = request_;
    const bool answered = answered_.load();
    post_to_main([request, answered] {
      if (!answered) finish(request, 500, "Internal Server Error", "text/plain; charset=utf-8", {}, "no response");
      g_object_unref(request);
    });
  }

  void respond(MediaResponse response) {
    // The exchange lets the first answer through and drops later ones, even when two threads
    // answer at once.
    if (answered_.exchange(true)) return;
    // The task holds a reference of its own, so it does not depend on the one the destructor gives
    // up.
    WebKitURISchemeRequest* request = WEBKIT_URI_SCHEME_REQUEST(g_object_ref(request_));
    post_to_main([request, response = std::move(response)]() mutable {
      std::string content_type;
      for (const auto& [name, value] : response.headers) {
        if (strcasecmp(name.c_str(), "Content-Type") == 0) content_type = value;
      }
      if (response.file) {
        finish_with_file(request, response.status, response.reason, content_type, response.headers, *response.file);
      } else {
        finish(request, response.status, response.reason, content_type, response.headers, std::move(response.body));
      }
      g_object_unref(request);
    });
  }

 private:
  WebKitURISchemeRequest* request_;
  std::atomic<bool> answered_{false};
};

void on_media_request(WebKitURISchemeRequest* request, gpointer data) {
  // The state is read at each request, so an archive set after registration is seen by the
  // requests that follow.
  const auto& media = *static_cast<const MediaSchemeSource*>(data);
  auto pending = std::make_shared<PendingMedia>(request);
  std::string uri = webkit_uri_scheme_request_get_uri(request);
  handle_media_request(media.state, uri, [pending, uri, observe = media.observe](MediaResponse response) {
    // The observer goes first because the next line moves the body away; it runs on the thread
    // that answers.
    if (observe) observe(uri, response);
    pending->respond(std::move(response));
  });
}

}  // namespace

void register_web_schemes(WebKitWebContext* context, const MediaSchemeSource* media) {
  webkit_web_context_register_uri_scheme(context, kAppScheme, on_app_request, nullptr, nullptr);
  // The pointer is kept, not the struct's contents, so the source must outlive the requests of
  // this context. The cast only fits GLib's untyped pointer; the callback reads the source as
  // const.
  webkit_web_context_register_uri_scheme(context, kMediaScheme, on_media_request, const_cast<MediaSchemeSource*>(media),
                                         nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  for (const char* scheme : {kAppScheme, kMediaScheme}) {
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme);
    // The page and its media have different origins, so fetch() from one to the other needs a
    // CORS-enabled scheme.
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme);
  }
}

}  // namespace kelvoran::shell
