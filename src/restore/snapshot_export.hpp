#pragma once
// Saving one recorded version anywhere the user chooses. The archive is only read; the only
// files written are the chosen one and, while copying, a temporary file beside it, so the
// destination never holds a partial copy.
#include <cstdint>
#include <optional>
#include <string>

#include "core/engine_error.hpp"
#include "core/error_json.hpp"
#include "core/shell_port.hpp"
#include "database/database.hpp"
#include "restore/destination_locks.hpp"
#include "restore/project_root_identity.hpp"
#include "store/object_store.hpp"

namespace kelvoran {

// The file name the save dialog offers: the last component of the file's current path with the
// version's instant before its extension ("cat.T.png", "notes.T", ".profile.T").
std::string default_export_name(const std::string& current_path, int64_t created_at);

// Copies the stored bytes of the version to the destination (its missing folders created) in
// chunks of 8 KiB through a synced temporary file and one rename; an existing file there is
// replaced. Returns the number of bytes copied.
Result<uint64_t> export_version(const Database& db, const std::string& store_root, DestinationLocks& locks,
                                const std::string& snapshot_id, const std::string& destination);

// Where an export may not go: the archive's own folder (its lock, its database, its store), and
// a project folder that no longer is the folder the project was made on.
struct ExportBounds {
  std::string archive_dir;
  ProjectRootIdentities& roots;
};

// The body of the command: asks the shell for a destination with the save dialog "Export this
// version", checks it (`check_export_destination`, then the project folder), then exports
// there. None when the user cancelled (nothing written).
Result<std::optional<ExportResult>> export_snapshot(const Database& db, const ObjectStore& store,
                                                    DestinationLocks& locks, ShellPort& shell,
                                                    const std::string& snapshot_id, const ExportBounds& bounds);

}  // namespace kelvoran
