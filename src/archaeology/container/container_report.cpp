/*
 * Names the container kinds and collects what a format walk finds, under fixed caps. A report
 * starts in new_container_report, is wrapped in a ReportDraft that the walks fill by reference,
 * and leaves through finish, which spends the draft. Records and notes past the caps are dropped
 * and counted.
 */
#include "archaeology/container/container_report.hpp"

#include <fmt/format.h>

namespace kelvoran {

// The reader's list of format names must carry the same tags, or a stored report no longer reads
// back.
std::string_view container_format_tag(ContainerFormat format) {
  switch (format) {
    case ContainerFormat::PNG: return "PNG";
    case ContainerFormat::JPEG: return "JPEG";
    case ContainerFormat::GIF: return "GIF";
    case ContainerFormat::WEB_P: return "WEB_P";
    case ContainerFormat::BMP: return "BMP";
    case ContainerFormat::TIFF: return "TIFF";
    case ContainerFormat::UNRECOGNISED: break;
  }
  return "UNRECOGNISED";
}

std::string_view format_label(ContainerFormat format) {
  return format == ContainerFormat::WEB_P ? "WEBP" : container_format_tag(format);
}

ContainerReport new_container_report(ContainerFormat format, std::uint64_t byte_size) {
  ContainerReport report;
  report.format = format;
  report.format_label = std::string(format_label(format));
  report.byte_size = byte_size;
  return report;
}

void ReportDraft::add_record(std::string group, std::string key, std::string value) {
  add_record(MetadataRecord{std::move(group), std::move(key), std::move(value)});
}

void ReportDraft::add_record(MetadataRecord record) {
  if (report_.records.size() >= kMaxRecords) {
    ++omitted_records_;
    return;
  }
  report_.records.push_back(std::move(record));
}

void ReportDraft::add_note(std::string note) {
  if (report_.notes.size() >= kMaxNotes) {
    ++omitted_notes_;
    return;
  }
  report_.notes.push_back(std::move(note));
}

ContainerReport ReportDraft::finish() && {
  if (omitted_records_ > 0 || omitted_notes_ > 0) {
    // Pushed directly, since add_note would refuse it at the cap: a draft offered 103 notes ends
    // with 101, the last saying that 3 were left out.
    report_.notes.push_back(fmt::format("{} further records and {} further notes were omitted.", omitted_records_,
                                        omitted_notes_));
  }
  return std::move(report_);
}

}  // namespace kelvoran
