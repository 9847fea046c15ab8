// Records a never-ending stream of changing files until it is killed. Used by the crash test.
// Arguments: archive folder, project root, project id, random seed.
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <random>
#include <string>

#include "analysis/ingest/reconciliation.hpp"
#include "analysis/ingest/recorder.hpp"
#include "core/archive_paths.hpp"
#include "database/connection.hpp"
#include "database/record_access.hpp"
#include "database/records.hpp"
#include "store/object_store.hpp"
#include "support/temp_dir.hpp"

using namespace kelvoran;

int main(int argc, char** argv) {
  if (argc != 5) return 2;
  const ArchivePaths paths = ArchivePaths::under(argv[1]);
  const WatchedProject project{argv[3], argv[2]};
  std::mt19937_64 random(std::stoull(argv[4]));

  auto db = open_database(paths);
  if (!db) return 3;
  auto store = std::make_shared<ObjectStore>(paths.objects, paths.objects + "/.tmp");
  EngineSettings settings;
  settings.rename_correlation = std::chrono::nanoseconds(0);  // deletions are written at once
  Recorder recorder(*db, store, settings);

  auto key_of = [&](uint64_t n) { return "f" + std::to_string(n % 24) + ".png"; };
  for (uint64_t round = 0;; ++round) {
    const uint64_t pick = random();
    const std::string key = key_of(pick);
    const std::string path = project.root + "/" + key;
    switch (pick % 10) {
      case 0: {  // a deletion, written at once
        if (std::filesystem::remove(path)) {
          std::optional<FileRecord> live;
          {
            auto lock = lock_database(**db);
            auto found = find_live_file_at_path(lock, project.project_id, key);
            if (found) live = *found;
          }
          if (live) (void)enqueue_departure(recorder, project.project_id, *live, EventEvidence::WATCHER);
        }
        (void)write_departures(recorder, project);
        break;
      }
      case 1: {  // a rename
        const std::string to = key_of(pick / 10);
        std::error_code ec;
        std::filesystem::rename(path, project.root + "/" + to, ec);
        if (!ec) {
          std::optional<FileRecord> live;
          {
            auto lock = lock_database(**db);
            auto found = find_live_file_at_path(lock, project.project_id, key);
            if (found) live = *found;
          }
          if (live) (void)record_rename(recorder, project, live->id, key, to, EventEvidence::WATCHER, unix_millis());
          (void)record_change(recorder, project, to, false);
        }
        break;
      }
      case 2:
        (void)reconcile_project(recorder, project);
        break;
      default: {  // new content, sometimes large enough to take a while to copy
        const size_t size = (pick >> 8) % 16 == 0 ? 1 + (pick >> 16) % (1 << 20) : 1 + (pick >> 16) % 4096;
        std::string bytes(size, '\0');
        for (size_t i = 0; i < size; i += 8) bytes[i] = static_cast<char>(random());
        testing::write_file(path, bytes);
        (void)record_change(recorder, project, key, false);
        break;
      }
    }
    if (round == 0) {
      std::fputs("ready\n", stdout);
      std::fflush(stdout);
    }
  }
}
