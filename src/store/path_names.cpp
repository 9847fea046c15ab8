/*
 * Splits, builds and recognises file names purely as text, without touching the file system. One
 * helper decides what counts as a path's last component, and replacing, temporary naming and
 * display all start from its answer. The parser reverses the temporary name's format, so the two
 * must change together.
 */
#include "store/path_names.hpp"

#include <unistd.h>

#include <charconv>

#include <fmt/format.h>

#include "core/utf8.hpp"

namespace kelvoran {

namespace {

// The last component of a path the way a path library names it: trailing slashes and "."
// components do not count; none for the root, an empty path or a final "..".
std::optional<std::string_view> file_name_of(std::string_view path) {
  // Each pass drops trailing slashes and one final ".": "/a/b/./" becomes "/a/b/.", then "/a/b",
  // which yields "b".
  for (;;) {
    while (!path.empty() && path.back() == '/') path.remove_suffix(1);
    if (path.empty()) return std::nullopt;
    const size_t slash = path.rfind('/');
    const std::string_view last = slash == std::string_view::npos ? path : path.substr(slash + 1);
    if (last == ".") {
      if (slash == std::string_view::npos) return std::nullopt;
      path = path.substr(0, slash);
      continue;
    }
    if (last == "..") return std::nullopt;
    return last;
  }
}

}  // namespace

std::string with_file_name(const std::string& path, std::string_view name) {
  std::string_view base = path;
  if (file_name_of(path)) {
    while (!base.empty() && base.back() == '/') base.remove_suffix(1);
    const size_t slash = base.rfind('/');
    // Keeps the slash, so "/f" leaves "/" and the new name stays in the root; a bare "f" leaves
    // nothing.
    base = slash == std::string_view::npos ? std::string_view() : base.substr(0, slash + 1);
  }
  std::string out(base);
  if (!out.empty() && out.back() != '/') out.push_back('/');
  out.append(name);
  return out;
}

Result<std::string> sibling_temp_path(const std::string& target) {
  const auto name = file_name_of(target);
  if (!name || !is_valid_utf8(*name)) return fail(invalid(fmt::format("{} is not a file name", utf8_lossy(target))));
  return with_file_name(target, fmt::format(".{}.{}.kelvoran.tmp", *name, ::getpid()));
}

std::optional<SiblingTempName> parse_sibling_temp_name(std::string_view name) {
  constexpr std::string_view kSuffix = ".kelvoran.tmp";
  if (!name.starts_with('.')) return std::nullopt;
  std::string_view rest = name.substr(1);
  if (!rest.ends_with(kSuffix)) return std::nullopt;
  rest.remove_suffix(kSuffix.size());
  // The name may hold dots but the pid cannot, so the last dot divides them:
  // ".a.b.42.kelvoran.tmp" gives "a.b" and 42.
  const size_t dot = rest.rfind('.');
  if (dot == std::string_view::npos) return std::nullopt;
  const std::string_view prefix = rest.substr(0, dot);
  const std::string_view pid_text = rest.substr(dot + 1);
  if (prefix.empty() || pid_text.empty()) return std::nullopt;
  for (char c : pid_text) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  // A pid is never formatted with a leading zero.
  if (pid_text.size() > 1 && pid_text.front() == '0') return std::nullopt;
  uint32_t pid = 0;
  // Digits too large for 32 bits, such as 4294967296, end in an error here.
  const auto [end, error] = std::from_chars(pid_text.data(), pid_text.data() + pid_text.size(), pid);
  if (error != std::errc() || end != pid_text.data() + pid_text.size()) return std::nullopt;
  return SiblingTempName{std::string(prefix), pid};
}

std::string truncate_chars(std::string_view text, size_t n) {
  size_t seen = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    // UTF-8 continuation bytes look like 10xxxxxx; other bytes start a character. With n = 2,
    // "aéb" is cut at byte 3, where the third character starts, so "é" stays whole.
    const bool starts_char = (static_cast<unsigned char>(text[i]) & 0xC0) != 0x80;
    if (starts_char) {
      if (seen == n) return std::string(text.substr(0, i));
      ++seen;
    }
  }
  return std::string(text);
}

std::string display_name_of_path(const std::string& path) {
  const auto name = file_name_of(path);
  return utf8_lossy(name ? *name : std::string_view(path));
}

}  // namespace kelvoran
