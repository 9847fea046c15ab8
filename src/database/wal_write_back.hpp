#pragma once
// Writing the write-ahead log back into the database file on a connection of its own, on a
// thread of its own. A commit that leaves hundreds of megabytes in the log (a project's
// deletion) would otherwise write them back inside the commit, under the archive's lock, or
// hand that wait to the next small commit of the recorder. SQLite lets a second connection
// copy the log while the first goes on reading and writing; the first connection's own
// automatic write-back finds the work in hand and skips it.
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

namespace kelvoran {

class WalWriteBack {
 public:
  explicit WalWriteBack(std::string database_path) : path_(std::move(database_path)) {}
  ~WalWriteBack();
  WalWriteBack(const WalWriteBack&) = delete;
  WalWriteBack& operator=(const WalWriteBack&) = delete;

  // Starts a write-back, or asks the running one for another pass when it ends. Never blocks on
  // the write-back itself. Where no thread can be made, the next automatic write-back does it.
  void request();
  // Blocks until no write-back runs or is asked for (tests; closing the archive).
  void wait_idle();

 private:
  void run();
  void write_back_once() const;

  std::string path_;
  std::mutex mutex_;
  std::condition_variable idle_;
  std::thread thread_;
  bool running_ = false;
  bool again_ = false;
};

}  // namespace kelvoran
