#pragma once
// Making artifacts: an outside file by import, a recorded version by conversion, and the
// artifact that stands for a recorded content. Nothing here writes into the user's folders.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "analysis/image/decoded_image.hpp"
#include "archaeology/artifact.hpp"
#include "archaeology/artifact_registry.hpp"
#include "archaeology/container/container_report.hpp"
#include "archaeology/fingerprint/fingerprint.hpp"
#include "core/cancel_watch.hpp"

namespace kelvoran {

// An image whose container declares more pixels than this is not decoded for an import.
inline constexpr std::uint64_t kAnalysisLimitPixels = 80000000;
// An import reads a file into memory once, up to this size; a larger one is hashed by
// streaming, its head analysed, and registered without pixels.
inline constexpr std::uint64_t kImportReadLimitBytes = 536870912;

// Stands in for an image whose pixels were not decoded.
Fingerprint blank_fingerprint(const ContainerReport& report);

// The pixels the container declares when both dimensions are declared and their product is above
// kAnalysisLimitPixels; none otherwise. Logs nothing.
std::optional<std::uint64_t> declared_beyond_analysis_limit(const ContainerReport& report);

// The decoded pixels of an imported file's bytes, or none: TIFF and unrecognised containers are
// never decoded, nor a container declaring more than kAnalysisLimitPixels (logged at info with
// the path), and a decoder failure is none too. The decode first waits in `budget` for room for
// its declared size, which is left in `held` for as long as the pixels are kept.
std::optional<DecodedImage> decode_within_analysis_limit(std::string_view path, std::span<const std::uint8_t> bytes,
                                                         const ContainerReport& report, ByteBudget& budget,
                                                         ByteBudget::Hold& held);

// Imports the file at `path` (opened by open_outside_file, a final link followed; read once, see
// kImportReadLimitBytes). A content that already has an artifact at the current version answers
// that artifact, archived first when `archive` is set. IoAt when it cannot be opened or read,
// Invalid "{path} is not a file" for anything but a regular file, Conflict "{path} changed while
// it was read, ..." for a large file that grew while it was hashed.
Result<Artifact> import_file_as_artifact(const ArtifactRegistry& registry, const std::string& path, bool archive);

// The same (never archived) for a file the caller hashed before, found by a walk that follows no
// link: a link in its place now is refused, and the one read must hash to `expected_hash`, else
// Conflict, since the file changed after it was looked at. The watch is asked between the 1 MiB
// pieces of reading and hashing: a cancel seen ends the import with stopped_by_cancel().
Result<Artifact> import_hashed_file(const ArtifactRegistry& registry, const std::string& path,
                                    std::string_view expected_hash, const CancelWatch& cancel = no_cancel());

// The ARCHIVED artifact of a recorded version whose bytes the store holds.
Result<Artifact> make_snapshot_artifact(const ArtifactRegistry& registry, std::string_view snapshot_id);

// The artifact that stands for a recorded content, or none when none can be had.
Result<std::optional<Artifact>> artifact_for_content(const ArtifactRegistry& registry, std::string_view content_hash);

}  // namespace kelvoran
