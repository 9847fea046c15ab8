/*
 * Wraps a rejected reply as JSON text, with the plain form as the fallback for a body that is not
 * a failure object.
 */
#include "shell/bridge_reply.hpp"

#include "core/json.hpp"

namespace kelvoran::shell {

std::string plain_rejection(const std::string& text) {
  Json envelope;
  envelope["text"] = text;
  return dump_json(envelope);
}

std::string rejection_text(const CommandReply& reply) {
  if (reply.kind == ReplyKind::Failure) {
    // With exceptions off, malformed text parses to a discarded value, which fails the object test
    // below.
    Json failure = Json::parse(reply.body, nullptr, false);
    if (failure.is_object()) {
      Json envelope;
      envelope["failure"] = std::move(failure);
      return dump_json(envelope);
    }
  }
  return plain_rejection(reply.body);
}

}  // namespace kelvoran::shell
