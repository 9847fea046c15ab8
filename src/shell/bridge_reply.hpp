#pragma once
// How a command reply travels back to the page. A success is the result's JSON text (the page
// parses it). A rejection can only carry a string, so it is a JSON envelope the page bridge
// decodes: {"failure": {"code", "message"}} for a failed command, {"text": "..."} for the
// shell's plain-text answers.
#include <string>

#include "ipc/commands/dispatcher.hpp"

namespace kelvoran::shell {

std::string rejection_text(const CommandReply& reply);
std::string plain_rejection(const std::string& text);

}  // namespace kelvoran::shell
