/*
 * Turns two texts into a list of numbered changed lines with context, and that result into JSON.
 * The texts are split into tokens that keep their line endings, equal tokens are mapped to equal
 * ids, and the operations computed on those ids are cut into hunks and rendered as lines. Counting
 * comes last and reads the rendered hunks, so it depends on their line order and covers only the
 * hunks that were kept. The tokens are views into the caller's texts, which must stay alive until
 * the lines have been copied out.
 */
#include "compare/text_comparison.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <unordered_map>

#include "compare/line_diff.hpp"
#include "core/utf8.hpp"

namespace kelvoran {
namespace {

// Both texts' tokens as interned ids: equal tokens (endings included), equal ids.
struct InternedLines {
  std::vector<std::uint32_t> before;
  std::vector<std::uint32_t> after;
};

// One map serves both sides, which is what makes ids comparable between them. For before {"a\n",
// "b\n"} and after {"b\n", "c"} the ids are {0, 1} and {1, 2}. The map's keys are views, but only
// the numbers leave this function.
InternedLines intern_lines(const std::vector<std::string_view>& before, const std::vector<std::string_view>& after) {
  std::unordered_map<std::string_view, std::uint32_t> ids;
  ids.reserve(before.size() + after.size());
  auto intern = [&ids](const std::vector<std::string_view>& tokens) {
    std::vector<std::uint32_t> out;
    out.reserve(tokens.size());
    for (auto token : tokens) {
      // The size is read before the insertion, so a new token gets the next free id, starting at
      // 0. A repeated token keeps its first id because try_emplace leaves an existing entry alone.
      out.push_back(ids.try_emplace(token, static_cast<std::uint32_t>(ids.size())).first->second);
    }
    return out;
  };
  InternedLines lines;
  lines.before = intern(before);
  lines.after = intern(after);
  return lines;
}

// Endings count in the comparison but not in the display, so a line whose ending alone changed
// appears as a removed and an added line with the same text.
std::string shown_text(std::string_view token) {
  while (!token.empty() && (token.back() == '\n' || token.back() == '\r')) token.remove_suffix(1);
  return std::string(token);
}

// The operations of one hunk, context included.
using HunkOps = std::vector<LineOp>;

// An equal run has the same length on both sides, so one minimum sets both. A run shorter than
// count is returned whole.
LineOp leading_lines(const LineOp& equal, std::size_t count) {
  LineOp part = equal;
  part.before_length = part.after_length = std::min(count, equal.before_length);
  return part;
}

// Both start indexes move by the same amount to keep the sides aligned. A run of 10 lines at
// before index 20, cut to 3, starts at index 27. A run no longer than count is returned unchanged,
// and the test keeps the unsigned subtraction from wrapping.
LineOp trailing_lines(const LineOp& equal, std::size_t count) {
  const std::size_t skipped = equal.before_length > count ? equal.before_length - count : 0;
  LineOp part = equal;
  part.before_index += skipped;
  part.after_index += skipped;
  part.before_length = part.after_length = equal.before_length - skipped;
  return part;
}

// Takes the operations by value because the outer equal runs are trimmed in place. Those runs have
// a change on one side only, so they need just the context next to it.
std::vector<HunkOps> group_into_hunks(std::vector<LineOp> ops) {
  std::vector<HunkOps> hunks;
  if (ops.empty()) return hunks;
  if (ops.front().kind == LineOpKind::EQUAL) ops.front() = trailing_lines(ops.front(), kTextDiffContext);
  if (ops.back().kind == LineOpKind::EQUAL) ops.back() = leading_lines(ops.back(), kTextDiffContext);
  HunkOps current;
  for (const LineOp& op : ops) {
    // A run between two changes is split only when it is longer than both contexts together. Six
    // equal lines stay inside one hunk, while seven end it with three lines, skip one and open the
    // next hunk with three.
    if (op.kind == LineOpKind::EQUAL && op.before_length > 2 * kTextDiffContext) {
      current.push_back(leading_lines(op, kTextDiffContext));
      hunks.push_back(std::move(current));
      // Assigning a new value also makes the moved-from vector usable again.
      current = {trailing_lines(op, kTextDiffContext)};
    } else {
      current.push_back(op);
    }
  }
  // What remains is dropped when it is a lone equal run, since a hunk without a change has nothing
  // to show.
  if (!current.empty() && !(current.size() == 1 && current.front().kind == LineOpKind::EQUAL)) {
    hunks.push_back(std::move(current));
  }
  return hunks;
}

DiffHunk hunk_lines(const HunkOps& ops, const std::vector<std::string_view>& before,
                    const std::vector<std::string_view>& after) {
  DiffHunk hunk;
  // Token indexes start at 0 and shown line numbers at 1. A removed line has no number on the
  // after side, and an added line none on the before side.
  auto removed = [&](const LineOp& op) {
    for (std::size_t k = 0; k < op.before_length; ++k) {
      const std::size_t i = op.before_index + k;
      hunk.lines.push_back({DiffLineKind::REMOVED, i + 1, std::nullopt, shown_text(before[i])});
    }
  };
  auto added = [&](const LineOp& op) {
    for (std::size_t k = 0; k < op.after_length; ++k) {
      const std::size_t j = op.after_index + k;
      hunk.lines.push_back({DiffLineKind::ADDED, std::nullopt, j + 1, shown_text(after[j])});
    }
  };
  for (const LineOp& op : ops) {
    switch (op.kind) {
      case LineOpKind::EQUAL:
        for (std::size_t k = 0; k < op.before_length; ++k) {
          // The text can come from the before side alone, because equal ids mean equal tokens.
          hunk.lines.push_back({DiffLineKind::CONTEXT, op.before_index + k + 1, op.after_index + k + 1,
                                shown_text(before[op.before_index + k])});
        }
        break;
      case LineOpKind::DELETE: removed(op); break;
      case LineOpKind::INSERT: added(op); break;
      // Removals must come before additions here, since count_changes pairs an added line only
      // with removed lines already seen.
      case LineOpKind::REPLACE: removed(op), added(op); break;
    }
  }
  // The first number on each side may come from a later line. If a hunk opens with an added line,
  // its before start is taken from the next context or removed line, and stays 0 if there is none.
  std::optional<std::uint64_t> first_before, first_after;
  for (const DiffLine& line : hunk.lines) {
    if (line.before_line && !first_before) first_before = line.before_line;
    if (line.after_line && !first_after) first_after = line.after_line;
  }
  hunk.before_start = first_before.value_or(0);
  hunk.after_start = first_after.value_or(0);
  return hunk;
}

// Replaced lines are also counted as added and removed, not instead of them. Two removed lines
// followed by three added ones give 2 removed, 3 added and 2 replaced. A context line or a new
// hunk clears the pending removals, so lines on either side of it are not paired.
void count_changes(TextComparison& comparison) {
  for (const DiffHunk& hunk : comparison.hunks) {
    std::uint64_t pending_removals = 0;
    for (const DiffLine& line : hunk.lines) {
      switch (line.kind) {
        case DiffLineKind::REMOVED:
          ++comparison.lines_removed;
          ++pending_removals;
          break;
        case DiffLineKind::ADDED:
          ++comparison.lines_added;
          if (pending_removals > 0) ++comparison.lines_replaced, --pending_removals;
          break;
        case DiffLineKind::CONTEXT: pending_removals = 0; break;
      }
    }
  }
}

Json optional_number(const std::optional<std::uint64_t>& value) { return value ? Json(*value) : Json(nullptr); }

}  // namespace

std::string_view diff_line_kind_name(DiffLineKind kind) {
  switch (kind) {
    case DiffLineKind::CONTEXT: return "CONTEXT";
    case DiffLineKind::ADDED: return "ADDED";
    case DiffLineKind::REMOVED: return "REMOVED";
  }
  // Reached only for a value outside the declared kinds.
  return "CONTEXT";
}

Result<std::string> decode_text_version(std::string_view bytes) {
  if (!is_valid_utf8(bytes)) return fail(invalid("this version is not valid UTF-8 text"));
  return std::string(bytes);
}

// A last piece without a line feed adds one: "a\nb" and "a\nb\n" both count 2, and "\n" counts 1.
std::uint64_t count_lines(std::string_view text) {
  if (text.empty()) return 0;
  const auto feeds = static_cast<std::uint64_t>(std::count(text.begin(), text.end(), '\n'));
  return text.back() == '\n' ? feeds : feeds + 1;
}

// Joined in order, the tokens give the text back byte for byte. "a\r\nb\rc" becomes "a\r\n", "b\r"
// and "c".
std::vector<std::string_view> split_line_tokens(std::string_view text) {
  std::vector<std::string_view> tokens;
  std::size_t start = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    // At the CR of a CR LF pair the cut waits for the LF, so the pair stays in one token. The size
    // test comes first so that a CR at the very end does not read past the text.
    if (c == '\n' || (c == '\r' && (i + 1 == text.size() || text[i + 1] != '\n'))) {
      tokens.push_back(text.substr(start, i + 1 - start));
      start = i + 1;
    }
  }
  if (start < text.size()) tokens.push_back(text.substr(start));
  return tokens;
}

