/*
 * Checks the JSON envelope in which a refused call travels: a failure object goes under "failure",
 * anything else as a string under "text".
 */
#include <gtest/gtest.h>

#include "core/json.hpp"
#include "shell/bridge_reply.hpp"

namespace kelvoran::shell {
namespace {

TEST(BridgeReply, AFailureTravelsAsItsObjectAndPlainTextAsText) {
  EXPECT_EQ(Json::parse(rejection_text({ReplyKind::Failure, R"({"code":"NOT_FOUND","message":"project x not found"})"})),
            Json::parse(R"({"failure":{"code":"NOT_FOUND","message":"project x not found"}})"));
  EXPECT_EQ(Json::parse(rejection_text({ReplyKind::PlainText, "Command x_y not found"})),
            Json::parse(R"({"text":"Command x_y not found"})"));
}

TEST(BridgeReply, TextThatLooksLikeAnEnvelopeStaysText) {
  // A plain message is never mistaken for a failure object, whatever it contains.
  const std::string tricky = R"({"failure":{"code":"X","message":"y"}})";
  // Because the message is stored as a JSON string, parsing the envelope once gives it back with
  // its braces and quotes intact.
  EXPECT_EQ(Json::parse(rejection_text({ReplyKind::PlainText, tricky}))["text"], tricky);
}

TEST(BridgeReply, AFailureBodyThatIsNotAnObjectIsSentAsText) {
  EXPECT_EQ(Json::parse(rejection_text({ReplyKind::Failure, "not json"}))["text"], "not json");
}

TEST(BridgeReply, InvalidUtf8CannotBreakTheEnvelope) {
  // The byte 0xFF cannot occur in UTF-8. It is replaced by U+FFFD, encoded EF BF BD, and the text
  // around it survives.
  const Json decoded = Json::parse(plain_rejection("bad \xff byte"));
  EXPECT_EQ(decoded["text"], "bad \xEF\xBF\xBD byte");
}

}  // namespace
}  // namespace kelvoran::shell
