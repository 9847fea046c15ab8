// One libFuzzer target per reader of outside image structure (FUZZ_READER_*): the container
// analysis through detection, the JPEG segment walk, the EXIF and XMP readers, and the reader of
// the stored report JSON. Every report that comes out must write to JSON and read back equal.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>
#include <vector>

#include "archaeology/container/container_analysis.hpp"
#include "archaeology/container/container_report_json.hpp"
#if defined(FUZZ_HAS_REPORT_READER)
#include "archaeology/container/container_report_reader.hpp"
#endif
#include "archaeology/container/jpeg_segments.hpp"
#include "archaeology/exif/exif_block.hpp"
#include "archaeology/exif/xmp_packet.hpp"

using namespace kelvoran;

namespace {

void check(bool condition) {
  if (!condition) std::abort();
}

void check_report(const ContainerReport& report) {
  check(report.records.size() <= ReportDraft::kMaxRecords);
  check(report.notes.size() <= ReportDraft::kMaxNotes + 2);
  const std::string text = write_container_report(report);
#if defined(FUZZ_HAS_REPORT_READER)
  auto back = read_container_report(text);
  check(back.has_value() && *back == report);
#else
  check(Json::parse(text).dump() == text);
#endif
}

ContainerReport draft_with(void (*reader)(std::span<const std::uint8_t>, ReportDraft&),
                           std::span<const std::uint8_t> bytes) {
  ReportDraft draft(new_container_report(ContainerFormat::JPEG, bytes.size()));
  reader(bytes, draft);
  return std::move(draft).finish();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> bytes(data, size);
#if defined(FUZZ_READER_CONTAINER)
  // Also as a head of a larger file, for the head-read note.
  const ContainerReport whole = analyse_container(bytes, size);
  check_report(whole);
  check_report(analyse_container(bytes, std::uint64_t{size} * 3 + 1));
  // A prefix of the head: the whole head's report, or a request for more.
  for (std::size_t cut : {std::size_t{size / 2}, size > 0 ? std::size_t{data[size - 1]} % size : std::size_t{0}}) {
    const auto prefix = analyse_container_prefix(bytes.first(cut), size, size);
    check(!prefix || *prefix == whole);
  }
#elif defined(FUZZ_READER_JPEG_SEGMENTS)
  // The walk is only handed bytes that begin with the start-of-image marker and a marker byte.
  std::vector<std::uint8_t> jpeg = {0xFF, 0xD8, 0xFF};
  const bool has_start = size >= 3 && data[0] == 0xFF && data[1] == 0xD8 && data[2] == 0xFF;
  jpeg.insert(jpeg.end(), data + (has_start ? 3 : 0), data + size);
  check_report(draft_with(walk_jpeg_segments, jpeg));
#elif defined(FUZZ_READER_EXIF)
  const ContainerReport report = draft_with(read_exif_block, bytes);
  check(report.notes.size() <= 13);
  check_report(report);
#elif defined(FUZZ_READER_XMP)
  const ContainerReport report = draft_with(read_xmp_packet, bytes);
  check(report.records.size() + report.notes.size() <= 9);
  check_report(report);
#elif defined(FUZZ_READER_REPORT_JSON) && defined(FUZZ_HAS_REPORT_READER)
  auto report = read_container_report(std::string(reinterpret_cast<const char*>(data), size));
  if (report) check_report(*report);
#endif
  return 0;
}
