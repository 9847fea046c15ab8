#pragma once
// Test build only: every answer of the media scheme appended to a file as one JSON line, so an
// end-to-end flow can see what the page was given (the page itself may not read the answers):
//
//   KELVORAN_TEST_MEDIA=<file>  {"uri","status","content_type","length"} per answer, with "body"
//                               too when the answer is plain text.
#include <string>

#include "shell/web_schemes.hpp"

namespace kelvoran::shell {

// Nothing is recorded when the path is empty.
MediaObserver media_recorder(std::string path);

}  // namespace kelvoran::shell
