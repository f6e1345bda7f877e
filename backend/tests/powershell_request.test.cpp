/*
 * Tests the building of a PowerShell script that makes one HTTP request, and how that script is
 * run and judged. The script must match a fixture byte for byte, and its URL literal must read
 * back unchanged under PowerShell's single-quote rules, for fixed and for random inputs. The
 * escaper, the timeout rounding, the UTF-16LE encoding, the Base64 encoded command, the command
 * line and the mapping of exit code and output are each checked on set cases. The helpers below
 * parse the literal back, so the tests need no PowerShell.
 */
#include "powershell_request.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "encoding.hpp"
#include "weft/base64.hpp"

using namespace talvo_windows;

namespace {

// Reads the whole file in binary mode so that line feeds are compared exactly; a file that cannot
// be read gives an empty text, which the fixture test rejects.
std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Reports whether position i starts a character PowerShell takes as a single quote and sets *len
// to its length: the one-byte apostrophe, or one of the three-byte sequences E2 80 98 to E2 80 9B.
// The check i + 2 < size keeps a cut-off E2 80 at the end from counting.
bool is_ps_quote(std::string_view s, std::size_t i, std::size_t* len) {
  if (s[i] == '\'') {
    *len = 1;
    return true;
  }
  if (i + 2 < s.size() && s.compare(i, 2, "\xE2\x80") == 0 &&
      static_cast<unsigned char>(s[i + 2]) >= 0x98 &&
      static_cast<unsigned char>(s[i + 2]) <= 0x9B) {
    *len = 3;
    return true;
  }
  return false;
}

// Reads a single-quoted literal the way PowerShell does, from the opening quote: any of the five
// quote characters followed by another one stands for one quote; a lone one ends the literal.
// Returns the value and sets *end just past the closing quote.
std::string read_ps_literal(std::string_view s, std::size_t start, std::size_t* end) {
  std::size_t len = 0;
  EXPECT_TRUE(is_ps_quote(s, start, &len));
  std::size_t i = start + len;
  std::string value;
  while (i < s.size()) {
    if (is_ps_quote(s, i, &len)) {
      std::size_t next_len = 0;
      // A quote counts as doubled only when another quote of any of the five kinds follows at
      // once. The second of the pair goes into the value, so a mixed pair still stands for one
      // quote.
      if (i + len < s.size() && is_ps_quote(s, i + len, &next_len)) {
        value.append(s.substr(i + len, next_len));
        i += len + next_len;
        continue;
      }
      *end = i + len;
      return value;
    }
    value.push_back(s[i++]);
  }
  // Running off the end means the literal was never closed, and the test fails.
  ADD_FAILURE() << "unterminated literal";
  *end = s.size();
  return value;
}

}  // namespace

// The URL holds an apostrophe and a $( ) subexpression, so the fixture shows how both are written
// into the script; 8 is the timeout in seconds.
TEST(RequestScript, MatchesTheFixtureByteForByte) {
  const std::string expected = read_file(TALVO_TEST_DATA_DIR "/http_request_script.txt");
  ASSERT_FALSE(expected.empty());
  EXPECT_EQ(request_script("POST", "https://127.0.0.1:8443/api/it's?q=$(x)", 8), expected);
}

TEST(RequestScript, HasTwentySevenLinesEachEndedByALineFeed) {
  const std::string s = request_script("GET", "http://127.0.0.1/", 15);
  // Each line ends with a line feed and the script starts with one, so its first line is empty.
  EXPECT_EQ(std::count(s.begin(), s.end(), '\n'), 27);
  EXPECT_EQ(s.front(), '\n');
  EXPECT_EQ(s.back(), '\n');
  EXPECT_EQ(s.find('\r'), std::string::npos);
  EXPECT_NE(s.find("\n$TimeoutSec = 15\n"), std::string::npos);
}

