// HTTP/1.1 requests and answers of the loopback host.

#include "http1.hpp"

#include <algorithm>
#include <charconv>

#include "ascii_text.hpp"

namespace weft {
namespace {

using ascii::has_token;
using ascii::iequals;
using ascii::is_token_char;
using ascii::trim;

HttpParse bad(int status) {
  HttpParse p;
  p.state = HttpParse::State::bad;
  p.status = status;
  return p;
}

enum class LineEnd { found, more, bad };

// Looks for the CRLF that ends the line at the front of `s`, going on from `scanned`, the
// number of bytes already looked at; `end` is then where the CR is. A CR not followed by LF or
// an LF not preceded by CR is refused.
LineEnd find_line_end(std::string_view s, std::size_t& scanned, std::size_t& end) {
  for (std::size_t i = scanned; i < s.size(); ++i) {
    if (s[i] == '\n') {
      if (i == 0 || s[i - 1] != '\r') return LineEnd::bad;
      end = i - 1;
      scanned = i + 1;
      return LineEnd::found;
    }
    if (i > 0 && s[i - 1] == '\r') return LineEnd::bad;
  }
  scanned = s.size();
  return LineEnd::more;
}

// The request line and header fields of a whole head (without its final empty line). Gives 0,
// or the status of the refusal.
int parse_head(std::string_view head, HttpRequest& req, bool& chunked,
               std::optional<std::size_t>& content_length) {
  const auto line_end = head.find("\r\n");
  const std::string_view line = head.substr(0, line_end);
  const auto sp1 = line.find(' ');
  const auto sp2 = sp1 == std::string_view::npos ? sp1 : line.find(' ', sp1 + 1);
  if (sp1 == std::string_view::npos || sp2 == std::string_view::npos ||
      line.find(' ', sp2 + 1) != std::string_view::npos) {
    return 400;
  }
  req.method = std::string(line.substr(0, sp1));
  req.target = std::string(line.substr(sp1 + 1, sp2 - sp1 - 1));
  const std::string_view version = line.substr(sp2 + 1);
  if (req.method.empty() || req.target.empty()) return 400;
  for (char c : req.method) {
    if (!is_token_char(c)) return 400;
  }
  if (version == "HTTP/1.1") {
    req.keep_alive = true;
  } else if (version == "HTTP/1.0") {
    req.keep_alive = false;
  } else {
    return version.substr(0, 5) == "HTTP/" ? 505 : 400;
  }

  std::string_view rest =
      line_end == std::string_view::npos ? std::string_view() : head.substr(line_end + 2);
  while (!rest.empty()) {
    const auto eol = rest.find("\r\n");
    const std::string_view h = rest.substr(0, eol);
    rest = eol == std::string_view::npos ? std::string_view() : rest.substr(eol + 2);
    const auto colon = h.find(':');
    if (colon == std::string_view::npos || colon == 0) return 400;
    const std::string_view name = h.substr(0, colon);
    for (char c : name) {
      if (!is_token_char(c)) return 400;  // also refuses folded continuation lines
    }
    const std::string_view value = trim(h.substr(colon + 1));
    req.headers.emplace_back(std::string(name), std::string(value));
  }
  for (const auto& [name, value] : req.headers) {
    if (iequals(name, "transfer-encoding")) {
      // Only "chunked" alone is understood.
      if (!iequals(trim(value), "chunked")) return 501;
      chunked = true;
    }
    if (iequals(name, "content-length")) {
      std::size_t n = 0;
      const auto* first = value.data();
      const auto* last = value.data() + value.size();
      const auto [ptr, ec] = std::from_chars(first, last, n);
      if (value.empty() || ec != std::errc() || ptr != last) return 400;
      if (content_length && *content_length != n) return 400;
      content_length = n;
    }
    if (iequals(name, "connection")) {
      if (has_token(value, "close")) req.keep_alive = false;
      if (has_token(value, "keep-alive")) req.keep_alive = true;
    }
  }
  if (chunked && content_length) return 400;
  return 0;
}

// What a chunked body needs after a chunk of `size` bytes at the least: the chunk's CRLF and
// the last chunk "0" with its CRLF and the empty line that ends the trailers.
constexpr std::size_t kChunkedTailAtLeast = 2 + 3 + 2;

}  // namespace

HttpParse HttpRequestReader::take(std::string& buffer) {
  switch (phase_) {
    case Phase::head:
      return take_head(buffer);
    case Phase::sized_body:
      if (buffer.size() < left_) return {};
      if (buffer.size() == left_) {
        request_.body = std::move(buffer);
        buffer.clear();
      } else {
        request_.body.assign(buffer, 0, left_);
        buffer.erase(0, left_);
      }
      return complete();
    default:
      return take_chunked(buffer);
  }
}

HttpParse HttpRequestReader::take_head(std::string& buffer) {
  if (scanned_ == 0) {
    // Empty lines before a request are ignored.
    std::size_t start = 0;
    while (buffer.compare(start, 2, "\r\n") == 0) start += 2;
    buffer.erase(0, start);
    if (buffer == "\r") return {};  // perhaps another empty line
  }
  // The head ends with an empty line: the LF of CR LF CR LF.
  std::size_t head_end = std::string::npos;
  for (std::size_t i = scanned_; i < buffer.size(); ++i) {
    const char c = buffer[i];
    if (c == '\n') {
      if (i == 0 || buffer[i - 1] != '\r') return bad(400);
      if (i >= 3 && buffer[i - 2] == '\n') {
        head_end = i - 3;
        break;
      }
    } else if (i > 0 && buffer[i - 1] == '\r') {
      return bad(400);
    }
  }
  if (head_end == std::string::npos) {
    if (buffer.size() > kMaxRequestHead) return bad(431);
    scanned_ = buffer.size();
    return {};
  }
  if (head_end > kMaxRequestHead) return bad(431);
  scanned_ = 0;

  HttpRequest req;
  bool chunked = false;
  std::optional<std::size_t> content_length;
  if (const int status =
          parse_head(std::string_view(buffer).substr(0, head_end), req, chunked, content_length);
      status != 0) {
    return bad(status);
  }
  buffer.erase(0, head_end + 4);
  request_ = std::move(req);
  if (chunked) {
    phase_ = Phase::chunk_size;
    counted_ = 0;
    return take_chunked(buffer);
  }
  left_ = content_length.value_or(0);
  if (left_ > kMaxRequestBody) return bad(413);
  phase_ = Phase::sized_body;
  return take(buffer);
}

// Size lines in hexadecimal (extensions ignored), the data, a zero-size chunk, then trailer
// lines up to an empty line. The data goes straight to the body; what has been read is taken
// off the buffer's front before returning.
HttpParse HttpRequestReader::take_chunked(std::string& buffer) {
  std::size_t pos = 0;
  for (;;) {
    const std::string_view rest = std::string_view(buffer).substr(pos);
    switch (phase_) {
      case Phase::chunk_size:
      case Phase::trailer: {
        std::size_t end = 0;
        const LineEnd found = find_line_end(rest, scanned_, end);
        if (found == LineEnd::bad) return bad(400);
        if (found == LineEnd::more) {
          if (counted_ + rest.size() > kMaxRequestBody) return bad(413);
          buffer.erase(0, pos);
          return {};
        }
        scanned_ = 0;
        counted_ += end + 2;
        if (counted_ > kMaxRequestBody) return bad(413);
        pos += end + 2;
        if (phase_ == Phase::trailer) {
          if (end == 0) {
            buffer.erase(0, pos);
            return complete();
          }
          break;
        }
        const std::string_view size_text = trim(rest.substr(0, std::min(end, rest.find(';'))));
        std::size_t size = 0;
        const auto [ptr, ec] =
            std::from_chars(size_text.data(), size_text.data() + size_text.size(), size, 16);
        if (size_text.empty() || ec != std::errc() || ptr != size_text.data() + size_text.size()) {
          return bad(400);
        }
        if (size == 0) {
          phase_ = Phase::trailer;
          break;
        }
        if (size > kMaxRequestBody || counted_ + size + kChunkedTailAtLeast > kMaxRequestBody) {
          return bad(413);
        }
        left_ = size;
        phase_ = Phase::chunk_data;
        break;
      }
      case Phase::chunk_data: {
        const std::size_t n = std::min(left_, rest.size());
        request_.body.append(rest.substr(0, n));
        pos += n;
        counted_ += n;
        left_ -= n;
        if (left_ > 0) {
          buffer.erase(0, pos);
          return {};
        }
        phase_ = Phase::chunk_data_end;
        break;
      }
      default: {  // chunk_data_end
        if (rest.size() < 2) {
          buffer.erase(0, pos);
          return {};
        }
        if (rest.substr(0, 2) != "\r\n") return bad(400);
        pos += 2;
        counted_ += 2;
        phase_ = Phase::chunk_size;
        break;
      }
    }
  }
}

HttpParse HttpRequestReader::complete() {
  HttpParse p;
  p.state = HttpParse::State::complete;
  p.request = std::move(request_);
  request_ = {};
  phase_ = Phase::head;
  scanned_ = 0;
  left_ = 0;
  counted_ = 0;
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
    case 408:
      return "Request Timeout";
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
