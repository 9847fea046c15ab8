#pragma once
// Start-up of the archive: folders, single-instance lock, fatal record, logging, database,
// object store staging, the shared services and AppState. Runs on the shell's main thread
// before any window exists.
#include <memory>
#include <optional>
#include <string>

#include "core/shell_port.hpp"
#include "ipc/state/app_state.hpp"
#include "ipc/state/archive_lock.hpp"
#include "logging/logger.hpp"

namespace kelvoran {

inline constexpr const char* kApplicationId = "com.kelvoran.desktop";
inline constexpr const char* kEngineVersion = "0.2.0";

// What lives for the rest of the process once set-up succeeded, in registration order.
struct RunningArchive {
  std::unique_ptr<ArchiveLock> lock;
  std::unique_ptr<LogWriterGuard> log_guard;
  AppStateHandle state;
};

struct SetupFailure {
  int exit_status;   // 0 when another instance holds the archive, 1 otherwise
  std::string text;  // the cause
};

// The portable archive "KELVORAN Data" beside the resolved executable when a regular file
// "kelvoran.portable" lies there.
std::optional<std::string> portable_data_dir();
std::optional<std::string> portable_data_dir_for(const std::string& executable_path);

// $XDG_DATA_HOME when absolute, else ~/.local/share; with the application identifier appended.
Result<std::string> user_data_dir();

std::string already_open_message(const std::string& data_dir);
std::string startup_failure_message(const std::string& cause, const std::string& data_dir);

// Removes the regular files in the staging folder; 0 when it does not exist.
Result<uint64_t> clear_object_staging(const std::string& staging);

// The settings are the running program's unless a caller (a test) gives its own.
std::expected<RunningArchive, SetupFailure> setup_archive(std::shared_ptr<ShellPort> shell,
                                                          const std::optional<std::string>& portable_dir,
                                                          const EngineSettings& settings = default_engine_settings());

}  // namespace kelvoran
