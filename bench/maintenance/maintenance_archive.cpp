/*
 * Builds a synthetic archive (SQLite database plus object files) once per shape, keeps it in a
 * cache folder and hands out copies. A build runs in a side folder: object files are written
 * first, then file and version rows in time order, then the object rows, whose counts and times
 * come from the versions already written. A small description file, written last, marks the
 * archive complete and lets later calls answer without opening the database. The time constants
 * are shared by the planner, the description reader and the retention calculation, so they have to
 * change together.
 */
#include "maintenance_archive.hpp"

#include <sqlite3.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <random>
#include <vector>

#include <fmt/format.h>

#include "bench_support.hpp"
#include "core/archive_paths.hpp"
#include "database/migrations.hpp"
#include "database/record_id.hpp"
#include "database/statement.hpp"
#include "store/object_store.hpp"

namespace kelvoran::bench {
namespace {

constexpr int64_t kDay = 86'400'000;
constexpr int64_t kOldFrom = 1'577'836'800'000;    // 2020-01-01
constexpr int64_t kOldBefore = 1'590'969'600'000;  // 2020-06-01
constexpr int64_t kNewerFrom = 1'609'459'200'000;  // 2021-01-01
// Three years of 365 days, so the newer versions end at 2024-01-01.
constexpr int64_t kNewerSpan = 3 * 365 * kDay;

// Closes the handle on every way out, early error returns included. SQLite usually hands back a
// handle even when opening fails, and that one needs closing too.
struct Connection {
  sqlite3* db = nullptr;
  ~Connection() {
    if (db) sqlite3_close_v2(db);
  }
};

// One object file and what its row will need. names and created_at stay 0 until write_version()
// meets the first version that names the content.
struct Content {
  std::string hash;
  int64_t size = 0;
  int64_t names = 0;
  int64_t created_at = 0;
};

// Fills an already migrated database and its object folder for one shape. It is meant for a single
// run(), since the contents and counters accumulate in members. The generator has a fixed seed, so
// sizes, times and namings do not change from one build to the next with the same standard
// library.
class Builder {
 public:
  Builder(sqlite3* db, const ArchivePaths& paths, const MaintenanceArchiveShape& shape)
      : db_(db), paths_(paths), shape_(shape), rng_(20240601) {}

  // The order matters: versions look up hashes and sizes in contents_, and the object rows need
  // the name counts that writing the versions leaves behind. The caller owns the transaction
  // around all of it.
  Result<MaintenanceArchive> run() {
    KV_TRY(prepare());
    project_id_ = new_record_id("prj");
    KV_TRY(execute_batch(db_, fmt::format("INSERT INTO projects (id, name, root_path, created_at, updated_at, "
                                          "last_scan_at) VALUES ('{}', 'main', '/home/artist/main', {}, {}, NULL)",
                                          project_id_, kOldFrom, kNewerFrom + kNewerSpan)));
    make_contents();
    KV_TRY(write_files_and_versions());
    KV_TRY(write_object_rows());
    MaintenanceArchive archive;
    archive.folder = paths_.data_dir;
    archive.project_id = project_id_;
    archive.stored_versions = stored_versions_;
    archive.old_versions = old_versions_;
    archive.objects = static_cast<int64_t>(contents_.size());
    archive.old_before = kOldBefore;
    archive.newer_from = kNewerFrom;
    archive.old_object_list = paths_.data_dir + "/old_objects.txt";
    return archive;
  }

 private:
  // Both inserts are prepared once and reused for every row. ?3 fills current_path and
  // original_path alike, so a file row takes six bindings.
  Status prepare() {
    KV_ASSIGN(file, Statement::prepare(db_, "INSERT INTO files (id, project_id, current_path, original_path, "
                                            "extension, created_at, last_seen_at, status) VALUES "
                                            "(?1, ?2, ?3, ?3, ?4, ?5, ?6, 'ACTIVE')"));
    KV_ASSIGN(snapshot, Statement::prepare(db_, "INSERT INTO snapshots (id, file_id, content_hash, size, mime_type, "
                                                "extension, stored, captured_at, created_at) VALUES "
                                                "(?1, ?2, ?3, ?4, ?5, ?6, 1, ?7, ?8)"));
    insert_file_ = std::move(file);
    insert_snapshot_ = std::move(snapshot);
    return {};
  }

