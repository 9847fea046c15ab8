// Start-up as a process, without a window: runs setup_archive with a shell that prints every
// message box to standard output as one JSON line {"kind", "title", "text"}, then exits with the
// failure's exit status, or 0 after success. With --hold it prints {"ready": data_dir} after a
// successful start and keeps the archive open until standard input closes.
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "core/json.hpp"
#include "core/shell_port.hpp"
#include "ipc/state/setup.hpp"

namespace {

using namespace kelvoran;

void print_line(const Json& line) {
  const std::string text = dump_json(line) + "\n";
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

class PrintingShell final : public ShellPort {
 public:
  Status emit_event(std::string_view, const std::string&) override { return {}; }
  void show_message(MessageKind kind, const std::string& title, const std::string& text) override {
    print_line({{"kind", kind == MessageKind::Info ? "info" : "error"}, {"title", title}, {"text", text}});
  }
  std::optional<std::string> choose_folder(const std::string&) override { return std::nullopt; }
  std::vector<std::string> choose_folders(const std::string&) override { return {}; }
  std::optional<std::string> choose_file(const std::string&) override { return std::nullopt; }
  std::optional<std::string> choose_save_path(const std::string&, const std::string&) override { return std::nullopt; }
};

}  // namespace

int main(int argc, char** argv) {
  const bool hold = argc > 1 && std::strcmp(argv[1], "--hold") == 0;
  auto started = setup_archive(std::make_shared<PrintingShell>(), portable_data_dir());
  if (!started) return started.error().exit_status;
  if (hold) {
    print_line({{"ready", started->state->paths.data_dir}});
    char buffer[256];
    while (::read(STDIN_FILENO, buffer, sizeof buffer) > 0) {
    }
  }
  return 0;
}
