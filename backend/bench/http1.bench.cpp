// Reading a 16 MiB request body off a connection as the loopback host does, 16 KiB per recv:
// with Content-Length and with chunked framing (16 KiB chunks, one extension each, a trailer),
// the same payload, so that the two figures compare directly.

#include "http1.hpp"

#include <benchmark/benchmark.h>
#include <malloc.h>

#include <cstdio>
#include <string>
#include <string_view>

namespace {

constexpr std::size_t kRecv = 16 * 1024;
constexpr std::size_t kChunk = 16 * 1024;
// Just under the limit once framed, so that both forms are accepted.
constexpr std::size_t kPayload = weft::kMaxRequestBody - 64 * 1024;

// Large blocks are kept by the allocator between runs, so that both forms measure reading and
// copying rather than the first touch of fresh pages (dear on virtual machines).
const bool kept_memory = [] {
  mallopt(M_MMAP_THRESHOLD, 256 << 20);
  mallopt(M_TRIM_THRESHOLD, 512 << 20);
  return true;
}();

std::string payload() {
  std::string p(kPayload, '\0');
  for (std::size_t i = 0; i < p.size(); ++i) p[i] = static_cast<char>('a' + i % 26);
  return p;
}

std::string with_content_length(const std::string& body) {
  return "POST /__weft/invoke/x HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: " +
         std::to_string(body.size()) + "\r\n\r\n" + body;
}

std::string chunked(const std::string& body) {
  std::string out =
      "POST /__weft/invoke/x HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Encoding: chunked\r\n\r\n";
  char line[32];
  for (std::size_t at = 0; at < body.size(); at += kChunk) {
    const std::size_t n = std::min(kChunk, body.size() - at);
    std::snprintf(line, sizeof line, "%zx;n=1\r\n", n);
    out += line;
    out.append(body, at, n);
    out += "\r\n";
  }
  out += "0\r\nX-Trailer: 1\r\n\r\n";
  return out;
}

// The bytes arrive kRecv at a time; the request is taken as soon as it is whole.
void read_request(benchmark::State& state, const std::string& wire) {
  for (auto _ : state) {
    std::string buffer;
    weft::HttpRequestReader reader;
    weft::HttpParse parsed;
    for (std::size_t at = 0; at < wire.size(); at += kRecv) {
      buffer.append(wire, at, kRecv);
      parsed = reader.take(buffer);
      if (parsed.state != weft::HttpParse::State::incomplete) break;
    }
    if (parsed.state != weft::HttpParse::State::complete ||
        parsed.request.body.size() != kPayload) {
      state.SkipWithError("the request was not read whole");
      return;
    }
    benchmark::DoNotOptimize(parsed.request.body.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * wire.size()));
}

void BM_ContentLength(benchmark::State& state) {
  read_request(state, with_content_length(payload()));
}
void BM_Chunked(benchmark::State& state) { read_request(state, chunked(payload())); }

BENCHMARK(BM_ContentLength)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Chunked)->Unit(benchmark::kMillisecond);

}  // namespace
