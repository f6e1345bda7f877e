#include "unicode_text.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <iterator>
#include <string>

#include "win32/utf.hpp"

using namespace talvo_windows;

TEST(ToUpper, FullMappingWithUnconditionalSpecialCasing) {
  struct Case {
    std::string in, out;
  };
  const Case cases[] = {
      {"get", "GET"},
      {"Post", "POST"},
      {" get", " GET"},
      {"straße", "STRASSE"},              // ß -> SS
      {"ﬁle", "FILE"},                    // U+FB01 ligature -> two letters
      {"ŉ", "\xCA\xBCN"},                 // U+0149 -> U+02BC N
      {"ΐ", "\xCE\x99\xCC\x88\xCC\x81"},  // U+0390 -> three code points
      {"ǆ", "Ǆ"},                         // stride-one run in the middle of a block
      {"āăą", "ĀĂĄ"},                     // alternating pairs
      {"ÿ", "Ÿ"},                         // far mapping U+00FF -> U+0178
      {"σς", "ΣΣ"},                       // final sigma has an unconditional mapping
      {"i", "I"},                         // no Turkish dotted I without a language
      {"ı", "I"},                         // dotless i
      {"ǅ", "Ǆ"},                         // title case -> upper case
      {"𐐨", "𐐀"},                         // outside the BMP
      {"GET", "GET"},
      {"中文", "中文"},
      {"ⓐ", "Ⓐ"},
      {"", ""},
      {"a\xFF"
       "b\xE2\x82",
       "A\xFF"
       "B\xE2\x82"},  // invalid bytes are kept as they are
  };
  for (const Case& c : cases) EXPECT_EQ(to_upper(c.in), c.out) << c.in;
}

TEST(TrimWhiteSpace, RemovesTheWhiteSpacePropertyAtBothEnds) {
  struct Case {
    std::string in, out;
  };
  const Case cases[] = {
      {"  x  ", "x"},
      {"\t\n\v\f\r x \r\n", "x"},
      {"\xC2\x85"
       "x"
       "\xC2\xA0",
       "x"},  // U+0085, U+00A0
      {"\xE1\x9A\x80"
       "x"
       "\xE3\x80\x80",
       "x"},  // U+1680, U+3000
      {"\xE2\x80\x80\xE2\x80\x8A"
       "x"
       "\xE2\x80\xA8\xE2\x80\xA9\xE2\x80\xAF\xE2\x81\x9F",
       "x"},
      {"\xE2\x80\x8B"
       "x"
       "\xE2\x80\x8B",
       "\xE2\x80\x8B"
       "x"
       "\xE2\x80\x8B"},  // U+200B is not
      {"\xEF\xBB\xBF"
       "x",
       "\xEF\xBB\xBF"
       "x"},  // nor is U+FEFF
      {"a b", "a b"},
      {"   ", ""},
      {"", ""},
      {"\xE2\x80\x80", ""},
      {"x\xBF ", "x\xBF"},  // a stray byte ends the trim
  };
  for (const Case& c : cases) EXPECT_EQ(trim_white_space(c.in), c.out) << c.in;
}

TEST(Utf8Validation, ErrorTexts) {
  struct Case {
    std::string in;
    std::string error;  // empty: valid
  };
  const Case cases[] = {
      {"", ""},
      {"plain ascii text that is longer than eight bytes", ""},
      {"\xC2\x80\xDF\xBF\xE0\xA0\x80\xED\x9F\xBF\xEE\x80\x80\xF0\x90\x80\x80\xF4\x8F\xBF\xBF", ""},
      {"ab\xFF", "invalid utf-8 sequence of 1 bytes from index 2"},
      {"\x80", "invalid utf-8 sequence of 1 bytes from index 0"},
      {"\xC0\xAF", "invalid utf-8 sequence of 1 bytes from index 0"},  // overlong lead
      {"\xC1\xBF", "invalid utf-8 sequence of 1 bytes from index 0"},
      {"\xF5\x80\x80\x80", "invalid utf-8 sequence of 1 bytes from index 0"},
      {"\xC3"
       "a",
       "invalid utf-8 sequence of 1 bytes from index 0"},
      {"\xE0\x9F\x80", "invalid utf-8 sequence of 1 bytes from index 0"},  // E0 needs A0..BF
      {"\xE0\xA0"
       "a",
       "invalid utf-8 sequence of 2 bytes from index 0"},
      {"\xED\xA0\x80", "invalid utf-8 sequence of 1 bytes from index 0"},  // surrogate
      {"\xED\x9F"
       "a",
       "invalid utf-8 sequence of 2 bytes from index 0"},
      {"\xF0\x8F\x80\x80", "invalid utf-8 sequence of 1 bytes from index 0"},  // F0 needs 90..BF
      {"\xF0\x90\x80"
       "a",
       "invalid utf-8 sequence of 3 bytes from index 0"},
      {"\xF4\x90\x80\x80", "invalid utf-8 sequence of 1 bytes from index 0"},  // F4 needs 80..8F
      {"\xF4\x8F"
       "a",
       "invalid utf-8 sequence of 2 bytes from index 0"},
      {"\xF1\x80\x80\x80\xF1\x80\x80"
       "a",
       "invalid utf-8 sequence of 3 bytes from index 4"},
      {"€\xE2\x82", "incomplete utf-8 byte sequence from index 3"},
      {"x\xF0\x90\x80", "incomplete utf-8 byte sequence from index 1"},
      {"x\xC3", "incomplete utf-8 byte sequence from index 1"},
      {"x\xE0\x9F", "invalid utf-8 sequence of 1 bytes from index 1"},  // bad before the end
      {"0123456789abcdef\xE9", "incomplete utf-8 byte sequence from index 16"},
  };
  for (const Case& c : cases) {
    const auto e = find_utf8_error(c.in);
    if (c.error.empty()) {
      EXPECT_FALSE(e) << c.in;
    } else {
      ASSERT_TRUE(e) << c.in;
      EXPECT_EQ(utf8_error_text(*e), c.error) << c.in;
    }
  }
}

