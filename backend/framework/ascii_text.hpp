#pragma once
// The framework's ASCII text rules, as HTTP and URLs use them: letter case, hexadecimal digits,
// optional white space, tokens and percent-encoding. Bytes outside ASCII are never changed.
// Private to the framework.

#include <optional>
#include <string>
#include <string_view>

namespace weft::ascii {

constexpr char to_lower(char c) noexcept {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

std::string to_lower(std::string_view s);

// Equal when compared without regard to ASCII letter case.
constexpr bool iequals(std::string_view a, std::string_view b) noexcept {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (to_lower(a[i]) != to_lower(b[i])) return false;
  }
  return true;
}

// The value of a hexadecimal digit of either case, -1 for any other character.
constexpr int hex_value(char c) noexcept {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Without the spaces and tabs at both ends (HTTP's optional white space).
constexpr std::string_view trim(std::string_view s) noexcept {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// A character of an HTTP token (a method or a header name).
constexpr bool is_token_char(char c) noexcept {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

// Whether a comma-separated list (a header value such as Connection's) holds the token, its
// items trimmed and compared without regard to case.
bool has_token(std::string_view list, std::string_view token) noexcept;

// Strict percent-decoding: every "%" must be followed by two hexadecimal digits; none otherwise.
std::optional<std::string> percent_decode(std::string_view s);

// Lenient percent-decoding: "%XX" with two hexadecimal digits becomes that byte, any other "%"
// stays as it is.
std::string percent_decode_lenient(std::string_view s);

}  // namespace weft::ascii
