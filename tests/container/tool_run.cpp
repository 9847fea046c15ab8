/*
 * Starts external programs through the shell and hands back what they print, so tests can hold the
 * analyser's report against an independent description of the same file. Faults are recorded as
 * non-fatal test failures, after which the caller still receives an empty, partial or placeholder
 * value. The other helpers read a file whole, run the analyser over it and pick single records out
 * of the report.
 */
#include "tool_run.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sys/wait.h>

#include "archaeology/container/container_analysis.hpp"

namespace kelvoran::testing {

std::string tool_output(const std::string& command) {
  std::string out;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) {
    ADD_FAILURE() << "could not start: " << command;
    return out;
  }
  char buffer[4096];
  std::size_t got;
  while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, got);
  const int status = ::pclose(pipe);
  // WEXITSTATUS means something only after a normal exit, so death by a signal is tested first.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    ADD_FAILURE() << "failed (status " << status << "; is scripts/setup.sh --test installed?): " << command
                  << "\n" << out;
  }
  return out;
}

Json exiftool_json(const std::string& path, const std::string& extra_args) {
  const std::string text = tool_output("exiftool -j -n " + extra_args + " '" + path + "'");
  // With exceptions off, malformed text parses to a discarded value, which is not an array and so
  // fails the check below.
  const Json parsed = Json::parse(text, nullptr, false);
  if (!parsed.is_array() || parsed.empty()) {
    ADD_FAILURE() << "exiftool gave no JSON for " << path;
    return Json::object();
  }
  return parsed[0];
}

std::vector<std::uint8_t> file_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The span only borrows, so the string must outlive it.
std::span<const std::uint8_t> byte_span_of(const std::string& bytes) {
  return {reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()};
}

ContainerReport analyse_file(const std::string& path) {
  const auto bytes = file_bytes(path);
  return analyse_container(bytes, bytes.size());
}

std::string record_value(const ContainerReport& report, const std::string& group, const std::string& key) {
  for (const auto& record : report.records) {
    if (record.group == group && record.key == key) return record.value;
  }
  return "<absent>";
}

std::string magick() {
  return std::filesystem::exists("/usr/bin/convert") ? "/usr/bin/convert" : "convert";
}

}  // namespace kelvoran::testing
