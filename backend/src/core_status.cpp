/*
 * Writes a CoreStatus as a compact JSON object by hand, with the keys in a fixed order and each
 * absent optional written as null. append_string escapes text, and append_optional chooses between
 * it and null.
 */
#include "core_status.hpp"

#include <string>
#include <string_view>

#include "win32/utf.hpp"

namespace talvo_windows {
namespace {

// A JSON string with the standard escapes; bytes that are not UTF-8 become U+FFFD rather
// than failing.
void append_string(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  out.push_back('"');
  std::size_t i = 0;
  while (i < text.size()) {
    const auto c = static_cast<unsigned char>(text[i]);
    // A byte at or above 0x80 is taken as a whole UTF-8 sequence: a valid one is copied unchanged,
    // an invalid one becomes the three bytes of U+FFFD, and either way i advances by the reported
    // sequence length.
    if (c >= 0x80) {
      const auto seq = win32::utf8_sequence_at(text, i);
      if (seq.valid) {
        out.append(text.substr(i, seq.length));
      } else {
        out += "\xef\xbf\xbd";
      }
      i += seq.length;
      continue;
    }
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (c < 0x20) {
          out += "\\u00";
          out.push_back(kHex[c >> 4]);
          out.push_back(kHex[c & 0xF]);
        } else {
          out.push_back(static_cast<char>(c));
        }
    }
    ++i;
  }
  out.push_back('"');
}

void append_optional(std::string& out, const std::optional<std::string>& text) {
  if (text) {
    append_string(out, *text);
  } else {
    out += "null";
  }
}

}  // namespace

std::string core_status_json(const CoreStatus& status) {
  std::string out;
  // The reservation only avoids early reallocations; longer paths or errors simply grow the
  // string.
  out.reserve(160);
  out += status.running ? "{\"running\":true,\"pid\":" : "{\"running\":false,\"pid\":";
  // The pid and the port are bare JSON numbers; a missing pid is null.
  out += status.pid ? std::to_string(*status.pid) : std::string("null");
  out += ",\"config_path\":";
  append_optional(out, status.config_path);
  out += ",\"log_path\":";
  append_optional(out, status.log_path);
  out += ",\"local_socks_host\":";
  append_string(out, status.local_socks_host);
  out += ",\"local_socks_port\":";
  out += std::to_string(status.local_socks_port);
  out += ",\"last_error\":";
  append_optional(out, status.last_error);
  out += '}';
  return out;
}

}  // namespace talvo_windows
