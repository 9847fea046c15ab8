#pragma once

namespace kelvoran {

// The whole program: builds the shell, opens the archive once the main loop runs, shows the
// window and runs until it is closed. Returns the process's exit status.
int run();

}  // namespace kelvoran