  // Shared contents first, then one of its own per file's old version; each with noise bytes
  // of 256 to 4,095 bytes, hashed for real so the store holds what its names say.
  void make_contents() {
    // Indexes below shared_contents are the shared contents; file f's own content sits at
    // shared_contents + f. The default shape gives 100,000 + 100,000 = 200,000 contents. plan()
    // and write_files_and_versions() rely on this layout.
    const int64_t count = shape_.shared_contents + (shape_.old_version_per_file ? shape_.files : 0);
    contents_.reserve(static_cast<size_t>(count));
    uint64_t state = 0x9E3779B97F4A7C15ull;
    std::string bytes;
    for (int64_t i = 0; i < count; ++i) {
      bytes.resize(256 + static_cast<size_t>(rng_() % 3840));
      xorshift_fill(bytes, state);
      const std::string label = fmt::format("content {}", i);
      // The label overwrites the first noise bytes and must come before hashing. The minimum of
      // 256 bytes leaves ample room for it.
      std::copy(label.begin(), label.end(), bytes.begin());
      contents_.push_back(Content{sha256_hex(bytes), static_cast<int64_t>(bytes.size()), 0, 0});
      const std::string path = *object_path(paths_.objects, contents_.back().hash);
      std::filesystem::create_directories(std::filesystem::path(path).parent_path());
      write_whole(path, bytes);
    }
  }

  // Every shared content named equally often, the namings scattered over the files.
  std::vector<int64_t> shared_namings() {
    const int64_t versions = shape_.files * shape_.versions_per_file;
    std::vector<int64_t> naming(static_cast<size_t>(versions));
    // With 1,000,000 versions over 100,000 contents each index appears 10 times. If the division
    // leaves a remainder, the lowest indexes get one more: 10 versions over 4 contents give 3, 3,
    // 2, 2. The shuffle may give one file the same content twice.
    for (int64_t v = 0; v < versions; ++v) naming[static_cast<size_t>(v)] = v % shape_.shared_contents;
    std::shuffle(naming.begin(), naming.end(), rng_);
    return naming;
  }

  // first and last are the times of the file's earliest and latest versions, and become created_at
  // and last_seen_at of its row.
  struct PlannedFile {
    std::string id;
    const char* extension = "";
    int64_t first = 0;
    int64_t last = 0;
  };
  // file and content are positions in the planned files and in contents_, not database ids, which
  // keeps the entries small to sort. Both counts must fit in 32 bits.
  struct PlannedVersion {
    int64_t at = 0;
    uint32_t file = 0;
    uint32_t content = 0;
  };

  // Every file's versions: the old one with a content of its own, then the newer ones, each
  // file's times drawn at random within its span.
  void plan(std::vector<PlannedFile>& files, std::vector<PlannedVersion>& versions) {
    const std::vector<int64_t> naming = shared_namings();
    // The day left empty after kNewerFrom gives room to a cutoff that lands slightly past it.
    std::uniform_int_distribution<int64_t> newer_time(kNewerFrom + kDay, kNewerFrom + kNewerSpan);
    // The distribution includes both ends, hence the - 1: an old version must be strictly before
    // kOldBefore.
    std::uniform_int_distribution<int64_t> old_time(kOldFrom, kOldBefore - 1);
    for (int64_t f = 0; f < shape_.files; ++f) {
      const bool raster = std::uniform_real_distribution<double>(0, 1)(rng_) < shape_.raster_share;
      PlannedFile file{new_record_id("fil"), raster ? (f % 3 == 0 ? "png" : "jpg") : (f % 2 == 0 ? "md" : "json")};
      // Starts at the maximum so that the first std::min below takes the version's time.
      file.first = std::numeric_limits<int64_t>::max();
      const auto index = static_cast<uint32_t>(f);
      if (shape_.old_version_per_file) {
        versions.push_back({old_time(rng_), index, static_cast<uint32_t>(shape_.shared_contents + f)});
        file.first = versions.back().at;
      }
      for (int64_t v = 0; v < shape_.versions_per_file; ++v) {
        // Each file takes its own slice of the shuffled list: with 10 versions per file, file 2
        // gets entries 20 to 29.
        const auto content = static_cast<uint32_t>(naming[static_cast<size_t>(f * shape_.versions_per_file + v)]);
        versions.push_back({newer_time(rng_), index, content});
        file.first = std::min(file.first, versions.back().at);
        file.last = std::max(file.last, versions.back().at);
      }
      files.push_back(std::move(file));
    }
  }

