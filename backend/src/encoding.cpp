#include "encoding.hpp"

#include <cstdint>

#include "unicode_text.hpp"

namespace talvo_windows {

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

void put_unit(std::string& out, std::size_t& n, std::uint32_t unit) {
  out[n++] = static_cast<char>(unit & 0xFF);
  out[n++] = static_cast<char>(unit >> 8);
}

}  // namespace

void append_base64(std::string& out, std::string_view bytes) {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t size = bytes.size();
  std::size_t n = out.size();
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

std::string utf16le_bytes(std::string_view utf8) {
  // At most two bytes per UTF-8 byte: an ASCII byte gives one unit, a 2- or 3-byte sequence
  // one unit, a 4-byte sequence two units, an invalid byte at most one U+FFFD.
  std::string out(utf8.size() * 2, '\0');
  std::size_t n = 0;
  std::size_t i = 0;
  const auto* p = reinterpret_cast<const unsigned char*>(utf8.data());
  while (i < utf8.size()) {
    if (p[i] < 0x80) {
      out[n++] = static_cast<char>(p[i++]);
      out[n++] = '\0';
      continue;
    }
    // Slow path through the validating decoder, for the one sequence at i.
    std::string_view rest = utf8.substr(i, std::min<std::size_t>(4, utf8.size() - i));
    const std::optional<Utf8Error> err = find_utf8_error(rest);
    std::size_t len = 0;
    char32_t cp = 0xFFFD;
    if (err && err->valid_up_to == 0) {
      len = err->error_length.value_or(rest.size());
    } else {
      const unsigned char b0 = p[i];
      len = b0 >= 0xF0 ? 4 : b0 >= 0xE0 ? 3 : 2;
      cp = b0 & (len == 2 ? 0x1F : len == 3 ? 0x0F : 0x07);
      for (std::size_t k = 1; k < len; ++k) cp = cp << 6 | (p[i + k] & 0x3F);
    }
    i += len;
    if (cp >= 0x10000) {
      cp -= 0x10000;
      put_unit(out, n, 0xD800 | cp >> 10);
      put_unit(out, n, 0xDC00 | (cp & 0x3FF));
    } else {
      put_unit(out, n, cp);
    }
  }
  out.resize(n);
  return out;
}

}  // namespace talvo_windows
