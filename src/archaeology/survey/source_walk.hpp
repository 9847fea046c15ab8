#pragma once
// The walk of one folder the user chose to survey: depth first, each folder's entries in the
// order the file system lists them, iterative (a deep tree costs memory, never stack). Symbolic
// links below the root are never followed (the root itself may be one). Folders are known by
// what they are, (st_dev, st_ino), not by how a path spells them: no folder of the archive is
// ever entered (the archive folder, nor any of its own folders, which a bind mount can place
// inside a swept folder under another name), a root lying inside one is not walked at all, and a
// folder met twice in one walk (a bind mount of one of its ancestors) is walked once.
#include <cstddef>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "core/folder_identity.hpp"

namespace kelvoran {

struct WalkStep {
  enum class Kind {
    File,   // a regular file (by the listing; the caller looks at its metadata itself)
    Error,  // a folder that could not be opened or listed, an entry that could not be looked at
    End,    // the walk of this root is over
  };
  Kind kind = Kind::End;
  std::string path;  // File and Error: the path as the walk made it
};

class SourceWalk {
 public:
  // `excluded`: the folders never to enter (archive_folder_identities; empty: none).
  SourceWalk(std::string root, std::set<FolderIdentity> excluded);

  // The next regular file or error; End for ever once the walk is over.
  WalkStep next();

 private:
  enum class EntryKind { File, Folder, Other, Unknown };
  struct Entry {
    std::string name;
    EntryKind kind = EntryKind::Other;
  };
  struct Frame {
    std::string path;
    std::vector<Entry> entries;
    std::size_t next = 0;
  };

  // Opens the root, or the folder at `path` without following a link, and pushes its listing;
  // false with `failed` set when it could not be opened or listed, false alone when it is
  // skipped (the archive, a folder already walked, no longer a folder).
  bool enter_root(bool& failed);
  bool enter_folder(const std::string& path, bool& failed);
  bool push_listing(int fd, std::string path, bool& failed);
  bool lies_inside_excluded(int fd) const;

  std::string root_;
  std::set<FolderIdentity> excluded_;
  std::set<FolderIdentity> visited_;
  std::vector<Frame> stack_;
  bool started_ = false;
};

// The identities of the archive folder at `data_dir` and of its folders (objects, thumbnails,
// diffs, metadata, logs); a folder that cannot be looked at is left out.
std::set<FolderIdentity> archive_folder_identities(const std::string& data_dir);

// `folder` joined with one entry name.
std::string join_path(const std::string& folder, const std::string& name);

}  // namespace kelvoran
