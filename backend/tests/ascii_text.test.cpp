/*
 * Checks that the ASCII helpers act only on ASCII. Case folding leaves UTF-8 bytes alone, trimming
 * drops only spaces and tabs, and the hex and token tests reject neighbouring characters. Percent
 * decoding is checked in two forms: a strict one that rejects any malformed escape, and a lenient
 * one that keeps the escape literally.
 */
#include "ascii_text.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

using namespace weft;

TEST(AsciiText, CaseChangesAsciiLettersOnly) {
  EXPECT_EQ(ascii::to_lower("Content-TYPE: \xC3\x89t\xC3\xA9 Z@[`"),
            "content-type: \xC3\x89t\xC3\xA9 z@[`");
  EXPECT_TRUE(ascii::iequals("Weft-Invoke-Key", "weft-invoke-KEY"));
  EXPECT_FALSE(ascii::iequals("key", "keys"));
  EXPECT_FALSE(ascii::iequals("\xC3\x89", "\xC3\xA9"));  // no case beyond ASCII
  EXPECT_FALSE(ascii::iequals("@", "`"));                // 0x40 and 0x60 are no letters
}

TEST(AsciiText, HexDigitsTrimmingAndTokens) {
  EXPECT_EQ(ascii::hex_value('0'), 0);
  EXPECT_EQ(ascii::hex_value('9'), 9);
  EXPECT_EQ(ascii::hex_value('a'), 10);
  EXPECT_EQ(ascii::hex_value('F'), 15);
  for (char c : {'g', 'G', '/', ':', '@', '`', ' '}) EXPECT_EQ(ascii::hex_value(c), -1) << c;

  EXPECT_EQ(ascii::trim(" \t a b \t"), "a b");
  EXPECT_EQ(ascii::trim("\r\na\n"), "\r\na\n");  // only spaces and tabs
  EXPECT_EQ(ascii::trim(" \t "), "");

  EXPECT_TRUE(ascii::is_token_char('~'));
  EXPECT_TRUE(ascii::is_token_char('Z'));
  for (char c : {' ', ':', '"', '(', '\x7F', '\0'}) EXPECT_FALSE(ascii::is_token_char(c)) << +c;

  // has_token matches a whole comma-separated item, case-blind, with spaces around it ignored. So
  // "closed" does not count as "close", and an empty list holds nothing.
  EXPECT_TRUE(ascii::has_token("keep-alive, Close", "close"));
  EXPECT_TRUE(ascii::has_token(" close ", "close"));
  EXPECT_FALSE(ascii::has_token("closed, upgrade", "close"));
  EXPECT_FALSE(ascii::has_token("", "close"));
}

TEST(AsciiText, PercentDecodingStrictAndLenient) {
  struct Case {
    std::string in;
    std::optional<std::string> strict;
    std::string lenient;
  };
  // Trace of "%%41": the first "%" is followed by "%4", which is not two hex digits. Strict
  // therefore gives nullopt, while lenient keeps that "%" and decodes "%41" to "A".
  const Case cases[] = {
      {"plain", "plain", "plain"},
      {"a%20b%2F%2f", "a b//", "a b//"},
      {"%E4%B8%AD", "\xE4\xB8\xAD", "\xE4\xB8\xAD"},
      {"%00", std::string(1, '\0'), std::string(1, '\0')},
      {"100%", std::nullopt, "100%"},
      {"%4", std::nullopt, "%4"},
      {"%zz%41", std::nullopt, "%zzA"},
      {"%%41", std::nullopt, "%A"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ascii::percent_decode(c.in), c.strict) << c.in;
    EXPECT_EQ(ascii::percent_decode_lenient(c.in), c.lenient) << c.in;
  }
}

}  // namespace