  // Rows are written in the order recording would have written them, oldest first, so the table
  // pages hold the versions of one period together as in an archive kept for years.
  Status write_files_and_versions() {
    std::vector<PlannedFile> files;
    std::vector<PlannedVersion> versions;
    plan(files, versions);
    // The order is sorted as a list of indexes because the planned versions refer to files by
    // position; moving the files themselves would break those references.
    std::vector<uint32_t> file_order(files.size());
    for (uint32_t f = 0; f < file_order.size(); ++f) file_order[f] = f;
    std::sort(file_order.begin(), file_order.end(), [&](uint32_t a, uint32_t b) { return files[a].first < files[b].first; });
    for (const uint32_t f : file_order) {
      const PlannedFile& file = files[f];
      // SQLite refuses new bindings on a statement that has been stepped and not reset.
      KV_TRY(insert_file_.reset());
      KV_TRY(insert_file_.bind_text(1, file.id));
      KV_TRY(insert_file_.bind_text(2, project_id_));
      // The path comes from the planned index, not from the writing order: f = 1234 gives
      // work/034/item-001234 plus the extension.
      KV_TRY(insert_file_.bind_text(3, fmt::format("work/{:03}/item-{:06}.{}", f % 400, f, file.extension)));
      KV_TRY(insert_file_.bind_text(4, file.extension));
      KV_TRY(insert_file_.bind_int(5, file.first));
      KV_TRY(insert_file_.bind_int(6, file.last));
      KV_TRY(insert_file_.execute());
    }
    // Oldest first is also what write_version() needs to date a content by its first use. Equal
    // times keep their planned order.
    std::stable_sort(versions.begin(), versions.end(),
                     [](const PlannedVersion& a, const PlannedVersion& b) { return a.at < b.at; });
    std::ofstream old_list(paths_.data_dir + "/old_objects.txt");
    for (const PlannedVersion& v : versions) {
      KV_TRY(write_version(files[v.file].id, v.content, files[v.file].extension, v.at));
      // Only old versions use indexes from shared_contents up, so this test picks out exactly
      // them, and the list gets one line per old version.
      if (v.content >= shape_.shared_contents) {
        const std::string& hash = contents_[v.content].hash;
        old_list << "objects/" << hash.substr(0, 2) << '/' << hash.substr(2) << '\n';
        ++old_versions_;
      }
    }
    return {};
  }

  Status write_version(const std::string& file_id, size_t content, const char* extension, int64_t at) {
    Content& c = contents_[content];
    // Versions arrive in time order, so the first one to name a content gives its created_at.
    // Later ones only raise the count, which becomes ref_count.
    if (c.names++ == 0) c.created_at = at;
    const std::string_view ext = extension;
    const char* mime = ext == "png" ? "image/png" : ext == "jpg" ? "image/jpeg" : ext == "md" ? "text/markdown"
                                                                                               : "application/json";
    Statement& s = insert_snapshot_;
    KV_TRY(s.reset());
    KV_TRY(s.bind_text(1, new_record_id("snp")));
    KV_TRY(s.bind_text(2, file_id));
    KV_TRY(s.bind_text(3, c.hash));
    KV_TRY(s.bind_int(4, c.size));
    KV_TRY(s.bind_text(5, mime));
    KV_TRY(s.bind_text(6, extension));
    KV_TRY(s.bind_int(7, at - 400));
    KV_TRY(s.bind_int(8, at));
    KV_TRY(s.execute());
    ++stored_versions_;
    return {};
  }