Result<TextComparison> diff_text_versions(std::string_view before, std::string_view after) {
  TextComparison comparison;
  comparison.before_line_count = count_lines(before);
  comparison.after_line_count = count_lines(after);
  if (comparison.before_line_count > kTextDiffLineLimit || comparison.after_line_count > kTextDiffLineLimit) {
    return fail(invalid(fmt::format("this version has more than {} lines, beyond the diff limit", kTextDiffLineLimit)));
  }
  // The counts are unsigned, so they are converted before subtracting: going from 5 lines to 3
  // gives -2 rather than a huge number.
  comparison.line_count_delta = static_cast<std::int64_t>(comparison.after_line_count) -
                                static_cast<std::int64_t>(comparison.before_line_count);
  // Identical texts leave with their line counts filled in and no hunks, without being split.
  if (before == after) {
    comparison.identical = true;
    return comparison;
  }

  const auto before_tokens = split_line_tokens(before);
  const auto after_tokens = split_line_tokens(after);
  const InternedLines ids = intern_lines(before_tokens, after_tokens);
  for (const HunkOps& ops : group_into_hunks(diff_line_ids(ids.before, ids.after))) {
    // The test runs before adding, so exactly the limit is not marked as truncated; only one more
    // hunk is.
    if (comparison.hunks.size() == kTextDiffHunkLimit) {
      comparison.truncated = true;
      break;
    }
    comparison.hunks.push_back(hunk_lines(ops, before_tokens, after_tokens));
  }
  count_changes(comparison);
  return comparison;
}

Json text_comparison_json(const TextComparison& comparison) {
  Json hunks = Json::array();
  for (const DiffHunk& hunk : comparison.hunks) {
    Json lines = Json::array();
    for (const DiffLine& line : hunk.lines) {
      Json entry = Json::object();
      entry["kind"] = diff_line_kind_name(line.kind);
      entry["before_line"] = optional_number(line.before_line);
      entry["after_line"] = optional_number(line.after_line);
      entry["text"] = line.text;
      lines.push_back(std::move(entry));
    }
    Json entry = Json::object();
    entry["before_start"] = hunk.before_start;
    entry["after_start"] = hunk.after_start;
    entry["lines"] = std::move(lines);
    hunks.push_back(std::move(entry));
  }
  Json out = Json::object();
  out["lines_added"] = comparison.lines_added;
  out["lines_removed"] = comparison.lines_removed;
  out["lines_replaced"] = comparison.lines_replaced;
  out["before_line_count"] = comparison.before_line_count;
  out["after_line_count"] = comparison.after_line_count;
  out["line_count_delta"] = comparison.line_count_delta;
  out["hunks"] = std::move(hunks);
  out["truncated"] = comparison.truncated;
  out["identical"] = comparison.identical;
  return out;
}

}  // namespace kelvoran
