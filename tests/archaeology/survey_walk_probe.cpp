// Walks one folder as a survey does and prints what it met: "files {n} errors {n}"; with an
// archive folder, its folders are passed over as the survey passes them over. The survey tests
// run it inside a mount namespace of its own (unshare), where a bind mount can make a folder its
// own descendant, or put an archive's folder inside a swept one, without touching the machine's
// mounts.
#include <cstdio>
#include <set>
#include <string>

#include "archaeology/survey/source_walk.hpp"

int main(int argc, char** argv) {
  if (argc != 2 && argc != 3) {
    std::fprintf(stderr, "usage: survey_walk_probe FOLDER [ARCHIVE]\n");
    return 2;
  }
  std::set<kelvoran::FolderIdentity> excluded;
  if (argc == 3) excluded = kelvoran::archive_folder_identities(argv[2]);
  kelvoran::SourceWalk walk(argv[1], std::move(excluded));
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