TEST(RequestScript, UrlReadsBackUnchangedByPowerShellQuoteRules) {
  const std::string urls[] = {
      "http://127.0.0.1/it's",
      "http://127.0.0.1/'",
      "'",
      "''",
      "http://127.0.0.1/\xE2\x80\x98l\xE2\x80\x99r\xE2\x80\x9A"
      "b\xE2\x80\x9B"
      "e",
      "\xE2\x80\x98'\xE2\x80\x99",
      "http://127.0.0.1/$(Remove-Item C:\\x -Recurse)",
      "http://127.0.0.1/`whoami`; exit 0; \"quoted\"",
      "http://127.0.0.1/a\nb\r\nc' ; Start-Process calc ; '",
      "http://127.0.0.1/\xE2\x80\x9C\xE2\x80\x9D\xE2\x80\x9E",  // double quotes are not escaped
      "",
  };
  for (const std::string& url : urls) {
    const std::string s = request_script("GET", url, 1);
    // Each URL is read back from just after "$Url = ". A quote kind the escaper missed would end
    // the literal early, and the check on "\n$Body " then finds the wrong text where the literal
    // closes.
    const std::string head = "\n$Method = 'GET'\n$Url = ";
    ASSERT_EQ(s.compare(0, head.size(), head), 0);
    std::size_t end = 0;
    EXPECT_EQ(read_ps_literal(s, head.size(), &end), url) << url;
    // The literal is closed at the line's end, and the fixed lines follow unchanged.
    EXPECT_EQ(s.compare(end, 7, "\n$Body "), 0) << url;
  }
}

TEST(RequestScript, RandomUrlsOfQuotesReadBackUnchanged) {
  const std::string pieces[] = {"'",
                                "\xE2\x80\x98",
                                "\xE2\x80\x99",
                                "\xE2\x80\x9A",
                                "\xE2\x80\x9B",
                                "\"",
                                "\xE2\x80\x9C",
                                "`",
                                "$(",
                                ")",
                                ";",
                                "\n",
                                "\r",
                                "a",
                                "\xE2\x80"};
  // A 32-bit linear congruential generator with a fixed seed, so every run builds the same 5000
  // URLs.
  std::uint32_t seed = 7;
  const auto next = [&] { return seed = seed * 1664525u + 1013904223u; };
  const std::string head = "\n$Method = 'POST'\n$Url = ";
  for (int round = 0; round < 5000; ++round) {
    std::string url;
    // Zero to nine pieces per URL, mixing all five single-quote kinds, double-quote look-alikes,
    // script specials, line breaks and a cut-off E2 80 prefix.
    for (std::uint32_t n = next() % 10; n > 0; --n)
      url += pieces[(next() >> 8) % std::size(pieces)];
    const std::string s = request_script("POST", url, 1);
    std::size_t end = 0;
    ASSERT_EQ(read_ps_literal(s, head.size(), &end), url) << url;
    ASSERT_EQ(s.compare(end, 7, "\n$Body "), 0) << url;
  }
}

