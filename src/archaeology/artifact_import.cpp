#include "archaeology/artifact_import.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include <fmt/format.h>

#include "analysis/image/image_codec.hpp"
#include "archaeology/artifact_archiving.hpp"
#include "archaeology/container/container_analysis.hpp"
#include "archaeology/container/container_report_json.hpp"
#include "archaeology/container_head_read.hpp"
#include "archaeology/fingerprint/archaeology_version.hpp"
#include "archaeology/fingerprint/compute_fingerprint.hpp"
#include "archaeology/fingerprint/fingerprint_json.hpp"
#include "core/clock.hpp"
#include "core/file_read.hpp"
#include "core/path_text.hpp"
#include "core/utf8.hpp"
#include "database/record_access.hpp"
#include "logging/logger.hpp"
#include "replay/thumbnail_cache.hpp"

namespace kelvoran {
namespace {

constexpr const char* kTarget = "kelvoran_lib::archaeology";

std::optional<std::string> lowercase_extension_of(const std::string& path) {
  const std::string name = display_name_of_path(path);
  const auto dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0 || dot + 1 == name.size()) return std::nullopt;
  std::string extension = name.substr(dot + 1);
  std::transform(extension.begin(), extension.end(), extension.begin(),
                 [](unsigned char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : static_cast<char>(c); });
  return extension;
}

std::string fingerprint_text(const Fingerprint& fingerprint) { return serialize_fingerprint(fingerprint); }

void render_registration_thumbnails(const ArtifactRegistry& registry, std::string_view content_hash,
                                    const DecodedImage& image) {
  // Failures are the cache's own business: it logs them, and the route renders on demand.
  for (ThumbnailVariant variant : {ThumbnailVariant::card, ThumbnailVariant::strip}) {
    (void)render_thumbnail_of_image(registry.thumbnails().folder(), content_hash, image, variant);
  }
}

// What an import measured about a file before registering it.
struct ImportMeasurements {
  std::string content_hash;
  std::uint64_t size = 0;
  ContainerReport container;
  std::optional<DecodedImage> image;
};

Status archive_and_reload(const ArtifactRegistry& registry, const std::string& id, const std::string& path,
                          Artifact& artifact) {
  KV_TRY(archive_artifact_bytes(registry.database(), registry.store(), id, path));
  auto db = lock_database(registry.database());
  KV_ASSIGN(reloaded, load_artifact(db, id));
  artifact = std::move(reloaded);
  return {};
}

// Logs the analysis limit's line when the container declares more pixels than it; says whether it did.
bool log_if_beyond_analysis_limit(std::string_view path, const ContainerReport& report) {
  const std::optional<std::uint64_t> pixels = declared_beyond_analysis_limit(report);
  if (!pixels) return false;
  log_info(kTarget, "declining to decode an image beyond the analysis limit",
           {{"path", utf8_lossy(path)}, {"pixels", std::to_string(*pixels)}});
  return true;
}

EngineError changed_while_read(const std::string& path) {
  return conflict(fmt::format("{} changed while it was read, so it was not imported", utf8_lossy(path)));
}

// A file too large to hold in memory, from the start of its open descriptor: hashed by streaming
// (at most one byte beyond the size it has now, so a file that keeps growing ends the read and
// is refused rather than hashed for ever), its first 1 MiB analysed (read only as far as the walk looks).
Result<ImportMeasurements> measure_large_file(int fd, const std::string& path) {
  struct stat st {};
  if (::lseek(fd, 0, SEEK_SET) != 0 || ::fstat(fd, &st) != 0) return fail(io_error_at(path, errno));
  const auto size = static_cast<std::uint64_t>(st.st_size);
  KV_ASSIGN(digest, hash_descriptor(fd, path, read_limit_for(size)));
  if (digest.size != size) return fail(changed_while_read(path));
  if (::lseek(fd, 0, SEEK_SET) != 0) return fail(io_error_at(path, errno));
  KV_ASSIGN(container, analyse_container_head(fd, path, digest.size));
  ImportMeasurements m;
  m.content_hash = digest.content_hash;
  m.size = digest.size;
  m.container = std::move(container);
  // Too large to hold, so never decoded; the analysis limit's line is logged only for a file whose
  // declared pixels are beyond that limit, as for any other import.
  log_if_beyond_analysis_limit(path, m.container);
  return m;
}

// The one read of an import, from one descriptor: the bytes hashed are the bytes analysed,
// decoded and thumbnailed, so a file edited meanwhile cannot be registered with measurements of
// other bytes than its hash names. A file within the read limit is held whole; at most
// the limit and one byte are read, so a pseudo-file that reports 0 bytes and never ends grows
// the buffer only that far, and the first failing read ends it.
struct ImportRead {
  ImportMeasurements m;
  std::optional<std::string> bytes;  // the whole file, when it is held
  ByteBudget::Hold hold;             // the registry's room for those bytes, while they are held
};

// The room a file to be held whole takes in the import budget: its size, or for a pseudo-file
// that reports none, everything it might grow to.
std::uint64_t room_for(std::uint64_t reported_size) {
  return reported_size == 0 ? kImportReadLimitBytes + 1 : reported_size + 1;
}

Result<ImportRead> read_for_import(const ArtifactRegistry& registry, const std::string& path, FinalLink link,
                                   const CancelWatch& cancel) {
  KV_ASSIGN(file, open_outside_file(path, link));
  if (file.size <= kImportReadLimitBytes) {
    // Waits here, before reading, while other imports hold the budget.
    ByteBudget::Hold hold = registry.import_budget().acquire(room_for(file.size));
    KV_ASSIGN(read, read_descriptor_up_to(file.fd.get(), path, kImportReadLimitBytes + 1, file.size, cancel));
    if (read.size() <= kImportReadLimitBytes) {
      ImportRead held;
      KV_ASSIGN(hash, sha256_hex(read, cancel));
      held.m.content_hash = std::move(hash);
      held.m.size = read.size();
      held.bytes = std::move(read);
      held.hold = std::move(hold);
      return held;
    }
    // It grew past the limit since it was opened: measured as the large file it is now.
  }
  KV_ASSIGN(large, measure_large_file(file.fd.get(), path));
  return ImportRead{std::move(large), std::nullopt, {}};
}

}  // namespace

