/*
 * Encodes bytes as standard base64 (the "+" and "/" alphabet with "=" padding) and decodes such
 * text back into bytes. Encoding packs each three input bytes into a 24-bit value and writes four
 * 6-bit digits, then pads the final partial group. Decoding shifts 6 bits per digit into an
 * accumulator and emits a byte whenever 8 bits are available. base64_encode is append_base64
 * applied to an empty string.
 */
#include "weft/base64.hpp"

#include <cstdint>

namespace weft {

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int digit_value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

}  // namespace

void append_base64(std::string& out, std::string_view bytes) {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t size = bytes.size();
  std::size_t n = out.size();
  // The output grows by four characters for every started group of three bytes. For example, 5
  // bytes give (5+2)/3*4 = 8 characters, so no write below can go past the resized end.
  out.resize(n + (size + 2) / 3 * 4);
  char* o = out.data();
  std::size_t i = 0;
  for (; i + 3 <= size; i += 3) {
    const std::uint32_t v = std::uint32_t{p[i]} << 16 | std::uint32_t{p[i + 1]} << 8 | p[i + 2];
    o[n++] = kAlphabet[v >> 18];
    o[n++] = kAlphabet[v >> 12 & 0x3F];
    o[n++] = kAlphabet[v >> 6 & 0x3F];
    o[n++] = kAlphabet[v & 0x3F];
  }
  // One leftover byte gives two digits and "==". Two leftover bytes give three digits and "=".
  // When no bytes are left over, nothing more is written.
  if (i + 1 == size) {
    const std::uint32_t v = std::uint32_t{p[i]} << 16;
    o[n++] = kAlphabet[v >> 18];
    o[n++] = kAlphabet[v >> 12 & 0x3F];
    o[n++] = '=';
    o[n++] = '=';
  } else if (i + 2 == size) {
    const std::uint32_t v = std::uint32_t{p[i]} << 16 | std::uint32_t{p[i + 1]} << 8;
    o[n++] = kAlphabet[v >> 18];
    o[n++] = kAlphabet[v >> 12 & 0x3F];
    o[n++] = kAlphabet[v >> 6 & 0x3F];
    o[n++] = '=';
  }
}

std::string base64_encode(std::string_view bytes) {
  std::string out;
  append_base64(out, bytes);
  return out;
}

std::optional<std::string> base64_decode(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  std::string out;
  out.reserve(text.size() / 4 * 3);
  std::uint32_t acc = 0;
  int bits = 0;
  std::size_t padding = 0;
  for (const char c : text) {
    if (c == '=') {
      ++padding;
      continue;
    }
    const int v = digit_value(c);
    // Padding is accepted only at the end, because any digit after an "=" refuses the whole text.
    if (v < 0 || padding != 0) return std::nullopt;  // not the alphabet, or data after padding
    acc = (acc << 6) | static_cast<std::uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<char>((acc >> bits) & 0xFF));
    }
  }
  // At most two "=" may appear. For example, "AB==" decodes to one byte, while "A===" is refused.
  if (padding > 2) return std::nullopt;
  return out;
}

}  // namespace weft
