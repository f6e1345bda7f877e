// The HTTP/1.1 wire form of the loopback host: requests read off a connection's bytes however
// they are split, the limits of heads and bodies (every byte of a chunked body counted), line
// ends, and the answers written.

#include "http1.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace weft {
namespace {

using State = HttpParse::State;

// Everything a reader takes from `wire`, given `piece` bytes at a time (0: all at once), up to
// the first refusal, which ends the list with its status as the method.
std::vector<HttpRequest> read_all(const std::string& wire, std::size_t piece) {
  HttpRequestReader reader;
  std::string buffer;
  std::vector<HttpRequest> out;
  std::size_t at = 0;
  for (;;) {
    const HttpParse p = reader.take(buffer);
    if (p.state == State::complete) {
      out.push_back(p.request);
      continue;
    }
    if (p.state == State::bad) {
      out.push_back(HttpRequest{std::to_string(p.status), {}, {}, {}, false});
      return out;
    }
    if (at == wire.size()) return out;
    const std::size_t n = piece == 0 ? wire.size() : piece;
    buffer.append(wire, at, n);
    at = std::min(wire.size(), at + n);
  }
}

TEST(Http1, TakesWholeRequestsOnly) {
  HttpRequestReader reader;
  std::string buf = "POST /__weft/invoke/x HTTP/1.1\r\nHost: a\r\nContent-Length: 5\r\n\r\nab";
  EXPECT_EQ(reader.take(buf).state, State::incomplete);
  EXPECT_TRUE(reader.in_body());
  buf += "cdeGET / HTTP/1.0\r\n\r\n";
  auto first = reader.take(buf);
  ASSERT_EQ(first.state, State::complete);
  EXPECT_EQ(first.request.method, "POST");
  EXPECT_EQ(first.request.target, "/__weft/invoke/x");
  EXPECT_EQ(first.request.body, "abcde");
  EXPECT_TRUE(first.request.keep_alive);
  EXPECT_EQ(find_header(first.request.headers, "host"), std::optional<std::string_view>("a"));
  EXPECT_FALSE(reader.in_body());
  auto second = reader.take(buf);
  ASSERT_EQ(second.state, State::complete);
  EXPECT_EQ(second.request.target, "/");
  EXPECT_FALSE(second.request.keep_alive);
  EXPECT_TRUE(buf.empty());

  // Bodies in chunks, arriving in pieces.
  std::string chunked = "POST /x HTTP/1.1\r\nTransfer-Encoding: Chunked\r\n\r\n3;ext=1\r\nabc\r\n";
  HttpRequestReader chunks;
  EXPECT_EQ(chunks.take(chunked).state, State::incomplete);
  chunked += "A\r\n0123456789\r\n0\r\nTrailer: x\r\n\r\nGET";
  auto whole = chunks.take(chunked);
  ASSERT_EQ(whole.state, State::complete);
  EXPECT_EQ(whole.request.body, "abc0123456789");
  EXPECT_EQ(chunked, "GET");
}

TEST(Http1, ReadsTheSameWhateverTheSplit) {
  const std::string wire =
      "\r\n\r\nGET /a HTTP/1.1\r\nHost: x\r\n\r\n"
      "POST /b HTTP/1.1\r\nContent-Length: 4\r\nConnection: close\r\n\r\nwxyz"
      "POST /c HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n"
      "2 ; a=b\r\nhi\r\n10\r\n0123456789abcdef\r\n0\r\nT: 1\r\nU: 2\r\n\r\n"
      "\r\nGET /d HTTP/1.0\r\nConnection: keep-alive\r\n\r\n"
      "GET /e HTTP/1.1\r\nX: ";
  const auto expected = read_all(wire, 0);
  ASSERT_EQ(expected.size(), 4u);
  EXPECT_EQ(expected[0].target, "/a");
  EXPECT_EQ(expected[1].body, "wxyz");
  EXPECT_FALSE(expected[1].keep_alive);
  EXPECT_EQ(expected[2].body, "hi0123456789abcdef");
  EXPECT_EQ(expected[3].target, "/d");
  EXPECT_TRUE(expected[3].keep_alive);
  for (const std::size_t piece : {1, 2, 3, 7, 64}) {
    const auto got = read_all(wire, piece);
    ASSERT_EQ(got.size(), expected.size()) << piece;
    for (std::size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].method, expected[i].method) << piece;
      EXPECT_EQ(got[i].target, expected[i].target) << piece;
      EXPECT_EQ(got[i].headers, expected[i].headers) << piece;
      EXPECT_EQ(got[i].body, expected[i].body) << piece;
      EXPECT_EQ(got[i].keep_alive, expected[i].keep_alive) << piece;
    }
  }
}

