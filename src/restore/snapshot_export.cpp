/*
 * Saves the bytes of a recorded version to a path picked in the save dialog. export_snapshot loads
 * the version and its file for the suggested name, asks for the destination and checks it, and
 * only then calls export_version, which creates missing folders and writes. The copy goes through
 * a SiblingTempFile, so a failure midway leaves an existing destination as it was and the
 * temporary file is removed when the object is dropped. Database locks are released before the
 * dialog opens and before the copying starts.
 */
#include "restore/snapshot_export.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include <fmt/format.h>

#include "core/archive_paths.hpp"
#include "core/export_destination.hpp"
#include "core/limits.hpp"
#include "core/resolve_folder.hpp"
#include "core/utf8.hpp"
#include "database/record_access.hpp"
#include "logging/logger.hpp"
#include "restore/folder_handle.hpp"
#include "restore/sibling_temp_file.hpp"

namespace kelvoran {
namespace {

constexpr const char* kExportTarget = "kelvoran_lib::replay::export";
constexpr size_t kCopyChunk = 8192;

// Creates the folder and its missing ancestors, links followed. IoAt on `folder` itself.
Status create_parent_folder(const std::string& folder) {
  auto created = create_folder_all(folder);
  // Names the folder that was asked for, whichever ancestor caused the failure.
  if (!created && created.error().kind == ErrorKind::IoAt) created.error().path = utf8_lossy(folder);
  return created;
}

// Streams the object into the temporary file. Every failure is IoAt on the temporary path.
Status copy_object(const std::string& object_file, SiblingTempFile& staged, uint64_t& copied) {
  const int source = ::open(object_file.c_str(), O_RDONLY | O_CLOEXEC);
  if (source < 0) return fail(io_error_at(staged.temp_path(), errno));
  char buffer[kCopyChunk];
  Status status;
  for (;;) {
    const ssize_t n = ::read(source, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      status = fail(io_error_at(staged.temp_path(), errno));
      break;
    }
    if (n == 0) break;
    status = staged.write(std::string_view(buffer, static_cast<size_t>(n)));
    if (!status) break;
    // Counted only after the chunk is written, so the total never includes bytes that failed.
    copied += static_cast<uint64_t>(n);
  }
  ::close(source);
  // Checked after the source is closed, so a failed copy leaks no descriptor. Only a complete copy
  // is synced and becomes ready for the rename.
  KV_TRY(status);
  return staged.sync_and_close();
}

// Writing into a project folder goes through its root path: refused when that path now names
// another folder than the project's.
Status check_project_folder(const Database& db, ProjectRootIdentities& roots, const std::string& project_id,
                            const std::string& destination) {
  std::string root_path;
  {
    auto lock = lock_database(db);
    KV_ASSIGN(project, load_project(lock, project_id));
    root_path = std::move(project.root_path);
  }
  // Resolves "." and ".." in the text alone: "/p/x/../b.txt" becomes "/p/b.txt", and
  // "/p/../q/b.txt" is seen to lie outside "/p".
  const std::string normal = std::filesystem::path(destination).lexically_normal().string();
  // A destination outside the project's root needs no identity check.
  if (!path_within(normal, root_path)) return {};
  return check_project_root(roots, project_id, root_path);
}

}  // namespace

// The folder part is cut first, so a dot in a folder name is not taken for an extension. Only the
// last dot of the name counts: "src/a.tar.gz" with the instant 1700 gives "a.tar.1700.gz".
std::string default_export_name(const std::string& current_path, int64_t created_at) {
  const auto slash = current_path.rfind('/');
  const std::string name = slash == std::string::npos ? current_path : current_path.substr(slash + 1);
  const auto dot = name.rfind('.');
  if (dot != std::string::npos && dot != 0) {
    return fmt::format("{}.{}.{}", name.substr(0, dot), created_at, name.substr(dot + 1));
  }
  return fmt::format("{}.{}", name, created_at);
}

Result<uint64_t> export_version(const Database& db, const std::string& store_root, DestinationLocks& locks,
                                const std::string& snapshot_id, const std::string& destination) {
  SnapshotRecord version;
  {
    auto lock = lock_database(db);
    KV_ASSIGN(loaded, load_snapshot(lock, snapshot_id));
    version = std::move(loaded);
  }
  if (!version.stored) {
    return fail(object_missing(fmt::format(
        "snapshot {} was recorded without retaining its content (file exceeded the size limit)", version.id)));
  }
  struct stat st {};
  // A failing stat is no error here, since the destination usually does not exist yet.
  if (::stat(destination.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
    return fail(invalid("the export destination is a folder; give a full file path"));
  }
  KV_ASSIGN(object_file, object_path(store_root, version.content_hash));
  // Checked before any folder is created, so a missing object leaves nothing behind on disk.
  if (!stat_regular_file(object_file).is_regular) return fail(object_missing(version.content_hash));

  // A path that ends in a separator names a folder, never a file to write.
  if (destination.empty() || destination.back() == '/') return fail(invalid(utf8_lossy(destination) + " is not a file name"));
  const std::string& target = destination;
  const auto slash = target.rfind('/');
  // The parent of "/a.txt" is "/", not the empty string that substr would give. A bare "a.txt" has
  // no folder to create and is written to the current directory.
  if (slash != std::string::npos) KV_TRY(create_parent_folder(slash == 0 ? "/" : target.substr(0, slash)));
  // Only the check matters and the path is dropped; SiblingTempFile::create builds the name again
  // for itself.
  KV_TRY(sibling_temp_path(target));
  const std::string name = slash == std::string::npos ? target : target.substr(slash + 1);
  if (name.empty() || name == "." || name == "..") return fail(invalid(utf8_lossy(destination) + " is not a file name"));

  const std::string folder_path = slash == std::string::npos ? "." : (slash == 0 ? "/" : target.substr(0, slash));
  KV_ASSIGN(folder, open_folder(folder_path));
  KV_ASSIGN(staged, SiblingTempFile::create(locks, std::move(folder), name));
  uint64_t copied = 0;
  KV_TRY(copy_object(object_file, staged, copied));
  // Until this rename the destination keeps its old content; an early return above drops staged
  // and its temporary file with it.
  KV_TRY(staged.replace_destination());

  log_info(kExportTarget, "exported a past version",
           {{"snapshot", version.id}, {"destination", utf8_lossy(destination)}, {"bytes", std::to_string(copied)}});
  return copied;
}

Result<std::optional<ExportResult>> export_snapshot(const Database& db, const ObjectStore& store,
                                                    DestinationLocks& locks, ShellPort& shell,
                                                    const std::string& snapshot_id, const ExportBounds& bounds) {
  KV_TRY(check_text_length("snapshot_id", snapshot_id, kIdLimitBytes));
  SnapshotRecord version;
  {
    auto lock = lock_database(db);
    KV_ASSIGN(loaded, load_snapshot(lock, snapshot_id));
    version = std::move(loaded);
  }
  FileRecord file;
  {
    auto lock = lock_database(db);
    KV_ASSIGN(loaded, load_file(lock, version.file_id));
    file = std::move(loaded);
  }
  // The dialog can stay open for long, which is why both rows were copied out and the lock
  // released first.
  const auto chosen = shell.choose_save_path("Export this version", default_export_name(file.current_path, version.created_at));
  // Cancelling is a normal outcome: an empty optional, not an error.
  if (!chosen || chosen->empty()) return std::optional<ExportResult>();
  // Both checks must come before export_version, which starts creating folders.
  KV_TRY(check_export_destination(*chosen, bounds.archive_dir));
  KV_TRY(check_project_folder(db, bounds.roots, file.project_id, *chosen));
  KV_ASSIGN(bytes, export_version(db, store.root(), locks, snapshot_id, *chosen));
  // The lossy text is for the result only; the file was written under the exact bytes of the
  // chosen path.
  return std::optional<ExportResult>(ExportResult{utf8_lossy(*chosen), bytes});
}

}  // namespace kelvoran
