/*
 * Table-driven checks of registry_dword and registry_text over each registry type and data length.
 * Each Case pairs raw bytes with the number and the text both readers must return. A row that
 * yields no number expects 0, and one that yields no text expects an empty string. String data is
 * built as little-endian UTF-16 with le16, and with appends stray bytes to make odd lengths.
 */
#include "registry_values.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace talvo_windows {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Writes each UTF-16 unit low byte first, two bytes per unit, so u"ab" becomes 61 00 62 00, as
// registry string data is stored.
Bytes le16(std::u16string_view units) {
  Bytes out;
  for (char16_t u : units) {
    out.push_back(static_cast<std::uint8_t>(u & 0xFF));
    out.push_back(static_cast<std::uint8_t>(u >> 8));
  }
  return out;
}

// Takes data by value, so the bytes are appended to a copy. For example, le16(u"ab") with 0x41
// gives five bytes, an odd length with a half unit at the end.
Bytes with(Bytes data, std::initializer_list<std::uint8_t> more) {
  data.insert(data.end(), more);
  return data;
}

// One expectation. dword and text are what registry_dword and registry_text must return for type
// and data, and name labels the row in failure messages.
struct Case {
  const char* name;
  std::uint32_t type;
  Bytes data;
  std::uint32_t dword;
  std::string text;
};

TEST(RegistryValues, ReadsEachTypeAndLengthByTheRules) {
  using namespace std::string_literals;
  // The s suffix keeps embedded NULs in both the UTF-16 input and the expected text. A plain
  // literal passed as a pointer would end at its first NUL, so rows such as "a\0b\0" or "a\0b"
  // could not be written.
  const Case cases[] = {
      {"dword one", reg_type::kDword, {1, 0, 0, 0}, 1, ""},
      {"dword little-endian", reg_type::kDword, {0x78, 0x56, 0x34, 0x12}, 0x12345678, ""},
      {"dword all bits", reg_type::kDword, {0xFF, 0xFF, 0xFF, 0xFF}, 0xFFFFFFFF, ""},
      {"big-endian dword reversed",
       reg_type::kDwordBigEndian,
       {0x12, 0x34, 0x56, 0x78},
       0x12345678,
       ""},
      {"dword of 3 bytes", reg_type::kDword, {1, 0, 0}, 0, ""},
      {"dword of 5 bytes", reg_type::kDword, {1, 0, 0, 0, 0}, 0, ""},
      {"dword of no bytes", reg_type::kDword, {}, 0, ""},
      {"big-endian dword of 8 bytes", reg_type::kDwordBigEndian, {0, 0, 0, 0, 0, 0, 0, 1}, 0, ""},
      {"qword", reg_type::kQword, {1, 0, 0, 0, 0, 0, 0, 0}, 0, ""},
      {"qword of 4 bytes", reg_type::kQword, {1, 0, 0, 0}, 0, ""},
      {"binary of 4 bytes", reg_type::kBinary, {1, 0, 0, 0}, 0, ""},
      {"string holding a number", reg_type::kSz, le16(u"1\0"s), 0, "1"},
      {"string with its NUL", reg_type::kSz, le16(u"127.0.0.1:8080\0"s), 0, "127.0.0.1:8080"},
      {"string without a NUL", reg_type::kSz, le16(u"host:1"s), 0, "host:1"},
      {"string with several NULs at its end", reg_type::kSz, le16(u"a\0\0\0"s), 0, "a"},
      {"string keeps an inner NUL", reg_type::kSz, le16(u"a\0b\0"s), 0, "a\0b"s},
      {"string of NULs only", reg_type::kSz, le16(u"\0\0"s), 0, ""},
      {"empty string", reg_type::kSz, {}, 0, ""},
      {"odd last byte ignored", reg_type::kSz, with(le16(u"ab"s), {0x41}), 0, "ab"},
      {"one byte only", reg_type::kSz, {0x41}, 0, ""},
      {"odd byte after the NUL", reg_type::kSz, with(le16(u"ab\0"s), {0x00}), 0, "ab"},
      {"non-ASCII text", reg_type::kSz, le16(u"代理\0"s), 0, "代理"},
      {"surrogate pair", reg_type::kSz, le16(u"\xD83D\xDE00"s), 0, "\xF0\x9F\x98\x80"},
      {"unpaired high surrogate", reg_type::kSz, le16(u"\xD800x"s), 0, "\xEF\xBF\xBDx"},
      {"unpaired low surrogate at the end", reg_type::kSz, le16(u"x\xDC00\0"s), 0, "x\xEF\xBF\xBD"},
      {"high surrogate cut by a NUL", reg_type::kSz, le16(u"\xD800\0"s), 0, "\xEF\xBF\xBD"},
      {"expand string not expanded", reg_type::kExpandSz, le16(u"%USERPROFILE%\\p:1\0"s), 0,
       "%USERPROFILE%\\p:1"},
      {"multi string parts on lines", reg_type::kMultiSz, le16(u"a:1\0b:2\0\0"s), 0, "a:1\nb:2"},
      {"multi string with empty parts", reg_type::kMultiSz, le16(u"\0a\0\0b\0\0"s), 0, "\na\n\nb"},
      {"multi string odd length", reg_type::kMultiSz, with(le16(u"a\0b"s), {0x62}), 0, "a\nb"},
      {"binary holding text", reg_type::kBinary, le16(u"host:1\0"s), 0, ""},
      {"dword as text", reg_type::kDword, le16(u"ab"s), 0x00620061, ""},
      {"no type", 0, le16(u"host:1\0"s), 0, ""},
      {"unknown type", 0x12345678, {1, 0, 0, 0}, 0, ""},
  };
  for (const Case& c : cases) {
    // Both readers get the same value, and c.name is streamed into each failure so the failing row
    // can be identified.
    const RegistryValue value{c.type, c.data};
    EXPECT_EQ(registry_dword(value), c.dword) << c.name;
    EXPECT_EQ(registry_text(value), c.text) << c.name;
  }
}

}  // namespace
}  // namespace talvo_windows