Fingerprint blank_fingerprint(const ContainerReport& report) {
  Fingerprint f;
  f.width = report.width.value_or(0);
  f.height = report.height.value_or(0);
  f.has_alpha_channel = report.declared_alpha.value_or(false);
  return f;
}

std::optional<std::uint64_t> declared_beyond_analysis_limit(const ContainerReport& report) {
  if (!report.width || !report.height) return std::nullopt;
  const std::uint64_t pixels = std::uint64_t{*report.width} * *report.height;
  if (pixels <= kAnalysisLimitPixels) return std::nullopt;
  return pixels;
}

std::optional<DecodedImage> decode_within_analysis_limit(std::string_view path, std::span<const std::uint8_t> bytes,
                                                         const ContainerReport& report, ByteBudget& budget,
                                                         ByteBudget::Hold& held) {
  if (report.format == ContainerFormat::TIFF || report.format == ContainerFormat::UNRECOGNISED) return std::nullopt;
  if (log_if_beyond_analysis_limit(path, report)) return std::nullopt;
  held = budget.acquire(declared_decode_bytes(report, bytes));
  auto image = decode_image(bytes);
  if (!image) return std::nullopt;
  return std::move(*image);
}

namespace {

// The one read of an import; with `expected_hash`, bytes hashing to anything else are refused.
// `link`: a file chosen by the user is followed through a final link, as any program opens it; a
// swept file, met by a walk that follows none, is refused if a link has taken its place.
Result<Artifact> import_file(const ArtifactRegistry& registry, const std::string& path, bool archive,
                             std::optional<std::string_view> expected_hash, FinalLink link,
                             const CancelWatch& cancel = no_cancel()) {
  // A NUL would end the name the system sees before the one the artifact records as its source.
  if (holds_nul(path)) return fail(invalid(fmt::format("{} is not a file", utf8_lossy(path))));
  KV_ASSIGN(read, read_for_import(registry, path, link, cancel));
  ImportMeasurements m = std::move(read.m);
  if (expected_hash && m.content_hash != *expected_hash) {
    return fail(conflict(fmt::format("{} changed since it was hashed, so it was not imported", utf8_lossy(path))));
  }

  std::optional<Artifact> existing;
  {
    auto db = lock_database(registry.database());
    KV_ASSIGN(found, find_artifact_by_content(db, m.content_hash));
    existing = std::move(found);
  }
  if (existing) {
    // Measured before: nothing is measured again, and its name, source and dates stay. Its bytes
    // are not needed for that, so other imports may have their room now.
    read.bytes.reset();
    read.hold.release();
    if (archive && existing->custody != Custody::ARCHIVED) {
      KV_TRY(archive_and_reload(registry, existing->id, path, *existing));
    }
    return std::move(*existing);
  }

  ByteBudget::Hold decoding;  // the room of the pixels, while they are kept
  if (read.bytes) {
    const auto all = byte_span(*read.bytes);
    m.container = analyse_container(all.first(std::min<std::size_t>(all.size(), kContainerHeadBytes)), m.size);
    m.image = decode_within_analysis_limit(path, all, m.container, registry.decode_budget(), decoding);
  }
  const Fingerprint fingerprint = m.image ? compute_fingerprint(*m.image) : blank_fingerprint(m.container);
  if (m.image) render_registration_thumbnails(registry, m.content_hash, *m.image);
  m.image.reset();
  decoding.release();
  read.bytes.reset();
  read.hold.release();

  const std::string display_name = display_name_of_path(path);
  const std::string source = utf8_lossy(path);
  const std::optional<std::string> extension = lowercase_extension_of(path);
  const std::string format(format_label(m.container.format));
  const std::string fingerprint_json = fingerprint_text(fingerprint);
  const std::string container_json = write_container_report(m.container);
  const std::int64_t now = unix_millis();

  NewArtifact row;
  row.content_hash = m.content_hash;
  row.display_name = display_name;
  row.source_path = source;
  row.byte_size = static_cast<std::int64_t>(m.size);
  row.custody = Custody::ANALYSED;
  row.format = format;
  if (extension) row.extension = *extension;
  row.width = m.container.width;
  row.height = m.container.height;
  row.discovered_at = now;
  row.analysed_at = now;
  row.analysis_version = ARCHAEOLOGY_VERSION;
  row.fingerprint = fingerprint_json;
  row.container = container_json;
  Artifact artifact;
  {
    auto db = lock_database(registry.database());
    KV_ASSIGN(registered, register_artifact(db, row));
    artifact = std::move(registered);
  }
  if (archive) KV_TRY(archive_and_reload(registry, artifact.id, path, artifact));
  return artifact;
}

}  // namespace

