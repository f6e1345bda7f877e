#pragma once
// The HTTP/1.1 wire form of the loopback host: reading requests from a connection's bytes and
// writing answers. Requests carry their body by Content-Length only (browsers' fetch does).

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "weft/bridge.hpp"

namespace weft {

struct HttpRequest {
  std::string method;
  std::string target;
  Headers headers;
  std::string body;
  bool keep_alive = true;
};

inline constexpr std::size_t kMaxRequestHead = 64 * 1024;
inline constexpr std::size_t kMaxRequestBody = 16 * 1024 * 1024;

struct HttpParse {
  enum class State { incomplete, complete, bad };
  State state = State::incomplete;
  HttpRequest request;  // when complete
  int status = 0;       // when bad: the status to answer with before closing
};

// Takes one whole request off the front of `buffer` when it holds one.
HttpParse take_http_request(std::string& buffer);

// The reason phrase of a status code.
std::string_view http_reason(int status);

// A complete answer: status line, the headers, Content-Length, Connection, the body (left out
// for HEAD requests, whose Content-Length still gives the body's size).
std::string write_http_response(int status, const Headers& headers, std::string_view body,
                                bool keep_alive, bool head_request = false);

}  // namespace weft
