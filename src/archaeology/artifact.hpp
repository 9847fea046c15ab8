#pragma once
// An artifact: an image investigated as an object in its own right, one row of `artifacts`.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kelvoran {

// ANALYSED: measured, bytes not retained. ARCHIVED: the object store holds the bytes.
enum class Custody { ANALYSED, ARCHIVED };

std::string_view custody_text(Custody custody);

// The sixteen columns of the row, in table order. `fingerprint` and `container` stay JSON texts.
struct Artifact {
  std::string id{};
  std::string content_hash{};
  std::string display_name{};
  std::optional<std::string> source_path{};
  std::int64_t byte_size = 0;
  Custody custody = Custody::ANALYSED;
  std::optional<std::string> format{};
  std::optional<std::string> extension{};
  std::optional<std::int64_t> width{};
  std::optional<std::int64_t> height{};
  std::int64_t discovered_at = 0;
  std::int64_t analysed_at = 0;
  std::int64_t analysis_version = 0;
  std::string fingerprint{};
  std::string container{};
  std::optional<std::string> snapshot_id{};
  bool operator==(const Artifact&) const = default;
};

}  // namespace kelvoran
