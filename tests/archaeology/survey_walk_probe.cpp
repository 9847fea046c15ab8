// Walks one folder as a survey does and prints what it met: "files {n} errors {n}". The survey
// tests run it inside a mount namespace of its own (unshare), where a bind mount can make a
// folder its own descendant without touching the machine's mounts.
#include <cstdio>
#include <optional>
#include <string>

#include "archaeology/survey/source_walk.hpp"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: survey_walk_probe FOLDER\n");
    return 2;
  }
  kelvoran::SourceWalk walk(argv[1], std::nullopt);
  unsigned long files = 0;
  unsigned long errors = 0;
  for (;;) {
    const kelvoran::WalkStep step = walk.next();
    if (step.kind == kelvoran::WalkStep::Kind::End) break;
    if (step.kind == kelvoran::WalkStep::Kind::File) ++files;
    if (step.kind == kelvoran::WalkStep::Kind::Error) ++errors;
  }
  std::printf("files %lu errors %lu\n", files, errors);
  return 0;
}
