// The shipped program: real GTK dialogs, no automation, no arguments read.
#include "shell/gtk_dialogs.hpp"
#include "shell/shell_variant.hpp"

namespace kelvoran::shell {

ShellVariant make_shell_variant() {
  auto dialogs = std::make_shared<GtkDialogs>();
  ShellVariant variant;
  variant.dialogs = dialogs;
  variant.allow_automation = false;
  variant.set_dialog_parent = [dialogs](GtkWindow* parent) { dialogs->set_parent(parent); };
  return variant;
}

}  // namespace kelvoran::shell
