#pragma once
// What the file-change notifier hands to a watcher thread: events or errors, in order.
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "watcher/channel.hpp"

namespace kelvoran {

enum class FsEventKind {
  Access,
  Create,
  Modify,       // content written or truncated
  Metadata,     // permissions, times, owner
  Remove,
  RenameFrom,   // the source half of a rename
  RenameTo,     // the destination half of a rename
  RenameBoth,   // a rename reported with both paths (first the source)
  Other,
};

struct FsEvent {
  FsEventKind kind = FsEventKind::Other;
  std::vector<std::string> paths;   // absolute
  std::optional<uint32_t> cookie;   // ties the two halves of one rename together
  bool lost_events = false;         // the notifier dropped events; whatever it says about paths is moot
};

struct NotifierError {
  std::string message;
};

using NotifierItem = std::variant<FsEvent, NotifierError>;
using NotifierSender = Sender<NotifierItem>;
using NotifierReceiver = Receiver<NotifierItem>;

}  // namespace kelvoran