TEST(Http1, RefusesMalformedAndOversizedRequests) {
  const std::pair<std::string, int> bad[] = {
      {"GET / HTTP/1.1\r\nTransfer-Encoding: gzip, chunked\r\n\r\n", 501},
      {"GET / HTTP/1.1\r\nTransfer-Encoding: chunked\r\nContent-Length: 3\r\n\r\n", 400},
      {"POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n", 400},
      {"POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nabc\r\n", 400},
      {"POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n" + std::string(20, 'F') + "\r\n",
       400},
      {"GET / HTTP/1.1\r\nContent-Length: 1x\r\n\r\n", 400},
      {"GET / HTTP/1.1\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\n", 400},
      {"GET / HTTP/1.1\r\n folded\r\n\r\n", 400},
      {"GET /\r\n\r\n", 400},
      {"GET / HTTP/2.0\r\n\r\n", 505},
      {"GET / HTTP/1.1\r\nContent-Length: 99999999999\r\n\r\n", 413},
      {"GET / HTTP/1.1\r\nX: " + std::string(kMaxRequestHead, 'a'), 431},
      // Bare line ends are refused as soon as they are seen, not held for a CRLF that may
      // never come.
      {"GET / HTTP/1.1\nHost: x\n\n", 400},
      {"GET / HTTP/1.1\r\nHost: x\n", 400},
      {"GET / HTTP/1.1\rHost: x\r\r", 400},
      {"\nGET / HTTP/1.1\r\n\r\n", 400},
      {"POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n1\nx", 400},
      {"POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n0\r\nT: 1\n", 400},
      {"POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n1\r\nx\rx", 400},
  };
  for (const auto& [text, status] : bad) {
    for (const std::size_t piece : {0, 1}) {
      const auto got = read_all(text, piece);
      ASSERT_FALSE(got.empty()) << text.substr(0, 40);
      EXPECT_EQ(got.back().method, std::to_string(status)) << text.substr(0, 40);
    }
  }
  // A CR at the very end may still be followed by its LF.
  for (const std::string text : {"GET / HTTP/1.1\r", "\r", "\r\n\r",
                                 "POST / HTTP/1.1\r\n"
                                 "Transfer-Encoding: chunked\r\n\r\n1\r"}) {
    HttpRequestReader reader;
    std::string b = text;
    EXPECT_EQ(reader.take(b).state, State::incomplete) << text;
  }
}

// A chunked body may hold kMaxRequestBody bytes in all: sizes, extensions, line ends, data and
// trailers alike; one byte more is refused, wherever it is, and without waiting for the rest.
TEST(Http1, CountsEveryByteOfAChunkedBody) {
  const std::string head = "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n";
  constexpr std::size_t kLimit = kMaxRequestBody;
  // "N\r\n" + N bytes + "\r\n0\r\n\r\n": 9 bytes of framing and the size's six hex digits.
  const auto data = [](std::size_t n) {
    char size[16];
    std::snprintf(size, sizeof size, "%zx", n);
    return std::string(size) + "\r\n" + std::string(n, 'd') + "\r\n0\r\n\r\n";
  };
  // "1;" + extension + "\r\nx\r\n0\r\n\r\n": 12 bytes besides the extension.
  const auto extension = [](std::size_t n) {
    return "1;" + std::string(n, 'e') + "\r\nx\r\n0\r\n\r\n";
  };
  // "0\r\nT: " + value + "\r\n\r\n": 10 bytes besides the value.
  const auto trailer = [](std::size_t n) { return "0\r\nT: " + std::string(n, 't') + "\r\n\r\n"; };
  struct Case {
    const char* where;
    std::string at_limit, over;
  };
  const Case cases[] = {
      {"data", data(kLimit - 15), data(kLimit - 14)},
      {"extension", extension(kLimit - 12), extension(kLimit - 11)},
      {"trailer", trailer(kLimit - 10), trailer(kLimit - 9)},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(c.at_limit.size(), kLimit) << c.where;
    HttpRequestReader reader;
    std::string accepted = head + c.at_limit;
    EXPECT_EQ(reader.take(accepted).state, State::complete) << c.where;
    HttpRequestReader refuser;
    std::string refused = head + c.over;
    const auto p = refuser.take(refused);
    EXPECT_EQ(p.state, State::bad) << c.where;
    EXPECT_EQ(p.status, 413) << c.where;
  }
  // Unfinished: refused once the limit is passed (or, for data, once its size says it will be),
  // not held for an end that may never come.
  struct Unfinished {
    const char* where;
    std::string over, at_limit;
  };
  const Unfinished unfinished[] = {
      {"data", "fffff2\r\n", "fffff1\r\n"},
      {"extension", "1;" + std::string(kLimit - 1, 'e'), "1;" + std::string(kLimit - 2, 'e')},
      {"trailer", "0\r\nT: " + std::string(kLimit - 5, 't'),
       "0\r\nT: " + std::string(kLimit - 6, 't')},
  };
  for (const Unfinished& u : unfinished) {
    HttpRequestReader reader;
    std::string b = head + u.over;
    const auto p = reader.take(b);
    EXPECT_EQ(p.state, State::bad) << u.where;
    EXPECT_EQ(p.status, 413) << u.where;
    HttpRequestReader waits;
    std::string c = head + u.at_limit;
    EXPECT_EQ(waits.take(c).state, State::incomplete) << u.where;
  }
}

TEST(Http1, WritesAnswers) {
  EXPECT_EQ(write_http_response(200, {{"A", "b"}}, "xy", true),
            "HTTP/1.1 200 OK\r\nA: b\r\nContent-Length: 2\r\nConnection: keep-alive\r\n\r\nxy");
  EXPECT_EQ(write_http_response(404, {}, "xy", false, true),
            "HTTP/1.1 404 Not Found\r\nContent-Length: 2\r\nConnection: close\r\n\r\n");
  EXPECT_EQ(write_http_response(408, {}, {}, false),
            "HTTP/1.1 408 Request Timeout\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
}

}  // namespace
}  // namespace weft
