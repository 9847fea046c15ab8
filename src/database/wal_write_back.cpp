#include "database/wal_write_back.hpp"

#include <sqlite3.h>

#include <system_error>

#include "core/thread_name.hpp"
#include "logging/logger.hpp"

namespace kelvoran {
namespace {
constexpr const char* kTarget = "kelvoran_lib::database";
}  // namespace

WalWriteBack::~WalWriteBack() {
  wait_idle();
  if (thread_.joinable()) thread_.join();
}

void WalWriteBack::request() {
  std::lock_guard<std::mutex> guard(mutex_);
  if (running_) {
    again_ = true;
    return;
  }
  if (thread_.joinable()) thread_.join();  // the last one, finished
  running_ = true;
  try {
    thread_ = std::thread([this] { run(); });
  } catch (const std::system_error&) {
    running_ = false;  // no thread: the connection's own automatic write-back does it later
  }
}

void WalWriteBack::wait_idle() {
  std::unique_lock<std::mutex> guard(mutex_);
  idle_.wait(guard, [this] { return !running_; });
}

void WalWriteBack::run() {
  set_current_thread_name("kelvoran-wal");
  for (;;) {
    write_back_once();
    std::lock_guard<std::mutex> guard(mutex_);
    if (!again_) {
      running_ = false;
      idle_.notify_all();
      return;
    }
    again_ = false;
  }
}

// PASSIVE: copies what no reader still needs and waits for nobody; the rest is left for the
// next write-back, as SQLite's own automatic one would leave it.
void WalWriteBack::write_back_once() const {
  sqlite3* connection = nullptr;
  int rc = sqlite3_open_v2(path_.c_str(), &connection, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
  // A read first: a connection learns that the file is in WAL mode, and opens the log, only then.
  if (rc == SQLITE_OK) rc = sqlite3_exec(connection, "PRAGMA schema_version", nullptr, nullptr, nullptr);
  if (rc == SQLITE_OK) rc = sqlite3_wal_checkpoint_v2(connection, "main", SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
  // BUSY: another write-back (the archive connection's own) has the log in hand.
  if (rc != SQLITE_OK && rc != SQLITE_BUSY) {
    log_warn(kTarget, "the write-ahead log could not be written back", {{"code", std::to_string(rc)}});
  }
  sqlite3_close_v2(connection);
}

}  // namespace kelvoran
