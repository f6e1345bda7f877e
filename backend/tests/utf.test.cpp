/*
 * Checks the Win32 layer's UTF conversions. utf16_to_utf8 turns each unpaired surrogate into
 * U+FFFD (EF BF BD), and utf8_to_utf16 emits one U+FFFD per maximal invalid subpart.
 * utf8_sequence_at reports the length, validity, code point and truncation of the sequence at a
 * byte index. Valid text must survive a round trip unchanged.
 */
#include "win32/utf.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

// A high surrogate followed by a full pair gives one replacement and then the pair's code point. A
// lone NUL unit is kept as a single zero byte rather than ending the text.
TEST(Utf, Utf16ToUtf8ReplacesUnpairedSurrogates) {
  struct Case {
    std::u16string in;
    std::string out;
  };
  const Case cases[] = {
      {u"", ""},
      {u"C:\\Users\\Ana", "C:\\Users\\Ana"},
      {u"\u00e9\u4e2d", "\xc3\xa9\xe4\xb8\xad"},
      {u"\U0001F600", "\xf0\x9f\x98\x80"},
      {std::u16string{char16_t(0xD800)}, "\xef\xbf\xbd"},
      {std::u16string{char16_t(0xDC00), u'a'},
       "\xef\xbf\xbd"
       "a"},
      {std::u16string{char16_t(0xD83D), char16_t(0xD83D), char16_t(0xDE00)},
       "\xef\xbf\xbd\xf0\x9f\x98\x80"},
      {std::u16string{u'a', char16_t(0xD83D)}, "a\xef\xbf\xbd"},
      {std::u16string{char16_t(0)}, std::string(1, '\0')},
  };
  for (const auto& c : cases) EXPECT_EQ(win32::utf16_to_utf8(c.in), c.out);
}

// For overlong, surrogate and out-of-range forms, the lead byte alone is a maximal subpart and
// each following continuation byte is another, so E0 80 80 gives three replacements. A valid but
// cut prefix such as E4 B8 is one subpart.
TEST(Utf, Utf8ToUtf16ReplacesEachMaximalInvalidSubpart) {
  struct Case {
    std::string in;
    std::u16string out;
  };
  const char16_t R = 0xFFFD;
  const Case cases[] = {
      {"abc", u"abc"},
      {"\xc3\xa9", u"\u00e9"},
      {"\xf0\x9f\x98\x80", u"\U0001F600"},
      {"\xff", {R}},
      {"\xc0\xaf", {R, R}},                // overlong lead bytes are invalid on their own
      {"\xe0\x80\x80", {R, R, R}},         // overlong three-byte form
      {"\xed\xa0\x80", {R, R, R}},         // encoded surrogate
      {"\xf4\x90\x80\x80", {R, R, R, R}},  // above U+10FFFF
      {"\xe4\xb8", {R}},                   // truncated: one replacement for the subpart
      {"\xe4\xb8"
       "a",
       {R, u'a'}},
      {"\xf0\x9f\x98", {R}},
  };
  for (const auto& c : cases) EXPECT_EQ(win32::utf8_to_utf16(c.in), c.out) << c.in;
}

// An invalid second byte for its lead gives length 1; for example, E0 needs A0..BF, so E0 9F is
// rejected at the lead. truncated is set only when the text ends inside a sequence that was valid
// so far. EF BF BD is a real U+FFFD and counts as valid. An index at the end gives length 0 and is
// invalid.
TEST(Utf, SequenceAtGivesTheCodePointOrTheMaximalSubpart) {
  struct Case {
    const char* text;
    std::size_t at;
    std::size_t length;
    bool valid;
    char32_t code_point;
    bool truncated;
  };
  const char32_t R = 0xFFFD;
  const Case cases[] = {
      {"a", 0, 1, true, U'a', false},
      {"\xc3\xa9", 0, 2, true, U'\u00e9', false},
      {"\xef\xbf\xbd", 0, 3, true, R, false},
      {"\xf0\x9f\x98\x80", 0, 4, true, U'\U0001F600', false},
      {"\xf4\x8f\xbf\xbf", 0, 4, true, U'\U0010FFFF', false},
      {"x\xe4\xb8\xad", 1, 3, true, U'\u4e2d', false},
      {"\xe4\xb8"
       "a",
       0, 2, false, R, false},
      {"\xe4\xb8", 0, 2, false, R, true},  // the text ends inside the sequence
      {"\xf0\x9f\x98", 0, 3, false, R, true},
      {"\xff", 0, 1, false, R, false},
      {"\x80", 0, 1, false, R, false},
      {"\xc1\xbf", 0, 1, false, R, false},
      {"\xe0\x9f\xbf", 0, 1, false, R, false},
      {"\xed\xa0\x80", 0, 1, false, R, false},
      {"\xf4\x90\x80\x80", 0, 1, false, R, false},
      {"ab", 2, 0, false, R, false},
  };
  for (const auto& c : cases) {
    const auto seq = win32::utf8_sequence_at(c.text, c.at);
    EXPECT_EQ(seq.length, c.length) << c.text;
    EXPECT_EQ(seq.valid, c.valid) << c.text;
    EXPECT_EQ(seq.code_point, c.code_point) << c.text;
    EXPECT_EQ(seq.truncated, c.truncated) << c.text;
  }
}

// The text mixes two-, three- and four-byte sequences, so the four-byte one must pass through a
// UTF-16 surrogate pair and come back unchanged.
TEST(Utf, RoundTripOfValidText) {
  const std::string text = "Brenvik \xe2\x80\x94 \xf0\x9f\x98\x80 \xd0\xbf\xd1\x80\xd0\xb8";
  EXPECT_EQ(win32::utf16_to_utf8(win32::utf8_to_utf16(text)), text);
}

}  // namespace
