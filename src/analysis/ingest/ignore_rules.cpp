/*
 * Decides by name alone whether a path is left out. A whole key is cut at its slashes, with
 * leading components going through the folder test and the last one through the file test. The two
 * tests use different tables, so a name can be ignored as a file and accepted as a folder, as
 * "old.tmp" is.
 */
#include "analysis/ingest/ignore_rules.hpp"

#include <array>
#include <string>

namespace kelvoran {
namespace {

constexpr std::array<std::string_view, 13> kIgnoredFolders = {
    ".git", ".svn", ".hg", "node_modules", "__pycache__", ".venv", "venv",
    "target", ".next", ".cache", ".Trash", "$RECYCLE.BIN", "System Volume Information"};

// The "Icon" entry includes a trailing carriage return, so a file named plainly "Icon" is not
// matched by it.
constexpr std::array<std::string_view, 5> kIgnoredFileNames = {".DS_Store", "Thumbs.db", "desktop.ini",
                                                               std::string_view("Icon\r", 5), ".localized"};

// Compared byte for byte, case-sensitive.
constexpr std::array<std::string_view, 4> kIgnoredBeginnings = {"~$", ".~", ".#", ".goutputstream"};

// Compared against the ASCII-lower-cased name.
constexpr std::array<std::string_view, 13> kIgnoredEndings = {
    ".tmp", ".temp", ".swp", ".swx", ".swo", ".part", ".partial", ".crdownload", ".download", ".lock",
    ".~lock", ".bak~", "~"};

// Searched for anywhere in the lower-cased name, so it must itself stay lower case;
// "report.sb-1a2b" matches, and so does "report.SB-1a2b".
constexpr std::string_view kIgnoredFragment = ".sb-";

char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Folds only A-Z; every other byte (including those of multi-byte UTF-8 characters) must match.
bool equals_ascii_ignore_case(std::string_view a, std::string_view b) {
  // Besides being a quick exit, the length test keeps the loop from reading past the end of b.
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  }
  return true;
}

template <size_t N>
bool matches_any_name(const std::array<std::string_view, N>& table, std::string_view name) {
  for (std::string_view entry : table) {
    if (equals_ascii_ignore_case(entry, name)) return true;
  }
  return false;
}

}  // namespace

bool is_ignored_directory(std::string_view name) {
  if (matches_any_name(kIgnoredFolders, name)) return true;
  return !name.empty() && name.front() == '.';
}

bool is_ignored_file_name(std::string_view name) {
  if (name.empty()) return true;
  if (matches_any_name(kIgnoredFileNames, name)) return true;
  if (name.front() == '.') return true;
  for (std::string_view beginning : kIgnoredBeginnings) {
    if (name.starts_with(beginning)) return true;
  }
  // Lower-cased once for the ending and fragment tests, so "Movie.PART" matches ".part".
  std::string lower(name);
  for (char& c : lower) c = ascii_lower(c);
  for (std::string_view ending : kIgnoredEndings) {
    if (std::string_view(lower).ends_with(ending)) return true;
  }
  return lower.find(kIgnoredFragment) != std::string::npos;
}

bool is_ignored(std::string_view key) {
  size_t start = 0;
  // The bound includes key.size() because a key ending in "/" leaves start there, where substr
  // gives an empty piece and the loop ends.
  while (start <= key.size()) {
    const size_t slash = key.find('/', start);
    const bool last = slash == std::string_view::npos;
    const std::string_view piece = key.substr(start, last ? std::string_view::npos : slash - start);
    // Empty pieces are skipped, so "a//b" is judged like "a/b", and an empty key is not ignored
    // although an empty file name is.
    if (!piece.empty()) {
      // A piece followed by another one (even an empty one) is a folder component.
      if (!last) {
        if (is_ignored_directory(piece)) return true;
      } else {
        return is_ignored_file_name(piece);
      }
    }
    if (last) break;
    start = slash + 1;
  }
  return false;
}

}  // namespace kelvoran
