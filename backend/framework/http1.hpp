#pragma once
// The HTTP/1.1 wire form of the loopback host: reading requests from a connection's bytes and
// writing answers. Request bodies come with Content-Length or chunked.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "bridge.hpp"

namespace weft {

struct HttpRequest {
  std::string method;
  std::string target;
  Headers headers;
  std::string body;
  bool keep_alive = true;
};

// The most a request head may hold, and the most a body may (for a chunked body: every byte
// after the head, the sizes, extensions, line ends and trailer fields included).
inline constexpr std::size_t kMaxRequestHead = 64 * 1024;
inline constexpr std::size_t kMaxRequestBody = 16 * 1024 * 1024;

struct HttpParse {
  enum class State { incomplete, complete, bad };
  State state = State::incomplete;
  HttpRequest request;  // when complete
  int status = 0;       // when bad: the status to answer with before closing
};

// Reads the requests of one connection, one after the other, from the bytes received so far.
// Each byte is looked at once, however the bytes are split between calls. Line ends are CRLF:
// a bare CR or LF in a head, a chunk size line or a trailer is refused (400) at once.
class HttpRequestReader {
 public:
  // Takes one whole request off the front of `buffer` when it holds one; the rest stays there
  // for the next call. The caller only appends to `buffer` between calls: bytes of an
  // unfinished request may have been taken off its front already.
  HttpParse take(std::string& buffer);

  // Whether the head of the current request has been read and its body has not.
  bool in_body() const noexcept { return phase_ != Phase::head; }

 private:
  enum class Phase { head, sized_body, chunk_size, chunk_data, chunk_data_end, trailer };

  HttpParse take_head(std::string& buffer);
  HttpParse take_chunked(std::string& buffer);
  HttpParse complete();

  Phase phase_ = Phase::head;
  std::size_t scanned_ = 0;  // bytes of the current head or line already looked at
  HttpRequest request_;
  std::size_t left_ = 0;     // bytes of the Content-Length body or of the current chunk to come
  std::size_t counted_ = 0;  // bytes of a chunked body taken so far
};

// The reason phrase of a status code.
std::string_view http_reason(int status);

// A complete answer: status line, the headers, Content-Length, Connection, the body (left out
// for HEAD requests, whose Content-Length still gives the body's size).
std::string write_http_response(int status, const Headers& headers, std::string_view body,
                                bool keep_alive, bool head_request = false);

}  // namespace weft
