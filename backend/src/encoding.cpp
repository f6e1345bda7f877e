#include "encoding.hpp"

#include <cstdint>

#include "win32/utf.hpp"

namespace talvo_windows {

namespace {

void put_unit(char* out, std::size_t& n, std::uint32_t unit) {
  out[n++] = static_cast<char>(unit & 0xFF);
  out[n++] = static_cast<char>(unit >> 8);
}

}  // namespace

std::string utf16le_bytes(std::string_view utf8) {
  // At most two bytes per UTF-8 byte: an ASCII byte gives one unit, a 2- or 3-byte sequence
  // one unit, a 4-byte sequence two units, an invalid byte at most one U+FFFD.
  std::string out(utf8.size() * 2, '\0');
  char* const o = out.data();
  std::size_t n = 0;
  std::size_t i = 0;
  const auto* p = reinterpret_cast<const unsigned char*>(utf8.data());
  while (i < utf8.size()) {
    // A run of ASCII: the low byte is the character, the high byte stays 0.
    while (i < utf8.size() && p[i] < 0x80) {
      o[n] = static_cast<char>(p[i++]);
      n += 2;
    }
    if (i == utf8.size()) break;
    const win32::Utf8Sequence seq = win32::utf8_sequence_at(utf8, i);
    i += seq.length;
    char32_t cp = seq.code_point;
    if (cp >= 0x10000) {
      cp -= 0x10000;
      put_unit(o, n, 0xD800 | cp >> 10);
      put_unit(o, n, 0xDC00 | (cp & 0x3FF));
    } else {
      put_unit(o, n, cp);
    }
  }
  out.resize(n);
  return out;
}

}  // namespace talvo_windows
