#pragma once
// What the bytes of an image file say about how it is built: the container kind, what its
// headers declare, which metadata blocks it carries, readable metadata fields and notes on
// anything that stopped or limited the reading. Fields in the order of the stored JSON.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kelvoran {

enum class ContainerFormat { PNG, JPEG, GIF, WEB_P, BMP, TIFF, UNRECOGNISED };

// The upper-case tag of the stored JSON ("WEB_P") and the label people read ("WEBP").
std::string_view container_format_tag(ContainerFormat format);
std::string_view format_label(ContainerFormat format);

struct MetadataRecord {
  std::string group{};
  std::string key{};
  std::string value{};
  bool operator==(const MetadataRecord&) const = default;
};

struct JpegQuantisation {
  std::uint32_t luminance_sum = 0;
  std::uint64_t table_count = 0;
  std::optional<std::uint8_t> estimated_quality{};
  std::optional<double> fit_deviation{};
  std::optional<std::string> subsampling{};
  bool operator==(const JpegQuantisation&) const = default;
};

struct ContainerReport {
  ContainerFormat format = ContainerFormat::UNRECOGNISED;
  std::string format_label{};
  std::uint64_t byte_size = 0;
  std::optional<std::uint32_t> width{};
  std::optional<std::uint32_t> height{};
  std::optional<std::uint8_t> bit_depth{};
  std::optional<std::string> colour_model{};
  std::optional<bool> declared_alpha{};
  std::optional<bool> interlaced{};
  bool animated = false;
  std::optional<std::uint32_t> frame_count{};
  std::optional<std::string> compression{};
  std::optional<JpegQuantisation> jpeg_quantisation{};
  std::optional<std::string> icc_profile{};
  bool has_xmp = false;
  bool has_iptc = false;
  bool has_exif = false;
  bool has_gps = false;
  bool embedded_thumbnail = false;
  std::vector<MetadataRecord> records{};
  std::vector<std::string> notes{};
  bool truncated = false;
  bool operator==(const ContainerReport&) const = default;
};

// A new report: format and label from detection, the caller's byte size, all else unset.
ContainerReport new_container_report(ContainerFormat format, std::uint64_t byte_size);

// The report while the walks fill it. One file can hold any number of text chunks, so records
// and notes are capped here; what was left out is counted and said in one closing note.
class ReportDraft {
 public:
  static constexpr std::size_t kMaxRecords = 1000;
  static constexpr std::size_t kMaxNotes = 100;

  explicit ReportDraft(ContainerReport report) : report_(std::move(report)) {}

  ContainerReport& report() { return report_; }
  const ContainerReport& report() const { return report_; }
  void add_record(std::string group, std::string key, std::string value);
  void add_record(MetadataRecord record);
  void add_note(std::string note);
  // Appends the note on what the caps left out, if anything was; then hands the report over.
  ContainerReport finish() &&;

 private:
  ContainerReport report_;
  std::uint64_t omitted_records_ = 0;
  std::uint64_t omitted_notes_ = 0;
};

}  // namespace kelvoran
