#pragma once
// UTF-8 and UTF-16 conversions, and the one UTF-8 decoder that every reader of UTF-8 in the
// backend uses. Platform-neutral: UTF-16 is held in std::u16string here, and in std::wstring
// (which is UTF-16 on Windows) by the Windows-only overloads.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace win32 {

// UTF-8 to UTF-16; every invalid UTF-8 sequence becomes U+FFFD.
std::u16string utf8_to_utf16(std::string_view utf8);
// UTF-16 to UTF-8; every unpaired surrogate becomes U+FFFD.
std::string utf16_to_utf8(std::u16string_view utf16);

// The UTF-8 sequence that starts at utf8[at]. A well-formed one gives its code point; an
// ill-formed one is its maximal subpart (at least one byte, as Unicode recommends), which the
// conversions turn into one U+FFFD. Length 0 past the end.
struct Utf8Sequence {
  std::size_t length = 0;
  bool valid = false;
  // The code point when valid, U+FFFD otherwise.
  char32_t code_point = 0xFFFD;
  // Ill-formed only because the text ends inside a sequence that was well-formed so far.
  bool truncated = false;
};

inline Utf8Sequence utf8_sequence_at(std::string_view utf8, std::size_t at) noexcept {
  if (at >= utf8.size()) return {};
  const auto* p = reinterpret_cast<const unsigned char*>(utf8.data()) + at;
  const std::size_t left = utf8.size() - at;
  const unsigned char b0 = p[0];
  if (b0 < 0x80) return {1, true, b0, false};
  std::size_t need = 0;
  unsigned char lo = 0x80, hi = 0xBF;  // allowed range of the second byte
  char32_t cp = 0;
  if (b0 < 0xC2) {
    return {1, false, 0xFFFD, false};  // a continuation byte, or an overlong two-byte form
  } else if (b0 <= 0xDF) {
    need = 2;
    cp = b0 & 0x1F;
  } else if (b0 <= 0xEF) {
    need = 3;
    cp = b0 & 0x0F;
    if (b0 == 0xE0) lo = 0xA0;  // no overlong three-byte forms
    if (b0 == 0xED) hi = 0x9F;  // no surrogates
  } else if (b0 <= 0xF4) {
    need = 4;
    cp = b0 & 0x07;
    if (b0 == 0xF0) lo = 0x90;  // no overlong four-byte forms
    if (b0 == 0xF4) hi = 0x8F;  // nothing above U+10FFFF
  } else {
    return {1, false, 0xFFFD, false};
  }
  if (left < 2) return {1, false, 0xFFFD, true};
  if (p[1] < lo || p[1] > hi) return {1, false, 0xFFFD, false};
  cp = cp << 6 | (p[1] & 0x3F);
  for (std::size_t k = 2; k < need; ++k) {
    if (k >= left) return {k, false, 0xFFFD, true};
    if ((p[k] & 0xC0) != 0x80) return {k, false, 0xFFFD, false};
    cp = cp << 6 | (p[k] & 0x3F);
  }
  return {need, true, cp, false};
}

// Appends the UTF-8 form of one code point (a scalar value, below U+110000).
void append_utf8(std::string& out, char32_t cp);

#ifdef _WIN32
// The same for the wide-character functions of Windows (wchar_t is 16 bits there).
std::wstring to_wide(std::string_view utf8);
std::string to_utf8(std::wstring_view wide);
#endif

}  // namespace win32