  // After the versions, so each row's ref_count and created_at are those recording leaves.
  Status write_object_rows() {
    KV_ASSIGN(s, Statement::prepare(db_, "INSERT INTO objects (content_hash, size, ref_count, stored, created_at) "
                                         "VALUES (?1, ?2, ?3, 1, ?4)"));
    // Pointers into contents_ are sorted instead of the contents; they stay valid because the
    // vector no longer grows.
    std::vector<const Content*> order;
    for (const Content& c : contents_) order.push_back(&c);
    // A content that no version named still has created_at 0 and so comes first, with a ref_count
    // of 0. This happens when a shape has more shared contents than versions over them.
    std::stable_sort(order.begin(), order.end(), [](const Content* a, const Content* b) { return a->created_at < b->created_at; });
    for (const Content* each : order) {
      const Content& c = *each;
      KV_TRY(s.reset());
      KV_TRY(s.bind_text(1, c.hash));
      KV_TRY(s.bind_int(2, c.size));
      KV_TRY(s.bind_int(3, c.names));
      KV_TRY(s.bind_int(4, c.created_at));
      KV_TRY(s.execute());
    }
    return {};
  }

 private:
  // Borrowed: the connection must outlive the builder and its prepared statements.
  sqlite3* db_;
  ArchivePaths paths_;
  MaintenanceArchiveShape shape_;
  // One generator serves sizes, shuffle, extensions and times in turn, so an added or moved draw
  // changes everything drawn after it.
  std::mt19937_64 rng_;
  Statement insert_file_;
  Statement insert_snapshot_;
  std::string project_id_;
  std::vector<Content> contents_;
  int64_t stored_versions_ = 0;
  int64_t old_versions_ = 0;
};

// Without a journal there is no rollback, so a failure partway can leave an unusable database. The
// folder passed in should therefore be one that can be thrown away.
Result<MaintenanceArchive> build_maintenance_archive(const std::string& data_dir, const MaintenanceArchiveShape& shape) {
  const ArchivePaths paths = ArchivePaths::under(data_dir);
  KV_TRY(create_archive_folders(paths));
  Connection c;
  if (sqlite3_open_v2(paths.database.c_str(), &c.db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) != SQLITE_OK)
    return fail(sqlite_error(c.db));
  KV_TRY(apply_migrations(c.db));
  // A bulk build: no journal, a large cache, foreign keys kept by construction (the objects
  // rows are written last, once their counts are known, within the same transaction).
  KV_TRY(execute_batch(c.db, "PRAGMA journal_mode = OFF; PRAGMA synchronous = OFF; PRAGMA cache_size = -1048576; "
                             "PRAGMA foreign_keys = OFF; BEGIN;"));
  // Declared after the connection and so destroyed before it, along with its statements.
  Builder builder(c.db, paths, shape);
  KV_ASSIGN(archive, builder.run());
  // SQLite cannot switch to WAL inside a transaction, so the commit goes first. WAL mode is
  // recorded in the database file and carries over to copies.
  KV_TRY(execute_batch(c.db, "COMMIT; PRAGMA journal_mode = WAL;"));
  return archive;
}

// The default shape gives maintenance-v2-100000f-10v-100000c-old-10r. The name is all that ties a
// cached archive to its shape, so a change in what the builder writes needs a new name, or the
// earlier archive goes on being used.
std::string cache_name(const MaintenanceArchiveShape& shape) {
  return fmt::format("maintenance-v2-{}f-{}v-{}c-{}-{}r", shape.files, shape.versions_per_file, shape.shared_contents,
                     shape.old_version_per_file ? "old" : "noold", static_cast<int>(shape.raster_share * 100));
}

// The counts are kept beside the archive so a cached one answers without a query.
Status write_description(const MaintenanceArchive& a) {
  std::ofstream out(a.folder + "/shape.txt");
  out << a.project_id << ' ' << a.stored_versions << ' ' << a.old_versions << ' ' << a.objects << '\n';
  return out ? Status{} : fail(io_error_at(a.folder + "/shape.txt", errno));
}

// Reads the four values in the order write_description() puts them, and fails if one is absent or
// malformed. Paths are formed from the folder given, so a renamed or copied archive describes its
// own place.
Result<MaintenanceArchive> read_description(const std::string& folder) {
  MaintenanceArchive a;
  std::ifstream in(folder + "/shape.txt");
  if (!(in >> a.project_id >> a.stored_versions >> a.old_versions >> a.objects)) {
    return fail(internal_error("the cached maintenance archive has no description"));
  }
  a.folder = folder;
  a.old_before = kOldBefore;
  a.newer_from = kNewerFrom;
  a.old_object_list = folder + "/old_objects.txt";
  return a;
}

}  // namespace

Result<MaintenanceArchive> cached_maintenance_archive(const std::string& cache_root,
                                                      const MaintenanceArchiveShape& shape) {
  const std::string folder = cache_root + "/" + cache_name(shape);
  struct stat st {};
  // The description is written after the commit and before the rename, so its presence here means
  // a finished build.
  if (::stat((folder + "/shape.txt").c_str(), &st) == 0) return read_description(folder);
  const std::string building = folder + ".building";
  std::error_code ec;
  std::filesystem::remove_all(building, ec);
  // A folder without a description is removed as well, because rename() cannot replace a directory
  // that has entries.
  std::filesystem::remove_all(folder, ec);
  KV_TRY(create_folder_all(cache_root));
  std::fprintf(stderr, "building the maintenance archive %s (once) ...\n", cache_name(shape).c_str());
  KV_ASSIGN(built, build_maintenance_archive(building, shape));
  std::fprintf(stderr, "built: %lld stored versions (%lld old), %lld objects\n",
               static_cast<long long>(built.stored_versions), static_cast<long long>(built.old_versions),
               static_cast<long long>(built.objects));
  KV_TRY(write_description(built));
  if (::rename(building.c_str(), folder.c_str()) != 0) return fail(io_error_at(folder, errno));
  // Read again rather than returning built, whose paths still name the side folder.
  return read_description(folder);
}

Result<MaintenanceArchive> copy_maintenance_archive(const MaintenanceArchive& archive, const std::string& to) {
  std::error_code ec;
  // The target has to be gone: cp -a would otherwise put the archive inside the existing folder.
  std::filesystem::remove_all(to, ec);
  std::filesystem::create_directories(std::filesystem::path(to).parent_path(), ec);
  // The steps are chained with &&, so a failure in one skips the rest and shows in the exit
  // status. The doubled braces are how fmt writes the {} that find expects.
  const std::string command = fmt::format("cp -a '{}' '{}' && sync -f '{}' && find '{}' -type f -exec cat {{}} + "
                                          "> /dev/null",
                                          archive.folder, to, to, to);
  if (std::system(command.c_str()) != 0) return fail(internal_error("could not copy the maintenance archive"));
  KV_ASSIGN(copy, read_description(to));
  return copy;
}

// Rounds the age of newer_from up to whole days. If now is 10.25 days after it, n is 11 and the
// cutoff falls 0.75 days before newer_from; at exactly 10 days n is 10 and the cutoff is
// newer_from itself. Rounding down would put the cutoff after newer_from.
uint32_t retention_days_releasing_old_versions(const MaintenanceArchive& archive, int64_t now_ms) {
  // cutoff = now - n days must fall in [old_before, newer_from]: the old versions are old and
  // no other version is.
  const int64_t n = (now_ms - archive.newer_from + kDay - 1) / kDay;
  // A now at or before newer_from gives zero or less; the floor of 1 keeps a negative from
  // wrapping in the unsigned cast.
  return static_cast<uint32_t>(std::max<int64_t>(n, 1));
}

}  // namespace kelvoran::bench
