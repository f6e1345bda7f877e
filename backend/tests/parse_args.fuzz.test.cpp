// The argument reader against the JSON library's own parser on random texts: both accept the
// same texts and read the same values, except that an integer too large for 64 bits is kept
// apart (the library reads it as a floating-point number, as plain_json does), a number too
// large for a double is kept apart (the library refuses the text), and a NUL byte does not end
// the text.
#include <gtest/gtest.h>

#include <string>

#include "support/json_generator.hpp"
#include "weft/invoke.hpp"

namespace {

bool same(const weft::Json& mine, const weft::Json& theirs) {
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

// Whether the library refuses a text for a number too large for a double (it reads every
// number with a fraction or an exponent, and every integer beyond 64 bits, as a double).
bool library_overflows(const std::string& text) {
  try {
    const auto value = weft::Json::parse(text);
    return value.is_discarded();
  } catch (const weft::Json::out_of_range& e) {
    return e.id == 406;
  } catch (const weft::Json::exception&) {
    return false;
  }
}

TEST(ParseArgsFuzz, AgreesWithTheLibrary) {
  talvo_test::JsonGenerator gen(0xd1ff'2026);
  int accepted = 0;
  int beyond_a_double = 0;
  for (int i = 0; i < 60000; ++i) {
    const std::string text = gen.args_text();
    const auto mine = weft::parse_args(text);
    const auto theirs = weft::Json::parse(text, nullptr, false);
    if (!mine.ok()) {
      // The library takes a NUL byte for the end of the text; here it is a byte like any other,
      // which no JSON text may hold outside a string.
      if (text.find('\0') == std::string::npos) ASSERT_TRUE(theirs.is_discarded()) << text;
      continue;
    }
    const auto plain = weft::plain_json(mine.value());
    if (theirs.is_discarded()) {
      // Only for a number too large for a double, kept apart here; the library refuses one even
      // in a member that a later member of the same key replaces.
      ASSERT_TRUE(library_overflows(text)) << text;
      if (!plain) ++beyond_a_double;
      continue;
    }
    ASSERT_TRUE(plain.has_value()) << text;
    ++accepted;
    ASSERT_TRUE(same(*plain, theirs)) << text;
  }
  // Every outcome is well represented.
  EXPECT_GT(accepted, 20000);
  EXPECT_LT(accepted, 58000);
  EXPECT_GT(beyond_a_double, 300);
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
      {"1e400", true},
      {"-1e309", true},
      {"1e99999999999999999999", true},
      {"1e+", false},
      {"-e5", false},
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
