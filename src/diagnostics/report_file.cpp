#include "diagnostics/report_file.hpp"

#include <unistd.h>

#include "core/archive_paths.hpp"
#include "core/utf8.hpp"
#include "restore/folder_handle.hpp"
#include "restore/sibling_temp_file.hpp"
#include "store/object_store.hpp"

namespace kelvoran {
namespace {

// Creates the folder and its missing ancestors; IoAt on the folder itself.
Status create_parent_folder(const std::string& folder) {
  auto created = create_folder_all(folder);
  if (!created) {
    EngineError error = std::move(created.error());
    if (error.kind == ErrorKind::IoAt) error.path = utf8_lossy(folder);
    return fail(std::move(error));
  }
  return {};
}

// Writes, syncs and places the report through the shared temporary-file writer, under the
// destination's lock, so two reports written to one path follow each other whole.
Status stage_and_place(DestinationLocks& locks, const std::string& folder_path, const std::string& name,
                       std::string_view text) {
  KV_ASSIGN(folder, open_folder(folder_path));
  KV_ASSIGN(staged, SiblingTempFile::create(locks, std::move(folder), name));
  KV_TRY(staged.write(text));
  KV_TRY(staged.sync_and_close());
  return staged.replace_destination();
}

}  // namespace

Result<uint64_t> write_report_file(DestinationLocks& locks, const std::string& destination, std::string_view text) {
  // A path ending in a separator names a folder, never a file to write.
  if (destination.empty() || destination.back() == '/') return fail(invalid(utf8_lossy(destination) + " is not a file name"));
  const auto slash = destination.rfind('/');
  const std::string folder = slash == std::string::npos ? "." : (slash == 0 ? "/" : destination.substr(0, slash));
  const std::string name = slash == std::string::npos ? destination : destination.substr(slash + 1);
  if (name == "." || name == "..") return fail(invalid(utf8_lossy(destination) + " is not a file name"));
  if (slash != std::string::npos && slash > 0) KV_TRY(create_parent_folder(folder));
  KV_ASSIGN(temp, sibling_temp_path(destination));
  if (auto placed = stage_and_place(locks, folder, name, text); !placed) {
    // Also a link planted under the temporary name, which the writer refused to follow.
    ::unlink(temp.c_str());
    return fail(std::move(placed.error()));
  }
  return static_cast<uint64_t>(text.size());
}

}  // namespace kelvoran
