// kelvoran-test-shell: the same shell and engine, for end-to-end tests only. Dialogs come from
// ScriptedDialogs, media answers are recorded for the flows (media_record.hpp), and WebKit
// automation is allowed when the process was started with "--automation" (WebKitWebDriver
// passes it from the capabilities' args).
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include "shell/media_record.hpp"
#include "shell/scripted_dialogs.hpp"
#include "shell/shell_variant.hpp"

namespace kelvoran::shell {
namespace {

std::string env_or_empty(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

bool started_with_automation() {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  const std::string cmdline((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  size_t start = cmdline.find('\0');  // skip the program name
  while (start != std::string::npos && start + 1 < cmdline.size()) {
    const size_t end = cmdline.find('\0', start + 1);
    if (cmdline.compare(start + 1, end == std::string::npos ? std::string::npos : end - start - 1,
                        "--automation") == 0) {
      return true;
    }
    start = end;
  }
  return false;
}

}  // namespace

ShellVariant make_shell_variant() {
  ShellVariant variant;
  variant.dialogs =
      std::make_shared<ScriptedDialogs>(env_or_empty("KELVORAN_TEST_DIALOGS"), env_or_empty("KELVORAN_TEST_MESSAGES"));
  variant.allow_automation = started_with_automation();
  variant.observe_media = media_recorder(env_or_empty("KELVORAN_TEST_MEDIA"));
  return variant;
}

}  // namespace kelvoran::shell
