// Builds (or finds) the cached benchmark archive and prints its folder.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "history_archive.hpp"

int main(int argc, char** argv) {
  const std::string root = argc > 1 ? argv[1] : "bench-cache";
  // Arguments are positional, and each one left out keeps the default of the shape; the seed has
  // no argument.
  kelvoran::bench::HistoryArchiveShape shape;
  if (argc > 2) shape.files = std::atoll(argv[2]);
  if (argc > 3) shape.snapshots = std::atoll(argv[3]);
  if (argc > 4) shape.events = std::atoll(argv[4]);
  if (argc > 5) shape.other_project_share = std::atof(argv[5]);
  auto folder = kelvoran::bench::cached_history_archive(root, shape);
  if (!folder) {
    std::fprintf(stderr, "%s\n", folder.error().display().c_str());
    return 1;
  }
  // Only the folder goes to standard output, so a script can capture it; progress and errors use
  // standard error.
  std::printf("%s\n", folder->c_str());
  return 0;
}
