// The real engine running one maintenance writer over and over until it is killed. Used by the
// crash test. Arguments: archive folder, writer, content hash (the object the repair writer
// damages and repairs; ignored by the others).
// Writers: "collect" (unheld objects made, then collect_garbage), "retention" (old versions
// recorded, then apply_retention), "repair" (the object damaged, then repair_object) and
// "preserve" (unheld objects made, then preserve_content, while collections run beside it).
// Prints {"ready": true} after start-up, then {"begun": n} before the n-th command of the writer
// and, for the repair writer, {"damaged": n} once the n-th damage is in place. It never ends by
// itself; the test kills it.
#include <cerrno>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <future>
#include <mutex>
#include <string>
#include <thread>

#include "core/archive_paths.hpp"
#include "core/clock.hpp"
#include "child_lines.hpp"
#include "core/json.hpp"
#include "database/object_rows.hpp"
#include "database/record_access.hpp"
#include "database/record_id.hpp"
#include "ipc/commands/dispatcher.hpp"
#include "ipc/state/setup.hpp"
#include "store/object_store.hpp"
#include "support/fake_shell.hpp"

using namespace kelvoran;

namespace {

using testing::print_line;

// One command through the real dispatcher; its reply body (a failure is printed and ends the
// child, which the test reports).
Json call(const AppStateHandle& state, const std::string& name, const Json& args) {
  auto promise = std::make_shared<std::promise<CommandReply>>();
  auto future = promise->get_future();
  CommandCall request{name, dump_json(args), false, [promise](CommandReply r) { promise->set_value(std::move(r)); }};
  if (!dispatch_command(state, std::move(request))) std::_Exit(6);
  const CommandReply reply = future.get();
  if (reply.kind != ReplyKind::Success) {
    print_line({{"message", name}, {"text", reply.body}});
    std::_Exit(7);
  }
  return Json::parse(reply.body, nullptr, false);
}

// Bytes placed at their object's name in one rename from the staging folder, as the store
// places them: a kill leaves the whole file or none.
std::string place_object(const ObjectStore& store, const std::string& bytes) {
  const std::string hash = sha256_hex(bytes);
  const std::string staged = store.staging() + "/maker-" + std::to_string(::getpid()) + ".part";
  std::FILE* out = std::fopen(staged.c_str(), "wb");
  if (!out) std::_Exit(8);
  std::fwrite(bytes.data(), 1, bytes.size(), out);
  std::fclose(out);
  const std::string target = *object_path(store.root(), hash);
  // A collection running beside may remove the shard folder it emptied between the two steps.
  for (int attempt = 0;; ++attempt) {
    (void)create_folder_all(target.substr(0, target.rfind('/')));
    if (std::rename(staged.c_str(), target.c_str()) == 0) break;
    if (errno != ENOENT || attempt == 8) std::_Exit(9);
  }
  return hash;
}

// `count` objects with their rows and no holder: what a collection removes.
std::vector<std::string> make_unheld(const AppState& state, uint64_t& serial, int count) {
  std::vector<std::string> hashes;
  std::vector<int64_t> sizes;
  for (int i = 0; i < count; ++i) {
    const uint64_t k = serial++;
    const std::string bytes = "unheld " + std::to_string(::getpid()) + " " + std::to_string(k) + " " +
                              std::string(64 + k % 2000, 'u');
    hashes.push_back(place_object(*state.store, bytes));
    sizes.push_back(static_cast<int64_t>(bytes.size()));
  }
  auto lock = lock_database(*state.database);
  auto transaction = Transaction::begin(lock);
  if (!transaction) std::_Exit(10);
  for (size_t i = 0; i < hashes.size(); ++i) {
    if (!upsert_object_row(lock, hashes[i], sizes[i], true, unix_millis())) std::_Exit(11);
  }
  if (!transaction->commit()) std::_Exit(12);
  return hashes;
}

// A file of `versions` stored versions older than a day and one new one: a policy keeping a day
// releases all but the new one.
void record_old_versions(const AppState& state, const std::string& project_id, uint64_t& serial, int versions) {
  std::vector<std::pair<std::string, int64_t>> made;
  const int64_t now = unix_millis();
  for (int i = 0; i <= versions; ++i) {
    const uint64_t k = serial++;
    const std::string bytes = "version " + std::to_string(::getpid()) + " " + std::to_string(k) + " " +
                              std::string(64 + k % 3000, 'v');
    made.emplace_back(place_object(*state.store, bytes), static_cast<int64_t>(bytes.size()));
  }
  auto lock = lock_database(*state.database);
  auto transaction = Transaction::begin(lock);
  if (!transaction) std::_Exit(13);
  const std::string file_id = new_record_id("fil");
  auto file = lock.prepare("INSERT INTO files (id, project_id, current_path, original_path, extension, created_at, "
                           "last_seen_at, status) VALUES (?1, ?2, ?3, ?3, 'png', 1, 1, 'DELETED')");
  if (!file || !file->bind_text(1, file_id) || !file->bind_text(2, project_id) ||
      !file->bind_text(3, "gone/" + file_id + ".png") || !file->execute()) {
    std::_Exit(14);
  }
  for (int i = 0; i <= versions; ++i) {
    const int64_t at = i == versions ? now : now - 3 * 86'400'000 + i;
    if (!insert_snapshot(lock, NewSnapshot{.file_id = file_id, .content_hash = made[i].first, .size = made[i].second,
                                           .stored = true, .captured_at = at, .created_at = at})) {
      std::_Exit(15);
    }
  }
  if (!transaction->commit()) std::_Exit(16);
}

// The object's file replaced, in one rename, by bytes that are not it.
void damage(const ObjectStore& store, const std::string& hash, uint64_t n) {
  const std::string staged = store.staging() + "/damage.part";
  std::FILE* out = std::fopen(staged.c_str(), "wb");
  if (!out) std::_Exit(17);
  const std::string bytes = "damaged " + std::to_string(n);
  std::fwrite(bytes.data(), 1, bytes.size(), out);
  std::fclose(out);
  if (std::rename(staged.c_str(), object_path(store.root(), hash)->c_str()) != 0) std::_Exit(18);
}

std::string first_project(const AppState& state) {
  auto lock = lock_database(*state.database);
  auto stmt = lock.prepare("SELECT id FROM projects ORDER BY id LIMIT 1");
  if (!stmt || !stmt->step().value_or(false)) std::_Exit(19);
  return stmt->column_text(0);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) return 2;
  auto started = setup_archive(std::make_shared<testing::FakeShell>(), std::string(argv[1]));
  if (!started) return 3;
  const AppStateHandle handle = started->state;
  const AppState& state = *handle;
  const std::string writer = argv[2];
  const std::string target = argv[3];
  const std::string project_id = first_project(state);
  if (writer != "collect" && writer != "retention" && writer != "repair" && writer != "preserve") return 4;
  print_line({{"ready", true}});

  std::atomic<bool> collecting{writer == "preserve"};
  std::thread beside([&] {
    while (collecting) call(handle, "collect_garbage", {{"dryRun", false}});
  });
  uint64_t serial = static_cast<uint64_t>(unix_millis());
  for (uint64_t n = 1;; ++n) {
    if (writer == "collect") {
      make_unheld(state, serial, 300);
      print_line({{"begun", n}});
      call(handle, "collect_garbage", {{"dryRun", false}});
    } else if (writer == "retention") {
      record_old_versions(state, project_id, serial, 200);
      print_line({{"begun", n}});
      call(handle, "apply_retention", {{"policy", {{"KEEP_DAYS", 1}}}});
    } else if (writer == "repair") {
      damage(*state.store, target, n);
      print_line({{"damaged", n}});
      print_line({{"begun", n}});
      call(handle, "repair_object", {{"contentHash", target}});
    } else if (writer == "preserve") {
      const std::vector<std::string> members = make_unheld(state, serial, 1 + static_cast<int>(n % 6));
      print_line({{"begun", n}});
      call(handle, "preserve_content", {{"contentHashes", members},
                                        {"label", "members " + std::to_string(members.size())},
                                        {"completeness", "AVAILABLE_MEMBERS"}});
    }
  }
}
