/*
 * Checks the text comparison against GNU diff and against the texts themselves. Fixed pairs must
 * give exactly GNU diff's hunks, which describe turns into text so that a mismatch can be read.
 * Random texts need only the same number of changed lines or, with mixed line endings, hunks from
 * which expect_hunks_rebuild can follow both versions to their ends. Successful comparisons go
 * through diff_ok, and the random generators use fixed seeds. The remaining tests pin line
 * counting, the line and hunk limits, UTF-8 decoding and the JSON form.
 */
#include "compare/text_comparison.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <random>

#include "gnu_diff.hpp"

namespace kelvoran {
namespace {

using testing::gnu_diff_hunks;

std::string numbered_lines(int count, const std::string& prefix = "line ") {
  std::string text;
  for (int i = 1; i <= count; ++i) text += prefix + std::to_string(i) + "\n";
  return text;
}

// Lines 1-based; each named line's text is replaced.
std::string with_lines_changed(int count, const std::vector<int>& changed) {
  std::string text;
  for (int i = 1; i <= count; ++i) {
    const bool is_changed = std::find(changed.begin(), changed.end(), i) != changed.end();
    // Unchanged lines read as in numbered_lines, so the two texts differ in exactly the lines
    // named.
    text += (is_changed ? "changed " : "line ") + std::to_string(i) + "\n";
  }
  return text;
}

// Writes a header per hunk and a row per line, with "-" for a side that has no number: a removed
// second line "b" becomes "REMOVED 2 - b".
std::string describe(const std::vector<DiffHunk>& hunks) {
  std::string out;
  for (const auto& hunk : hunks) {
    out += fmt::format("@@ {} {}\n", hunk.before_start, hunk.after_start);
    for (const auto& line : hunk.lines) {
      out += fmt::format("{} {} {} {}\n", diff_line_kind_name(line.kind),
                         line.before_line ? std::to_string(*line.before_line) : "-",
                         line.after_line ? std::to_string(*line.after_line) : "-", line.text);
    }
  }
  return out;
}

TextComparison diff_ok(const std::string& before, const std::string& after) {
  auto result = diff_text_versions(before, after);
  EXPECT_TRUE(result) << result.error().display();
  // After a failure an empty comparison is returned, so the caller can go on; the failure is
  // already recorded.
  return result ? *result : TextComparison{};
}

struct TextPair {
  const char* name;
  std::string before;
  std::string after;
};

std::vector<TextPair> reference_pairs() {
  std::string crlf, lf;
  // The comma joins both appends into one statement, so the loop without braces covers both.
  for (int i = 1; i <= 5; ++i) crlf += fmt::format("row {}\r\n", i), lf += fmt::format("row {}\n", i);
  std::string code_before = "int main() {\n  if (a) {\n    run();\n  }\n\n  return 0;\n}\n";
  // The inserted block ends like the block before it, so several equally short scripts exist; the
  // pair checks that the same one is chosen as by GNU diff.
  std::string code_after = "int main() {\n  if (a) {\n    run();\n  }\n\n  if (b) {\n    run();\n  }\n\n  return 0;\n}\n";
  return {
      {"added", numbered_lines(10), "line 1\nline 2\nline 3\nline 4\nnew\nline 5\nline 6\nline 7\nline 8\nline 9\nline 10\n"},
      {"removed", numbered_lines(10), "line 1\nline 2\nline 3\nline 4\nline 6\nline 7\nline 8\nline 9\nline 10\n"},
      {"replaced", numbered_lines(12),
       "line 1\nline 2\nline 3\nline 4\nA\nB\nC\nD\nE\nline 8\nline 9\nline 10\nline 11\nline 12\n"},
      {"six unchanged between changes", numbered_lines(20), with_lines_changed(20, {5, 12})},
      {"seven unchanged between changes", numbered_lines(20), with_lines_changed(20, {5, 13})},
      {"lines one and ten of twenty", numbered_lines(20), with_lines_changed(20, {1, 10})},
      {"final line feed dropped", "a\nb\n", "a\nb"},
      {"final line feed added", "a\nb", "a\nb\n"},
      {"crlf to lf", crlf, lf},
      {"empty before", "", "x\n"},
      {"empty after", numbered_lines(3), ""},
      {"a repeated block inserted", code_before, code_after},
      {"change at both ends", numbered_lines(9), "first\n" + numbered_lines(9).substr(7) + "last\n"},
  };
}

TEST(TextComparison, HunksMatchGnuDiffMinimal) {
  for (const auto& pair : reference_pairs()) {
    const TextComparison ours = diff_ok(pair.before, pair.after);
    EXPECT_EQ(describe(ours.hunks), describe(gnu_diff_hunks(pair.before, pair.after))) << pair.name;
    EXPECT_FALSE(ours.truncated) << pair.name;
    // Holds even where only the final line feed differs and the shown texts are equal.
    EXPECT_FALSE(ours.identical) << pair.name;
  }
}

TEST(TextComparison, CountsFollowTheLinesOfTheHunks) {
  struct Case {
    const char* name;
    std::string before, after;
    // Within a block of changes, the smaller of the removed and added counts is the number
    // replaced: three lines turned into five give 5 added, 3 removed and 3 replaced.
    std::uint64_t added, removed, replaced, before_count, after_count;
    // After minus before, so it may be negative: two lines against one give -1.
    std::int64_t delta;
    std::size_t hunks;
  };
  const std::vector<Case> cases = {
      {"final line feed dropped", "a\nb\n", "a\nb", 1, 1, 1, 2, 2, 0, 1},
      {"empty before", "", "x", 1, 0, 0, 0, 1, 1, 1},
      {"three replaced by five", numbered_lines(12),
       "line 1\nline 2\nline 3\nline 4\nA\nB\nC\nD\nE\nline 8\nline 9\nline 10\nline 11\nline 12\n", 5, 3, 3, 12, 14, 2, 1},
      {"six unchanged between changes", numbered_lines(20), with_lines_changed(20, {5, 12}), 2, 2, 2, 20, 20, 0, 1},
      {"seven unchanged between changes", numbered_lines(20), with_lines_changed(20, {5, 13}), 2, 2, 2, 20, 20, 0, 2},
      {"two line feeds alone", "\n\n", "x\n", 1, 2, 1, 2, 1, -1, 1},
  };
  for (const auto& c : cases) {
    const TextComparison got = diff_ok(c.before, c.after);
    EXPECT_EQ(got.lines_added, c.added) << c.name;
    EXPECT_EQ(got.lines_removed, c.removed) << c.name;
    EXPECT_EQ(got.lines_replaced, c.replaced) << c.name;
    EXPECT_EQ(got.before_line_count, c.before_count) << c.name;
    EXPECT_EQ(got.after_line_count, c.after_count) << c.name;
    EXPECT_EQ(got.line_count_delta, c.delta) << c.name;
    EXPECT_EQ(got.hunks.size(), c.hunks) << c.name;
  }
}

TEST(TextComparison, TheExampleHunksOfTheFormat) {
  const TextComparison trailing = diff_ok("a\nb\n", "a\nb");
  ASSERT_EQ(trailing.hunks.size(), 1u);
  // The "b" stands on both sides because a line is compared with its ending: "b" with a line feed
  // differs from "b" without one, though both show the same text.
  EXPECT_EQ(trailing.hunks[0], (DiffHunk{1, 1,
                                         {{DiffLineKind::CONTEXT, 1, 1, "a"},
                                          {DiffLineKind::REMOVED, 2, std::nullopt, "b"},
                                          {DiffLineKind::ADDED, std::nullopt, 2, "b"}}}));
  const TextComparison empty = diff_ok("", "x");
  ASSERT_EQ(empty.hunks.size(), 1u);
  // The empty side has no first line, so its start is 0.
  EXPECT_EQ(empty.hunks[0], (DiffHunk{0, 1, {{DiffLineKind::ADDED, std::nullopt, 1, "x"}}}));

  const TextComparison twenty = diff_ok(numbered_lines(20), with_lines_changed(20, {1, 10}));
  ASSERT_EQ(twenty.hunks.size(), 2u);
  EXPECT_EQ(twenty.hunks[0].before_start, 1u);
  EXPECT_EQ(twenty.hunks[0].lines.back().before_line, 4u);
  EXPECT_EQ(twenty.hunks[1].before_start, 7u);
  EXPECT_EQ(twenty.hunks[1].lines.back().before_line, 13u);
}

TEST(TextComparison, LineEndingsBelongToTheLine) {
  // CR LF to LF changes every line; the texts shown are the same on both sides.
  const TextComparison converted = diff_ok("a\r\nb\r\n", "a\nb\n");
  EXPECT_EQ(converted.lines_removed, 2u);
  EXPECT_EQ(converted.lines_added, 2u);
  EXPECT_EQ(converted.lines_replaced, 2u);
  ASSERT_EQ(converted.hunks.size(), 1u);
  EXPECT_EQ(converted.hunks[0].lines[0].text, converted.hunks[0].lines[2].text);
  // A lone CR ends a line for the comparison, though it does not count as a line.
  EXPECT_EQ(split_line_tokens("a\rb\r\nc\nd"), (std::vector<std::string_view>{"a\r", "b\r\n", "c\n", "d"}));
  // Only line feeds count, plus a last part without one: the lone CR splits a token but adds no
  // line, so four tokens make three lines.
  EXPECT_EQ(count_lines("a\rb\r\nc\nd"), 3u);
  const TextComparison lone_cr = diff_ok("a\rb\r", "a\rc\r");
  // Without a line feed the whole text counts as one line, yet its two tokens are numbered 1 and 2
  // in the hunk.
  EXPECT_EQ(lone_cr.before_line_count, 1u);
  EXPECT_EQ(lone_cr.lines_replaced, 1u);
  EXPECT_EQ(lone_cr.hunks[0].lines[0].before_line, 1u);
  EXPECT_EQ(lone_cr.hunks[0].lines[1].text, "b");
}

TEST(TextComparison, CountLinesTable) {
  EXPECT_EQ(count_lines(""), 0u);
  EXPECT_EQ(count_lines("x"), 1u);
  EXPECT_EQ(count_lines("x\n"), 1u);
  EXPECT_EQ(count_lines("x\ny"), 2u);
  EXPECT_EQ(count_lines("\n\n"), 2u);
  // No line feed, but the text is not empty, so it counts as one unfinished line.
  EXPECT_EQ(count_lines("\r\r"), 1u);
}

TEST(TextComparison, IdenticalTextsHaveNoHunks) {
  const std::string text = numbered_lines(50);
  const TextComparison same = diff_ok(text, text);
  EXPECT_TRUE(same.identical);
  EXPECT_TRUE(same.hunks.empty());
  EXPECT_FALSE(same.truncated);
  EXPECT_EQ(same.before_line_count, 50u);
  EXPECT_EQ(same.after_line_count, 50u);
  // The counts are unsigned, so a sum of zero means that each is zero.
  EXPECT_EQ(same.lines_added + same.lines_removed + same.lines_replaced, 0u);
}

TEST(TextComparison, TheLineLimitComesFirst) {
  const std::string limit = numbered_lines(100000, "");
  // Exactly 100000 lines are still accepted. Only the first line is replaced, which keeps the
  // count at the limit.
  const TextComparison accepted = diff_ok(limit, "changed\n" + limit.substr(limit.find('\n') + 1));
  EXPECT_EQ(accepted.after_line_count, 100000u);
  EXPECT_EQ(accepted.lines_replaced, 1u);
  const std::string over = limit + "one more\n";
  // The limit holds for either side alone, and two equal texts above it are refused too, not
  // reported as identical.
  for (const auto& [before, after] : {std::pair{over, over}, std::pair{limit, over + "x"}, std::pair{over, limit}}) {
    auto refused = diff_text_versions(before, after);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().display(), "invalid input: this version has more than 100000 lines, beyond the diff limit");
  }
}

TEST(TextComparison, HunksBeyondTheFourHundredthAreDropped) {
  // 401 changes 10 lines apart: one hunk each.
  std::vector<int> changed;
  for (int i = 0; i < 401; ++i) changed.push_back(5 + 10 * i);
  const int lines = 4020;
  const std::string before = numbered_lines(lines);
  const std::string after = with_lines_changed(lines, changed);
  const TextComparison got = diff_ok(before, after);
  EXPECT_TRUE(got.truncated);
  ASSERT_EQ(got.hunks.size(), 400u);
  // The counts cover the hunks returned.
  EXPECT_EQ(got.lines_added, 400u);
  EXPECT_EQ(got.lines_removed, 400u);
  EXPECT_EQ(got.lines_replaced, 400u);
  auto reference = gnu_diff_hunks(before, after);
  ASSERT_EQ(reference.size(), 401u);
  // GNU diff prints all 401, so dropping its last one leaves the first 400, which must match ours
  // in full.
  reference.pop_back();
  EXPECT_EQ(describe(got.hunks), describe(reference));

  // With 400 changes the limit is reached but nothing is dropped, so the result must not be marked
  // as truncated.
  changed.pop_back();
  const TextComparison exactly = diff_ok(before, with_lines_changed(lines, changed));
  EXPECT_EQ(exactly.hunks.size(), 400u);
  EXPECT_FALSE(exactly.truncated);
}

TEST(TextComparison, RandomEditsMatchGnuDiffInSize) {
  // Texts from a small vocabulary, so lines repeat as in code; GNU diff and ours must agree on
  // how many lines change (both scripts are minimal), whichever alignment each picks.
  std::mt19937 random(1919);
  const std::vector<std::string> words = {"{", "}", "", "  return x;", "  x += 1;", "int f() {", "// note"};
  for (int round = 0; round < 40; ++round) {
    std::string before, after;
    for (int i = 0; i < 60; ++i) {
      const std::string line = words[random() % words.size()] + "\n";
      before += line;
      // Out of ten rolls, 0 to 6 keep the line, 7 and 8 put a random one in its place, and 9 drops
      // it.
      const unsigned roll = random() % 10;
      if (roll < 7) after += line;
      else if (roll < 9) after += words[random() % words.size()] + "\n";
    }
    const TextComparison ours = diff_ok(before, after);
    std::uint64_t reference_changes = 0;
    for (const auto& hunk : gnu_diff_hunks(before, after)) {
      // Everything but context is an added or a removed line, which is what the two counts of our
      // side add up to.
      for (const auto& line : hunk.lines) reference_changes += line.kind == DiffLineKind::CONTEXT ? 0 : 1;
    }
    EXPECT_EQ(ours.lines_added + ours.lines_removed, reference_changes) << "round " << round;
  }
}

// The hunks describe the whole change: outside them both versions read alike, inside them each
// numbered line is that version's line, and the numbers run in order on both sides.
void expect_hunks_rebuild(const std::string& before, const std::string& after, const TextComparison& got) {
  // Strips the line ending, since the hunks carry their text without it while the tokens keep it.
  auto shown = [](std::string_view token) {
    while (!token.empty() && (token.back() == '\n' || token.back() == '\r')) token.remove_suffix(1);
    return std::string(token);
  };
  const auto a = split_line_tokens(before);
  const auto b = split_line_tokens(after);
  std::size_t i = 0, j = 0;  // next unconsumed line of each side (0-based)
  for (const DiffHunk& hunk : got.hunks) {
    // A start of 0 means the hunk has no line of the before side. The walk then stays where it is,
    // and the gap is zero.
    const std::size_t first_before = hunk.before_start == 0 ? i : hunk.before_start - 1;
    // Hunks must not overlap or run backwards; this also keeps the unsigned subtraction below from
    // wrapping round.
    ASSERT_GE(first_before, i);
    // The gap before the hunk is unchanged: as many lines on each side, equal token for token.
    const std::size_t gap = first_before - i;
    // Checked before the loop so that it cannot read past the end of the after side.
    ASSERT_LE(j + gap, b.size());
    for (std::size_t k = 0; k < gap; ++k) ASSERT_EQ(a[i + k], b[j + k]);
    i += gap, j += gap;
    for (const DiffLine& line : hunk.lines) {
      if (line.kind != DiffLineKind::ADDED) {
        // The number is optional, so a line that should have one and does not fails here as well.
        ASSERT_EQ(line.before_line, i + 1);
        ASSERT_EQ(line.text, shown(a[i]));
        ++i;
      }
      if (line.kind != DiffLineKind::REMOVED) {
        ASSERT_EQ(line.after_line, j + 1);
        ASSERT_EQ(line.text, shown(b[j]));
        if (line.kind == DiffLineKind::CONTEXT) {
          // The index i has already moved on, hence i - 1. Whole tokens are compared, so a changed
          // line ending cannot pass as context.
          ASSERT_EQ(a[i - 1], b[j]);
        }
        ++j;
      }
    }
  }
  // What follows the last hunk must be equally long on both sides, which lets the loop below test
  // just one index.
  ASSERT_EQ(a.size() - i, b.size() - j);
  for (; i < a.size(); ++i, ++j) ASSERT_EQ(a[i], b[j]);
}

TEST(TextComparison, RandomTextsWithMixedLineEndingsRebuildFromTheirHunks) {
  std::mt19937 random(4109);
  const std::vector<std::string> words = {"a", "b", "c", "", "x y", "}"};
  // The line feed is listed three times so that it is drawn more often than the other two endings.
  const std::vector<std::string> endings = {"\n", "\n", "\n", "\r\n", "\r"};
  auto line = [&] { return words[random() % words.size()] + endings[random() % endings.size()]; };
  for (int round = 0; round < 300; ++round) {
    std::string before, after;
    // May be 0, which leaves both texts empty.
    const int count = static_cast<int>(random() % 50);
    for (int k = 0; k < count; ++k) {
      const std::string kept = line();
      before += kept;
      // Rolls 0 to 5 keep the line, 6 and 7 replace it, 8 keeps it and adds another after it, and
      // 9 drops it.
      const unsigned roll = random() % 10;
      if (roll < 6) after += kept;
      else if (roll < 8) after += line();
      else if (roll < 9) after += kept + line();
    }
    // Takes off one byte only, so a CR LF ending becomes a lone CR, which still ends the line.
    if (random() % 3 == 0 && !before.empty()) before.pop_back();  // a last line without its ending
    const TextComparison got = diff_ok(before, after);
    ASSERT_FALSE(got.truncated);
    expect_hunks_rebuild(before, after, got);
    // A failed ASSERT inside the helper returns from the helper alone, so the test has to look for
    // it here and name the round.
    if (HasFatalFailure()) {
      ADD_FAILURE() << "round " << round;
      return;
    }
  }
}

TEST(TextComparison, DecodingIsStrictUtf8) {
  EXPECT_EQ(*decode_text_version(""), "");
  EXPECT_EQ(*decode_text_version("h\xC3\xA9llo"), "h\xC3\xA9llo");
  // In turn: a byte that UTF-8 never uses, a two-byte sequence cut short, an overlong form of the
  // slash, and an encoded surrogate.
  for (const std::string bad : {"\xFF", "a\xC3", "\xC0\xAF", "\xED\xA0\x80"}) {
    auto refused = decode_text_version(bad);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().display(), "invalid input: this version is not valid UTF-8 text");
  }
}

TEST(TextComparison, JsonKeepsTheFieldOrder) {
  const Json json = text_comparison_json(diff_ok("", "x"));
  // Compared as text because the order of the fields matters here; the missing before number must
  // appear as null, not be left out.
  EXPECT_EQ(dump_json(json),
            R"({"lines_added":1,"lines_removed":0,"lines_replaced":0,"before_line_count":0,"after_line_count":1,)"
            R"("line_count_delta":1,"hunks":[{"before_start":0,"after_start":1,"lines":[{"kind":"ADDED",)"
            R"("before_line":null,"after_line":1,"text":"x"}]}],"truncated":false,"identical":false})");
}

}  // namespace
}  // namespace kelvoran
