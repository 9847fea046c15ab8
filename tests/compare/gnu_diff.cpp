/*
 * Runs the system's diff on two texts and parses what it prints. The texts go into files in a
 * temporary directory, run_diff collects the output, and gnu_diff_hunks walks it line by line: an
 * "@@" header opens a hunk and sets one line counter per side, and the body lines below it take
 * their numbers from those counters.
 */
#include "gnu_diff.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>

#include "support/temp_dir.hpp"

namespace kelvoran::testing {
namespace {

// "-12,3" or "+7" (a count of 1 is left out).
void read_range(const std::string& field, std::uint64_t& start, std::uint64_t& count) {
  const auto comma = field.find(',');
  // For "-12,3" the comma is at 3, so two characters from index 1 give 12 and the rest gives 3.
  start = std::stoull(field.substr(1, comma == std::string::npos ? std::string::npos : comma - 1));
  count = comma == std::string::npos ? 1 : std::stoull(field.substr(comma + 1));
}

std::string run_diff(const std::string& before_path, const std::string& after_path) {
  const std::string command = "diff --minimal -U3 '" + before_path + "' '" + after_path + "'";
  FILE* pipe = popen(command.c_str(), "r");
  EXPECT_NE(pipe, nullptr);
  if (!pipe) return {};
  std::string output;
  char buffer[65536];
  std::size_t n = 0;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, n);
  const int status = pclose(pipe);
  // diff exits with 0 for equal files and 1 for differing ones; only a higher status means
  // trouble.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) <= 1) << "diff failed: " << status;
  return output;
}

}  // namespace

std::vector<DiffHunk> gnu_diff_hunks(const std::string& before, const std::string& after) {
  TempDir dir;
  write_file(dir.sub("before"), before);
  write_file(dir.sub("after"), after);
  const std::string output = run_diff(dir.sub("before"), dir.sub("after"));

  std::vector<DiffHunk> hunks;
  std::uint64_t before_line = 0, after_line = 0;
  std::size_t at = 0;
  while (at < output.size()) {
    std::size_t end = output.find('\n', at);
    if (end == std::string::npos) end = output.size();
    std::string line = output.substr(at, end - at);
    at = end + 1;
    if (line.rfind("---", 0) == 0 || line.rfind("+++", 0) == 0) {
      // Once a hunk is open, a line starting with "---" is a removed line whose own text begins
      // with "--", so it must be kept.
      if (hunks.empty()) continue;  // the file headers
    }
    if (line.rfind("@@ ", 0) == 0) {
      std::istringstream fields(line.substr(3));
      std::string minus, plus;
      fields >> minus >> plus;
      DiffHunk hunk;
      std::uint64_t before_count = 0, after_count = 0;
      read_range(minus, hunk.before_start, before_count);
      read_range(plus, hunk.after_start, after_count);
      // A side without lines in the hunk starts at 0, as in the comparison's own hunks.
      if (before_count == 0) hunk.before_start = 0;
      if (after_count == 0) hunk.after_start = 0;
      before_line = before_count == 0 ? 0 : hunk.before_start;
      after_line = after_count == 0 ? 0 : hunk.after_start;
      hunks.push_back(std::move(hunk));
      continue;
    }
    // A backslash opens diff's note about a missing final line feed, which belongs to neither
    // text.
    if (line.empty() || line[0] == '\\' || hunks.empty()) continue;
    std::string text = line.substr(1);
    while (!text.empty() && text.back() == '\r') text.pop_back();
    DiffLine entry;
    entry.text = text;
    if (line[0] == ' ') {
      // A context line advances both counters; a removed or added line advances just its own side.
      entry = {DiffLineKind::CONTEXT, before_line++, after_line++, text};
    } else if (line[0] == '-') {
      entry = {DiffLineKind::REMOVED, before_line++, std::nullopt, text};
    } else {
      entry = {DiffLineKind::ADDED, std::nullopt, after_line++, text};
    }
    hunks.back().lines.push_back(std::move(entry));
  }
  return hunks;
}

}  // namespace kelvoran::testing