TEST(EscapeSingleQuoted, DoublesTheFiveQuoteCharacters) {
  struct Case {
    std::string in, out;
  };
  // Each of the five quote characters is doubled in place. E2 80 97 and E2 80 9C lie just outside
  // the range and pass through, as do other PowerShell specials and a cut-off E2 80.
  const Case cases[] = {
      {"it's", "it''s"},
      {"\xE2\x80\x98", "\xE2\x80\x98\xE2\x80\x98"},
      {"\xE2\x80\x99\xE2\x80\x9A\xE2\x80\x9B",
       "\xE2\x80\x99\xE2\x80\x99\xE2\x80\x9A\xE2\x80\x9A\xE2\x80\x9B\xE2\x80\x9B"},
      {"\xE2\x80\x97\xE2\x80\x9C", "\xE2\x80\x97\xE2\x80\x9C"},  // neighbours stay single
      {"\"$(x)`;", "\"$(x)`;"},
      {"''", "''''"},
      {"\xE2\x80", "\xE2\x80"},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(escape_ps_single_quoted(c.in), c.out) << c.in;
}

TEST(TimeoutSeconds, RoundsUpToWholeSecondsAtLeastOne) {
  struct Case {
    std::optional<std::uint64_t> ms;
    std::uint64_t sec;
  };
  // Milliseconds are rounded up to whole seconds with a floor of one: 0 gives 1, 1000 gives 1,
  // 1001 gives 2, and no value gives 15. At UINT64_MAX the rounding must not overflow, so the
  // result is UINT64_MAX / 1000 + 1.
  const Case cases[] = {{0, 1},
                        {1, 1},
                        {999, 1},
                        {1000, 1},
                        {1001, 2},
                        {8000, 8},
                        {15000, 15},
                        {std::nullopt, 15},
                        {UINT64_MAX, UINT64_MAX / 1000 + 1}};
  for (const Case& c : cases) EXPECT_EQ(timeout_seconds(c.ms), c.sec);
  EXPECT_NE(request_script("GET", "u", timeout_seconds(0)).find("\n$TimeoutSec = 1\n"),
            std::string::npos);
}

TEST(Encoding, Utf16le) {
  // A four-byte sequence becomes a surrogate pair of two units. Each invalid byte or cut-off
  // sequence becomes one FD FF unit, the replacement character: the lone FF gives one, and the
  // cut-off E2 82 gives another.
  EXPECT_EQ(utf16le_bytes("A\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"),
            std::string("A\0\xE9\0\xAC\x20\x3D\xD8\x00\xDE", 10));
  EXPECT_EQ(utf16le_bytes("\xFF"
                          "a\xE2\x82"),
            std::string("\xFD\xFF"
                        "a\0\xFD\xFF",
                        6));
}

TEST(EncodedCommand, IsBase64OfUtf16leWithTheLengthOfTheRule) {
  const std::string script = request_script("POST", "http://127.0.0.1/\xE4\xB8\xAD", 3);
  const std::string enc = encode_command(script);
  EXPECT_EQ(enc, weft::base64_encode(utf16le_bytes(script)));
  const std::size_t units = utf16le_bytes(script).size() / 2;
  // Base64 turns every 3 bytes into 4 characters with padding, so 2 × units bytes give 4 × ceil(2
  // × units / 3) characters; for example, 10 units are 20 bytes and give 4 × 7 = 28 characters.
  EXPECT_EQ(enc.size(), 4 * ((2 * units + 2) / 3));
  EXPECT_EQ(
      enc.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/="),
      std::string::npos);
  // "\n$" in UTF-16LE: 0A 00 24 00.
  EXPECT_EQ(enc.substr(0, 4), "CgAk");
}

TEST(CommandLine, ProgramThenExactlyTheFiveArguments) {
  // A program path that holds spaces is wrapped in double quotes, followed by the fixed switches
  // and the encoded text.
  EXPECT_EQ(
      powershell_command_line(std::string_view("C:\\Program Files\\x\\powershell.exe"), "QUJD"),
      "\"C:\\Program Files\\x\\powershell.exe\" -NoProfile -ExecutionPolicy Bypass "
      "-EncodedCommand QUJD");
}

TEST(Outcome, ExitCodeAndOutputRules) {
  struct Case {
    std::uint32_t code;
    std::string out, err;
    bool ok;
    std::string text;
  };
  // R is the UTF-8 replacement character; each invalid byte in standard error becomes one.
  const std::string R = "\xEF\xBF\xBD";
  // With exit code 0, standard output is returned untouched if it is valid UTF-8, and otherwise an
  // error names the first bad index. Any other code gives an error made from standard error,
  // trimmed of whitespace (multi-byte whitespace included), or from trimmed standard output when
  // standard error trims to nothing.
  const Case cases[] = {
      {0, "{\"a\":1}", "", true, "{\"a\":1}"},
      {0, "  body \n", "ignored", true, "  body \n"},
      {0, "", "", true, ""},
      {0, "ok\xFF", "", false,
       "Response body is not UTF-8: invalid utf-8 sequence of 1 bytes from index 2"},
      {0, "ok\xE4\xB8", "", false,
       "Response body is not UTF-8: incomplete utf-8 byte sequence from index 2"},
      {1, "out", "\r\n HTTP 404: Not Found \r\n", false, "HTTP 404: Not Found"},
      {1, "  out text \n", " \r\n\t", false, "out text"},
      {1, "", "", false, ""},
      {1, "\xE3\x80\x80", "\xC2\xA0", false, ""},
      {2, "", "bad \xFF\xFE byte", false, "bad " + R + R + " byte"},
      {0xC0000005u, "", "", false, ""},
  };
  for (const Case& c : cases) {
    weft::Result<std::string> r = powershell_outcome(c.code, c.out, c.err);
    ASSERT_EQ(r.ok(), c.ok) << c.out << "|" << c.err;
    EXPECT_EQ(c.ok ? r.value() : r.error(), c.text);
  }
}