Result<Artifact> import_file_as_artifact(const ArtifactRegistry& registry, const std::string& path, bool archive) {
  return import_file(registry, path, archive, std::nullopt, FinalLink::Follow);
}

Result<Artifact> import_hashed_file(const ArtifactRegistry& registry, const std::string& path,
                                    std::string_view expected_hash, const CancelWatch& cancel) {
  return import_file(registry, path, false, expected_hash, FinalLink::Refuse, cancel);
}

Result<Artifact> make_snapshot_artifact(const ArtifactRegistry& registry, std::string_view snapshot_id) {
  SnapshotRecord snapshot;
  {
    auto db = lock_database(registry.database());
    KV_ASSIGN(loaded, load_snapshot(db, snapshot_id));
    snapshot = std::move(loaded);
  }
  if (!snapshot.stored) {
    return fail(object_missing("this version was recorded without retaining its content, so there is nothing to analyse"));
  }
  {
    auto db = lock_database(registry.database());
    KV_ASSIGN(archived, find_archived_artifact_by_content(db, snapshot.content_hash));
    if (archived) return std::move(*archived);
  }
  KV_ASSIGN(bytes, read_object(registry.store().root(), snapshot.content_hash));
  const ContainerReport container = analyse_container(byte_span(bytes), bytes.size());
  ChargedDecode decoded = decode_within(registry.decode_budget(), byte_span(bytes));
  auto& image = decoded.image;
  if (!image) return fail(invalid("could not decode this version: " + image.error().message));
  const Fingerprint fingerprint = compute_fingerprint(*image);
  render_registration_thumbnails(registry, snapshot.content_hash, *image);

  const std::string display_name = fmt::format("snapshot {}", snapshot.id);
  const std::string format(format_label(container.format));
  const std::string fingerprint_json = fingerprint_text(fingerprint);
  const std::string container_json = write_container_report(container);
  NewArtifact row;
  row.content_hash = snapshot.content_hash;
  row.display_name = display_name;
  row.byte_size = snapshot.size;
  row.custody = Custody::ARCHIVED;
  row.format = format;
  if (snapshot.extension) row.extension = *snapshot.extension;
  row.width = container.width;
  row.height = container.height;
  row.discovered_at = snapshot.created_at;
  row.analysed_at = unix_millis();
  row.analysis_version = ARCHAEOLOGY_VERSION;
  row.fingerprint = fingerprint_json;
  row.container = container_json;
  row.snapshot_id = snapshot.id;

  // An ARCHIVED artifact holds its object: it is written only while the object is seen present,
  // under the same hold a collection would need to remove it.
  auto db = lock_database(registry.database());
  if (!object_file_present(registry.store().root(), snapshot.content_hash)) {
    return fail(object_missing(snapshot.content_hash));
  }
  KV_ASSIGN(transaction, Transaction::begin(db));
  KV_ASSIGN(artifact, register_artifact(db, row));
  KV_TRY(transaction.commit());
  return artifact;
}

Result<std::optional<Artifact>> artifact_for_content(const ArtifactRegistry& registry, std::string_view content_hash) {
  std::optional<std::string> snapshot_id;
  {
    auto db = lock_database(registry.database());
    KV_ASSIGN(statement, db.prepare("SELECT id FROM snapshots WHERE content_hash = ?1 AND stored = 1 "
                                    "ORDER BY created_at ASC, rowid ASC LIMIT 1"));
    KV_TRY(statement.bind_text(1, content_hash));
    KV_ASSIGN(has_row, statement.step());
    if (has_row) snapshot_id = statement.column_text(0);
  }
  if (snapshot_id) {
    auto made = make_snapshot_artifact(registry, *snapshot_id);
    if (made) return std::optional<Artifact>(std::move(*made));
  }
  if (!object_file_present(registry.store().root(), content_hash)) return std::optional<Artifact>{};
  auto db = lock_database(registry.database());
  return find_archived_artifact_by_content(db, content_hash);
}

}  // namespace kelvoran
