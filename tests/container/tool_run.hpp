#pragma once
// Runs the reference tools that make and describe fixtures (cjpeg, exiftool, ImageMagick, ...).
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "archaeology/container/container_report.hpp"
#include "core/json.hpp"

namespace kelvoran::testing {

// Runs `command` under sh and returns its standard output; the test fails (and the text
// says why) when it exits non-zero.
std::string tool_output(const std::string& command);

// The first object of `exiftool -j -n` of the file.
Json exiftool_json(const std::string& path, const std::string& extra_args = "");

std::vector<std::uint8_t> file_bytes(const std::string& path);
std::span<const std::uint8_t> byte_span_of(const std::string& bytes);

ContainerReport analyse_file(const std::string& path);

// The value of the first record of `group` and `key`, or "<absent>".
std::string record_value(const ContainerReport& report, const std::string& group, const std::string& key);

// ImageMagick's own convert (not any wrapper earlier on PATH).
std::string magick();

}  // namespace kelvoran::testing
