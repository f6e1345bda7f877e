/*
 * Checks the base64 codec in both directions against pairs of bytes and text, including bytes that
 * are zero or above 127, and round-trips all 256 byte values. It also shows that decoding returns
 * nullopt for any text outside the padded standard alphabet rather than a partial result, and that
 * append_base64 adds to the end of an existing string.
 */
#include "weft/base64.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(Base64, EncodesAndDecodesTheStandardForm) {
  struct Case {
    std::string bytes, text;
  };
  const Case cases[] = {{"", ""},
                        {"f", "Zg=="},
                        {"fo", "Zm8="},
                        {"foo", "Zm9v"},
                        {"foob", "Zm9vYg=="},
                        {"fooba", "Zm9vYmE="},
                        {"foobar", "Zm9vYmFy"},
                        {"\xFB\xFF\xBF", "+/+/"},
                        {std::string("\0\x01\x80", 3), "AAGA"}};
  for (const Case& c : cases) {
    EXPECT_EQ(weft::base64_encode(c.bytes), c.text);
    EXPECT_EQ(weft::base64_decode(c.text), c.bytes) << c.text;
  }
  std::string out = "x";
  weft::append_base64(out, "fo");
  EXPECT_EQ(out, "xZm8=");

  // Every byte value 0 to 255 in one string covers each alphabet character and both padding
  // lengths: 256 bytes is 85 groups of three plus one byte, which needs two padding characters.
  std::string all;
  for (int b = 0; b < 256; ++b) all.push_back(static_cast<char>(b));
  EXPECT_EQ(weft::base64_decode(weft::base64_encode(all)), all);
}

TEST(Base64, RefusesAnythingElse) {
  // Each string breaks one rule: a length that is not a multiple of four, too much padding,
  // padding before the end, a line break, a space, the URL-safe characters '-' and '_', or bytes
  // outside ASCII.
  for (const char* text : {"Zg", "Zg=", "Zm9vY", "Zg===", "====", "Z===", "Zg=a", "Zm=9", "Zm9v\n",
                           "Zm 9v", "Zm9-", "Zm9_", "Zm9v====", "\xC3\xA9Zm9"}) {
    EXPECT_EQ(weft::base64_decode(text), std::nullopt) << text;
  }
}

}  // namespace
