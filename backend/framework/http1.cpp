// HTTP/1.1 requests and answers of the loopback host.

#include "weft/http1.hpp"

#include <charconv>

namespace weft {
namespace {

bool is_token_char(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

bool contains_token(std::string_view list, std::string_view token) {
  while (!list.empty()) {
    const auto comma = list.find(',');
    std::string_view item = trim(list.substr(0, comma));
    if (item.size() == token.size()) {
      bool same = true;
      for (std::size_t i = 0; i < item.size() && same; ++i) {
        char a = item[i];
        if (a >= 'A' && a <= 'Z') a = static_cast<char>(a - 'A' + 'a');
        same = a == token[i];
      }
      if (same) return true;
    }
    if (comma == std::string_view::npos) break;
    list.remove_prefix(comma + 1);
  }
  return false;
}

enum class ChunkState { complete, incomplete, bad, too_large };

// A chunked body: size lines in hexadecimal (extensions ignored), the data, a zero-size chunk,
// then trailer lines up to an empty line.
ChunkState decode_chunked(std::string_view in, std::size_t& consumed, std::string& out) {
  std::size_t pos = 0;
  for (;;) {
    const auto eol = in.find("\r\n", pos);
    if (eol == std::string_view::npos)
      return in.size() - pos > 1024 ? ChunkState::bad : ChunkState::incomplete;
    std::string_view size_text = in.substr(pos, eol - pos);
    size_text = size_text.substr(0, size_text.find(';'));
    size_text = trim(size_text);
    std::size_t size = 0;
    const auto [ptr, ec] =
        std::from_chars(size_text.data(), size_text.data() + size_text.size(), size, 16);
    if (size_text.empty() || ec != std::errc() || ptr != size_text.data() + size_text.size()) {
      return ChunkState::bad;
    }
    pos = eol + 2;
    if (size == 0) {
      // Trailer fields, ended by an empty line.
      for (;;) {
        const auto end = in.find("\r\n", pos);
        if (end == std::string_view::npos) return ChunkState::incomplete;
        const bool empty = end == pos;
        pos = end + 2;
        if (empty) {
          consumed = pos;
          return ChunkState::complete;
        }
      }
    }
    if (size > kMaxRequestBody || out.size() + size > kMaxRequestBody) return ChunkState::too_large;
    if (in.size() - pos < size + 2) return ChunkState::incomplete;
    if (in.substr(pos + size, 2) != "\r\n") return ChunkState::bad;
    out.append(in.substr(pos, size));
    pos += size + 2;
  }
}

HttpParse bad(int status) {
  HttpParse p;
  p.state = HttpParse::State::bad;
  p.status = status;
  return p;
}

}  // namespace

HttpParse take_http_request(std::string& buffer) {
  // Empty lines before a request are ignored.
  std::size_t start = 0;
  while (buffer.compare(start, 2, "\r\n") == 0) start += 2;
  const auto head_end = buffer.find("\r\n\r\n", start);
  if (head_end == std::string::npos) {
    if (buffer.size() - start > kMaxRequestHead) return bad(431);
    return {};
  }
  if (head_end - start > kMaxRequestHead) return bad(431);

  const std::string_view head(buffer.data() + start, head_end - start);
  const auto line_end = head.find("\r\n");
  const std::string_view line = head.substr(0, line_end);
  const auto sp1 = line.find(' ');
  const auto sp2 = sp1 == std::string_view::npos ? sp1 : line.find(' ', sp1 + 1);
  if (sp1 == std::string_view::npos || sp2 == std::string_view::npos ||
      line.find(' ', sp2 + 1) != std::string_view::npos) {
    return bad(400);
  }
  HttpRequest req;
  req.method = std::string(line.substr(0, sp1));
  req.target = std::string(line.substr(sp1 + 1, sp2 - sp1 - 1));
  const std::string_view version = line.substr(sp2 + 1);
  if (req.method.empty() || req.target.empty()) return bad(400);
  for (char c : req.method) {
    if (!is_token_char(c)) return bad(400);
  }
  if (version == "HTTP/1.1") {
    req.keep_alive = true;
  } else if (version == "HTTP/1.0") {
    req.keep_alive = false;
  } else {
    return bad(version.substr(0, 5) == "HTTP/" ? 505 : 400);
  }

  std::optional<std::size_t> content_length;
  bool chunked = false;
  std::string_view rest =
      line_end == std::string_view::npos ? std::string_view() : head.substr(line_end + 2);
  while (!rest.empty()) {
    const auto eol = rest.find("\r\n");
    const std::string_view h = rest.substr(0, eol);
    rest = eol == std::string_view::npos ? std::string_view() : rest.substr(eol + 2);
    const auto colon = h.find(':');
    if (colon == std::string_view::npos || colon == 0) return bad(400);
    const std::string_view name = h.substr(0, colon);
    for (char c : name) {
      if (!is_token_char(c)) return bad(400);  // also refuses folded continuation lines
    }
    const std::string_view value = trim(h.substr(colon + 1));
    req.headers.emplace_back(std::string(name), std::string(value));
  }
  for (const auto& [name, value] : req.headers) {
    std::string lname = name;
    for (char& c : lname) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    if (lname == "transfer-encoding") {
      // Only "chunked" alone is understood.
      std::string coding(trim(value));
      for (char& c : coding) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      }
      if (coding != "chunked") return bad(501);
      chunked = true;
    }
    if (lname == "content-length") {
      std::size_t n = 0;
      const auto* first = value.data();
      const auto* last = value.data() + value.size();
      const auto [ptr, ec] = std::from_chars(first, last, n);
      if (value.empty() || ec != std::errc() || ptr != last) return bad(400);
      if (content_length && *content_length != n) return bad(400);
      content_length = n;
    }
    if (lname == "connection") {
      if (contains_token(value, "close")) req.keep_alive = false;
      if (contains_token(value, "keep-alive")) req.keep_alive = true;
    }
  }
  const std::size_t body_start = head_end + 4;
  if (chunked) {
    if (content_length) return bad(400);
    std::size_t consumed = 0;
    auto body = decode_chunked(std::string_view(buffer).substr(body_start), consumed, req.body);
    if (body == ChunkState::bad) return bad(400);
    if (body == ChunkState::too_large) return bad(413);
    if (body == ChunkState::incomplete) {
      req.body.clear();
      return {};
    }
    buffer.erase(0, body_start + consumed);
  } else {
    const std::size_t body_size = content_length.value_or(0);
    if (body_size > kMaxRequestBody) return bad(413);
    if (buffer.size() - body_start < body_size) return {};
    req.body = buffer.substr(body_start, body_size);
    buffer.erase(0, body_start + body_size);
  }

  HttpParse p;
  p.state = HttpParse::State::complete;
  p.request = std::move(req);
  return p;
}

std::string_view http_reason(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 204:
      return "No Content";
    case 400:
      return "Bad Request";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 413:
      return "Content Too Large";
    case 415:
      return "Unsupported Media Type";
    case 431:
      return "Request Header Fields Too Large";
    case 500:
      return "Internal Server Error";
    case 501:
      return "Not Implemented";
    case 505:
      return "HTTP Version Not Supported";
    default:
      return "Unknown";
  }
}

std::string write_http_response(int status, const Headers& headers, std::string_view body,
                                bool keep_alive, bool head_request) {
  std::string out =
      "HTTP/1.1 " + std::to_string(status) + " " + std::string(http_reason(status)) + "\r\n";
  for (const auto& [name, value] : headers) {
    out += name;
    out += ": ";
    out += value;
    out += "\r\n";
  }
  out += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  out += keep_alive ? "Connection: keep-alive\r\n" : "Connection: close\r\n";
  out += "\r\n";
  if (!head_request) out.append(body);
  return out;
}

}  // namespace weft
