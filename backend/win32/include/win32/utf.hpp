#pragma once
// UTF-8 and UTF-16 conversions. Platform-neutral: UTF-16 is held in std::u16string here, and
// in std::wstring (which is UTF-16 on Windows) by the Windows-only overloads.

#include <cstddef>
#include <string>
#include <string_view>

namespace win32 {

// UTF-8 to UTF-16; every invalid UTF-8 sequence becomes U+FFFD.
std::u16string utf8_to_utf16(std::string_view utf8);
// UTF-16 to UTF-8; every unpaired surrogate becomes U+FFFD.
std::string utf16_to_utf8(std::u16string_view utf16);
// The UTF-8 sequence that starts at utf8[at]: its length in bytes and whether it is
// well-formed. An ill-formed one is its maximal subpart (at least one byte), which the
// conversions turn into one U+FFFD. Length 0 past the end.
struct Utf8Sequence {
  std::size_t length;
  bool valid;
};
Utf8Sequence utf8_sequence_at(std::string_view utf8, std::size_t at);
// Appends the UTF-8 form of one code point (a scalar value, below U+110000).
void append_utf8(std::string& out, char32_t cp);

#ifdef _WIN32
// The same for the wide-character functions of Windows (wchar_t is 16 bits there).
std::wstring to_wide(std::string_view utf8);
std::string to_utf8(std::wstring_view wide);
#endif

}  // namespace win32
