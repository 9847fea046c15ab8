#pragma once
#include <memory>

#include "core/interface_notifier.hpp"
#include "core/shell_port.hpp"

namespace kelvoran {

// Delivers recording activity and watch statuses to the page through the shell.
// A failed delivery is logged and not retried.
class ShellNotifier final : public InterfaceNotifier {
 public:
  explicit ShellNotifier(std::shared_ptr<ShellPort> shell) : shell_(std::move(shell)) {}
  void emit_activity(const Json& batch) override;
  void emit_watch_status(const Json& status) override;

 private:
  std::shared_ptr<ShellPort> shell_;
};

}  // namespace kelvoran
