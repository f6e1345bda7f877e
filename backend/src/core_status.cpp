#include "core_status.hpp"

#include <string>

#include "weft/json.hpp"

namespace talvo_windows {
namespace {

void append_string(std::string& out, const std::string& text) {
  // Standard JSON escapes; bytes that are not UTF-8 become U+FFFD rather than failing.
  out += weft::Json(text).dump(-1, ' ', false, weft::Json::error_handler_t::replace);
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
  out.reserve(160);
  out += status.running ? "{\"running\":true,\"pid\":" : "{\"running\":false,\"pid\":";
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