TEST(Utf8Lossy, OneReplacementPerMaximalSubpart) {
  const std::string R = "\xEF\xBF\xBD";
  struct Case {
    std::string in, out;
  };
  const Case cases[] = {
      {"abc", "abc"},
      {"a\x80"
       "b",
       "a" + R + "b"},
      {"\x80\x80", R + R},
      {"\xE0\xA0"
       "a",
       R + "a"},  // two bytes, one replacement
      {"\xF0\x90\x80"
       "a",
       R + "a"},
      {"\xE0\x80\x80", R + R + R},  // E0 80: the lead alone is a subpart, then two strays
      {"\xED\xA0\x80", R + R + R},
      {"\xF4\x90\x80\x80", R + R + R + R},
      {"\xC0\xAF", R + R},
      {"x\xF0\x90\x80", "x" + R},  // incomplete at the end: one replacement
      {"\xF1\x80\x80\xE1\x80\xC2", R + R + R},
      // The sample of the Unicode Standard's discussion of maximal subparts.
      {"\x61\xF1\x80\x80\xE1\x80\xC2\x62\x80\x63\x80\xBF\x64",
       "a" + R + R + R + "b" + R + "c" + R + R + "d"},
      {"中文€", "中文€"},
  };
  for (const Case& c : cases) EXPECT_EQ(decode_utf8_lossy(c.in), c.out) << c.in;
}

// The UTF-8 readers against each other on random bytes biased towards the edges of the encoding:
// the lossy decoder against the UTF-16 conversion of the Win32 layer (written apart), and the
// first error against where the lossy text first differs from the input.
TEST(Utf8Readers, AgreeOnRandomBytes) {
  const unsigned char pieces[] = {0x00, 0x41, 0x7F, 0x80, 0x8F, 0x90, 0x9F, 0xA0, 0xBF,
                                  0xC0, 0xC1, 0xC2, 0xDF, 0xE0, 0xE1, 0xEC, 0xED, 0xEE,
                                  0xEF, 0xF0, 0xF1, 0xF3, 0xF4, 0xF5, 0xFF};
  std::uint32_t seed = 12345;
  const auto next = [&] { return seed = seed * 1664525u + 1013904223u; };
  for (int round = 0; round < 20000; ++round) {
    // Runs of ASCII too, for the eight-byte fast path.
    std::string bytes(next() % 40, '\0');
    for (char& c : bytes) {
      const std::uint32_t r = next() >> 8;
      c = r % 3 == 0 ? 'a' : static_cast<char>(pieces[(r / 3) % std::size(pieces)]);
    }
    const std::string lossy = decode_utf8_lossy(bytes);
    ASSERT_EQ(lossy, win32::utf16_to_utf8(win32::utf8_to_utf16(bytes)));
    const auto e = find_utf8_error(bytes);
    ASSERT_EQ(!e, lossy == bytes);
    if (e) {
      ASSERT_EQ(bytes.compare(0, e->valid_up_to, lossy, 0, e->valid_up_to), 0);
      ASSERT_EQ(lossy.compare(e->valid_up_to, 3, "\xEF\xBF\xBD"), 0);
      // Incomplete only when the text ends inside the sequence.
      if (!e->error_length) ASSERT_LT(bytes.size() - e->valid_up_to, 4u);
    }
    EXPECT_EQ(to_upper(lossy).empty(), lossy.empty());
  }
}
