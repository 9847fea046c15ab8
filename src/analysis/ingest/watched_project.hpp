#pragma once
// The project a recording or a scan works in: its id and its canonical root folder.
#include <string>

namespace kelvoran {

struct WatchedProject {
  std::string project_id;
  std::string root;  // canonical absolute folder, no trailing "/"
};

}  // namespace kelvoran
