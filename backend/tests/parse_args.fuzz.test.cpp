// The argument reader against the JSON library's own parser on random texts: both accept the
// same texts and read the same values, except that an integer too large for 64 bits is kept
// apart (the library reads it as a floating-point number), and a NUL byte does not end the text.
#include <gtest/gtest.h>

#include <string>

#include "support/json_generator.hpp"
#include "weft/invoke.hpp"

namespace {

bool same(const weft::Json& mine, const weft::Json& theirs) {
  if (mine.is_binary()) return theirs.is_number_float();
  if (mine.type() != theirs.type()) return false;
  if (mine.is_object()) {
    if (mine.size() != theirs.size()) return false;
    for (auto it = mine.begin(); it != mine.end(); ++it) {
      const auto other = theirs.find(it.key());
      if (other == theirs.end() || !same(it.value(), *other)) return false;
    }
    return true;
  }
  if (mine.is_array()) {
    if (mine.size() != theirs.size()) return false;
    for (std::size_t i = 0; i < mine.size(); ++i) {
      if (!same(mine[i], theirs[i])) return false;
    }
    return true;
  }
  return mine == theirs;
}

TEST(ParseArgsFuzz, AgreesWithTheLibrary) {
  talvo_test::JsonGenerator gen(0xd1ff'2026);
  int accepted = 0;
  for (int i = 0; i < 60000; ++i) {
    const std::string text = gen.args_text();
    const auto mine = weft::parse_args(text);
    const auto theirs = weft::Json::parse(text, nullptr, false);
    // The library takes a NUL byte for the end of the text; here it is a byte like any other,
    // which no JSON text may hold outside a string.
    if (text.find('\0') != std::string::npos) {
      if (mine.ok()) ASSERT_FALSE(theirs.is_discarded()) << text;
    } else {
      ASSERT_EQ(mine.ok(), !theirs.is_discarded()) << text;
    }
    if (!mine.ok()) continue;
    ++accepted;
    ASSERT_TRUE(same(mine.value(), theirs)) << text;
  }
  // Both outcomes are well represented.
  EXPECT_GT(accepted, 20000);
  EXPECT_LT(accepted, 58000);
}

TEST(ParseArgs, EdgesOfTheGrammar) {
  struct Case {
    const char* text;
    bool ok;
  };
  const Case cases[] = {
      {" {\"a\" : [1, -0, 0.5e-3, 1E+2, true, false, null, \"\\/\\b\\f\\n\\r\\t\\u00e9\"]}\r\n",
       true},
      {"\"\\ud83d\\ude00\"", true},
      {"\"\\ud83d\"", false},
      {"\"\\ude00\"", false},
      {"\"\\ud83d\\u0041\"", false},
      {"\"\\x\"", false},
      {"\"a\tb\"", false},
      {"\"\xe4\xb8\"", false},
      {"01", false},
      {"1.", false},
      {"-", false},
      {".5", false},
      {"1e", false},
      {"1e-400", true},
      {"1e400", false},
      {"[1,]", false},
      {"{\"a\":1,}", false},
      {"{\"a\" 1}", false},
      {"{1:1}", false},
      {"nul", false},
      {"truex", false},
      {"[] []", false},
  };
  for (const auto& c : cases) EXPECT_EQ(weft::parse_args(c.text).ok(), c.ok) << c.text;

  std::string deep(600, '[');
  deep += std::string(600, ']');
  EXPECT_EQ(weft::parse_args(deep).error(), "invalid JSON at byte 513");
  std::string fine(400, '[');
  fine += std::string(400, ']');
  EXPECT_TRUE(weft::parse_args(fine).ok());
}

}  // namespace
