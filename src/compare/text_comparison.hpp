#pragma once
// The line comparison of two text versions, in the style of a unified diff: changed lines with
// three lines of context, cut into hunks, with counts of added, removed and replaced lines.
// Pure computation on the caller's thread.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/engine_error.hpp"
#include "core/json.hpp"

namespace kelvoran {

inline constexpr std::uint64_t kTextDiffLineLimit = 100000;
inline constexpr std::size_t kTextDiffHunkLimit = 400;
inline constexpr std::size_t kTextDiffContext = 3;

enum class DiffLineKind { CONTEXT, ADDED, REMOVED };

std::string_view diff_line_kind_name(DiffLineKind kind);

struct DiffLine {
  DiffLineKind kind = DiffLineKind::CONTEXT;
  std::optional<std::uint64_t> before_line;  // 1-based
  std::optional<std::uint64_t> after_line;   // 1-based
  std::string text;                          // without its line ending
  bool operator==(const DiffLine&) const = default;
};

struct DiffHunk {
  std::uint64_t before_start = 0;  // 0 when no line of the hunk has a before number
  std::uint64_t after_start = 0;
  std::vector<DiffLine> lines;
  bool operator==(const DiffHunk&) const = default;
};

struct TextComparison {
  std::uint64_t lines_added = 0;     // over the hunks returned
  std::uint64_t lines_removed = 0;   // over the hunks returned
  std::uint64_t lines_replaced = 0;  // added lines paired with a preceding removed line
  std::uint64_t before_line_count = 0;
  std::uint64_t after_line_count = 0;
  std::int64_t line_count_delta = 0;
  std::vector<DiffHunk> hunks;
  bool truncated = false;  // hunks beyond the 400th were dropped
  bool identical = false;  // byte for byte equal
};

// The bytes as text when they are valid UTF-8, else Invalid "this version is not valid UTF-8 text".
Result<std::string> decode_text_version(std::string_view bytes);

// 0 for the empty text, else the pieces between line feeds, an empty piece after a final line
// feed not counted. Carriage returns do not count.
std::uint64_t count_lines(std::string_view text);

// Line tokens: a line ends after LF, after CR LF, or after a CR not followed by LF; the ending
// belongs to the token, and a last piece without an ending is a token too.
std::vector<std::string_view> split_line_tokens(std::string_view text);

// Invalid "this version has more than 100000 lines, beyond the diff limit" when either text
// counts more lines than the limit (checked first, identical texts included).
Result<TextComparison> diff_text_versions(std::string_view before, std::string_view after);

// Fields in declaration order; line numbers as numbers or null.
Json text_comparison_json(const TextComparison& comparison);

}  // namespace kelvoran
