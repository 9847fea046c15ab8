#pragma once
// What differs between the shipped program and its test build. Each executable links exactly
// one definition of make_shell_variant: release_variant.cpp (kelvoran) or test_variant.cpp
// (kelvoran-test-shell, never installed).
#include <gtk/gtk.h>

#include <functional>
#include <memory>

#include "shell/dialog_service.hpp"
#include "shell/web_schemes.hpp"

namespace kelvoran::shell {

struct ShellVariant {
  std::shared_ptr<DialogService> dialogs;
  bool allow_automation = false;
  // Tells the dialog service which window to put its dialogs over (main thread); may be empty.
  std::function<void(GtkWindow*)> set_dialog_parent;
  // Sees every media answer (the test build records them for the end-to-end flows); may be empty.
  MediaObserver observe_media;
};

ShellVariant make_shell_variant();

}  // namespace kelvoran::shell
