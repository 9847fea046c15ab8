// Log messages are constant texts: the logger's signature accepts a literal and nothing built at
// run time, so no name or path can reach a log line (and a diagnostic report) through a message.
#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <string_view>
#include <type_traits>

#include "logging/logger.hpp"

namespace kelvoran {
namespace {

using Fields = std::initializer_list<LogField>;

static_assert(!std::is_invocable_v<decltype(log_info), std::string_view, std::string, Fields>);
static_assert(!std::is_invocable_v<decltype(log_warn), std::string_view, std::string_view, Fields>);
static_assert(!std::is_invocable_v<decltype(log_error), std::string_view, const char*, Fields>);
static_assert(!std::is_invocable_v<decltype(log_event), LogLevel, std::string_view, std::string, Fields>);

TEST(LogMessage, HoldsTheLiteralsTextWithoutItsTerminator) {
  constexpr LogMessage message("recorded a version");
  static_assert(message.text() == "recorded a version");
  EXPECT_EQ(message.text().size(), 18u);
  log_info("kelvoran_lib::logging", "a literal is a message", {{"count", "1"}});  // compiles; no logger here
}

}  // namespace
}  // namespace kelvoran
