#include "diagnostics/log_line_redaction.hpp"

#include <algorithm>
#include <vector>

#include "core/utf8.hpp"

namespace kelvoran {
namespace {

constexpr std::array<std::string_view, 5> kLevels = {"TRACE", "DEBUG", "INFO", "WARN", "ERROR"};

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_lower(char c) { return c >= 'a' && c <= 'z'; }
bool is_letter(char c) { return is_lower(c) || (c >= 'A' && c <= 'Z'); }

// The run of non-blank characters at the front of `rest`, which is advanced past it and the
// blanks that follow.
std::string_view take_token(std::string_view& rest) {
  const size_t end = std::min(rest.find(' '), rest.size());
  const std::string_view token = rest.substr(0, end);
  rest.remove_prefix(end);
  rest.remove_prefix(std::min(rest.find_first_not_of(' '), rest.size()));
  return token;
}

bool is_timestamp(std::string_view token) { return !token.empty() && is_digit(token.front()) && token.back() == 'Z'; }

bool is_target(std::string_view target) {
  return std::all_of(target.begin(), target.end(),
                     [](char c) { return is_letter(c) || is_digit(c) || c == '_' || c == ':'; });
}

// Where the key starting at `at` ends when it is a field name directly followed by "=".
std::optional<size_t> key_end_at(std::string_view body, size_t at) {
  if (at > 0 && body[at - 1] != ' ') return std::nullopt;
  if (!is_lower(body[at]) && body[at] != '_') return std::nullopt;
  size_t end = at + 1;
  while (end < body.size() && (is_lower(body[end]) || is_digit(body[end]) || body[end] == '_' || body[end] == '.')) ++end;
  if (end == body.size() || body[end] != '=') return std::nullopt;
  return end;
}

std::vector<size_t> field_starts(std::string_view body) {
  std::vector<size_t> starts;
  size_t at = 0;
  while (at < body.size()) {
    if (const auto key_end = key_end_at(body, at)) {
      starts.push_back(at);
      at = *key_end + 1;
    } else {
      ++at;
    }
  }
  return starts;
}

std::string_view trim_end(std::string_view text) {
  const std::string_view trimmed = trim_white_space(text);
  if (trimmed.empty()) return {};
  return text.substr(0, static_cast<size_t>(trimmed.data() - text.data()) + trimmed.size());
}

std::string_view redact_message(std::string_view message) {
  return message.find_first_of("\\/\"'@") == std::string_view::npos ? message : kRedacted;
}

bool is_plain_number(std::string_view value) {
  return !value.empty() && std::all_of(value.begin(), value.end(), [](char c) { return is_digit(c) || c == '.'; });
}

// `from` and `to` are format versions only where the database logs its upgrade; elsewhere they
// carry the two paths of a rename, and a file named "2024.05" would look like a number.
bool names_format_versions(std::string_view target) {
  return target == "kelvoran_lib::database::backup" || target == "kelvoran_lib::database::migrations";
}

bool keeps_numbers(std::string_view key, std::string_view target) {
  if ((key == "from" || key == "to") && !names_format_versions(target)) return false;
  return std::find(kPlainNumberFields.begin(), kPlainNumberFields.end(), key) != kPlainNumberFields.end();
}

// " key=value" with the value kept only when it is a plain number under a field that may show one.
std::string redact_field(std::string_view field, std::string_view target) {
  const size_t equals = field.find('=');
  const std::string_view key = field.substr(0, equals);
  std::string_view value = field.substr(equals + 1);
  value.remove_prefix(std::min(value.find_first_not_of('"'), value.size()));
  while (!value.empty() && value.back() == '"') value.remove_suffix(1);
  std::string out = " ";
  out += key;
  out += '=';
  out += keeps_numbers(key, target) && is_plain_number(value) ? value : kRedacted;
  return out;
}

}  // namespace

std::optional<std::string> redact_log_line(std::string_view line) {
  std::string_view rest = line;
  const std::string_view timestamp = take_token(rest);
  if (!is_timestamp(timestamp)) return std::nullopt;
  const std::string_view level = take_token(rest);
  if (std::find(kLevels.begin(), kLevels.end(), level) == kLevels.end()) return std::nullopt;
  const size_t colon = rest.find(": ");
  if (colon == std::string_view::npos) return std::nullopt;
  const std::string_view target = rest.substr(0, colon);
  if (!is_target(target)) return std::nullopt;
  const std::string_view body = rest.substr(colon + 2);

  const std::vector<size_t> starts = field_starts(body);
  const std::string_view message = trim_end(body.substr(0, starts.empty() ? body.size() : starts.front()));

  std::string out;
  out.reserve(line.size());
  out.append(timestamp).append(" ").append(level).append(" ").append(target).append(": ");
  out.append(redact_message(message));
  for (size_t i = 0; i < starts.size(); ++i) {
    const size_t end = i + 1 < starts.size() ? starts[i + 1] : body.size();
    out += redact_field(trim_white_space(body.substr(starts[i], end - starts[i])), target);
  }
  return out;
}

}  // namespace kelvoran
