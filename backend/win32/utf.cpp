// UTF-8 <-> UTF-16 conversions. Invalid input never fails: each invalid UTF-8 sequence (the
// maximal subpart of an ill-formed sequence, as Unicode recommends) and each unpaired surrogate
// becomes U+FFFD.

#include "win32/utf.hpp"

#include <cstdint>

namespace win32 {
namespace {

// Stands for an unpaired UTF-16 surrogate. Invalid UTF-8 reaches this code already replaced by
// utf8_sequence_at.
constexpr char32_t kReplacement = 0xFFFD;

template <class Char>
std::basic_string<Char> to_utf16_units(std::string_view utf8) {
  std::basic_string<Char> out;
  // Each UTF-8 byte yields at most one UTF-16 unit (4 bytes become 2 units), so this reservation
  // is never exceeded.
  out.reserve(utf8.size());
  std::size_t i = 0;
  while (i < utf8.size()) {
    const Utf8Sequence seq = utf8_sequence_at(utf8, i);
    // utf8_sequence_at reports how many bytes it consumed. The loop relies on this being at least
    // 1 to move forward.
    i += seq.length;
    const char32_t cp = seq.code_point;
    if (cp >= 0x10000) {
      // Surrogate split, for example U+1F600: v = 0xF600, high = 0xD800 + 0x3D = 0xD83D, low =
      // 0xDC00 + 0x200 = 0xDE00.
      const char32_t v = cp - 0x10000;
      out.push_back(static_cast<Char>(0xD800 + (v >> 10)));
      out.push_back(static_cast<Char>(0xDC00 + (v & 0x3FF)));
    } else {
      out.push_back(static_cast<Char>(cp));
    }
  }
  return out;
}

template <class Char>
std::string from_utf16_units(std::basic_string_view<Char> utf16) {
  std::string out;
  out.reserve(utf16.size());
  for (std::size_t i = 0; i < utf16.size(); ++i) {
    // The cast to uint16_t makes wchar_t and char16_t units compare alike.
    const char32_t u = static_cast<std::uint16_t>(utf16[i]);
    // A high surrogate pairs only with a low surrogate right after it. Otherwise the loop falls
    // through, and each lone half becomes U+FFFD below.
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < utf16.size()) {
      const char32_t next = static_cast<std::uint16_t>(utf16[i + 1]);
      if (next >= 0xDC00 && next <= 0xDFFF) {
        append_utf8(out, 0x10000 + ((u - 0xD800) << 10) + (next - 0xDC00));
        ++i;
        continue;
      }
    }
    append_utf8(out, (u >= 0xD800 && u <= 0xDFFF) ? kReplacement : u);
  }
  return out;
}

}  // namespace

// Picks 1 to 4 bytes by range, for example U+00E9 gives 0xC3 0xA9. There is no check that cp is at
// most 0x10FFFF.
void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

std::u16string utf8_to_utf16(std::string_view utf8) { return to_utf16_units<char16_t>(utf8); }

std::string utf16_to_utf8(std::u16string_view utf16) { return from_utf16_units(utf16); }

#ifdef _WIN32
// The wide conversions reuse the UTF-16 templates. This is correct only because wchar_t is 16 bits
// here.
static_assert(sizeof(wchar_t) == 2, "wchar_t is UTF-16 on Windows");

std::wstring to_wide(std::string_view utf8) { return to_utf16_units<wchar_t>(utf8); }

std::string to_utf8(std::wstring_view wide) { return from_utf16_units(wide); }
#endif

}  // namespace win32
