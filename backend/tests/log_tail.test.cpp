// The log tail and the exit record: line cutting, the last 12 lines, UTF-8 throughout the file,
// pieces split anywhere, and files larger than one read chunk.

#include "log_tail.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "exit_record.hpp"

namespace fs = std::filesystem;
using talvo_windows::exit_record;
using talvo_windows::exit_status_text;
using talvo_windows::LogTail;
using talvo_windows::read_log_tail;

namespace {

// numbered_lines(1, 3) gives "1\n2\n3\n"; passing "\r\n" as end gives CRLF lines.
std::string numbered_lines(int from, int to, const char* end = "\n") {
  std::string s;
  for (int i = from; i <= to; ++i) s += std::to_string(i) + end;
  return s;
}

// Builds the expected tail form, lines joined by " | "; for example, joined(9, 12) gives "9 | 10 |
// 11 | 12".
std::string joined(int from, int to) {
  std::string s;
  for (int i = from; i <= to; ++i) s += (i == from ? "" : " | ") + std::to_string(i);
  return s;
}

struct Case {
  const char* name;
  std::string content;
  std::string tail;
};

// A line ends at "\n", and at most one "\r" just before it is dropped; a lone "\r" stays in its
// line. An unfinished last line counts, but a final "\n" starts no new line. Only the last 12
// lines are kept, so 13 lines give 2 to 13. Any byte sequence the file rejects, even far before
// the kept lines, empties the whole tail.
std::vector<Case> cases() {
  return {
      {"crlf lines", "a\r\nb\r\nc\r\n", "a | b | c"},
      {"lf lines", "a\nb\nc\n", "a | b | c"},
      {"lone cr breaks no line", "a\rb\nc\n", "a\rb | c"},
      {"only one cr before lf removed", "x\r\r\n", "x\r"},
      {"two line feeds", "\n\n", " | "},
      {"one empty line", "\n", ""},
      {"empty file", "", ""},
      {"empty lines count", "a\n\nb\n", "a |  | b"},
      {"unfinished last line", "x\ny", "x | y"},
      {"unfinished last line keeps its cr", "x\ny\r", "x | y\r"},
      {"text without line feed", "  spaced  ", "  spaced  "},
      {"20 lines", numbered_lines(1, 20), joined(9, 20)},
      {"20 crlf lines", numbered_lines(1, 20, "\r\n"), joined(9, 20)},
      {"12 lines", numbered_lines(1, 12), joined(1, 12)},
      {"13 lines", numbered_lines(1, 13), joined(2, 13)},
      {"12 lines then unfinished", numbered_lines(1, 12) + "13", joined(2, 13)},
      {"11 lines then unfinished", numbered_lines(1, 11) + "12", joined(1, 12)},
      {"multibyte", "启动\n失败 ✓ 😀\n", "启动 | 失败 ✓ 😀"},
      {"invalid byte", "ok\n\xff\n", ""},
      {"invalid far before the tail", "\x80\n" + numbered_lines(1, 20), ""},
      {"truncated sequence at end", "a\n\xe4\xb8", ""},
      {"truncated sequence mid line", "a\xe4\xb8 b\n", ""},
      {"overlong", "\xc0\xaf\n", ""},
      {"overlong three bytes", "\xe0\x80\xaf\n", ""},
      {"surrogate", "\xed\xa0\x80\n", ""},
      {"above U+10FFFF", "\xf4\x90\x80\x80\n", ""},
      {"largest code point", "\xf4\x8f\xbf\xbf\n", "\xf4\x8f\xbf\xbf"},
      {"stray continuation", "a\xbf\n", ""},
      {"bad second byte", "\xc3\x28 and more\n", ""},
      {"bad third byte", "\xe4\xb8\x41 and more\n", ""},
      {"bad fourth byte", "\xf0\x9f\x98\x41 and more\n", ""},
      {"overlong four bytes", "\xf0\x8f\xbf\xbf and more\n", ""},
      {"surrogate with more", "\xed\xa0\x80 and more\n", ""},
      {"lead byte above F4", "\xf5\x80\x80\x80 and more\n", ""},
      {"every length with more", "\xc3\xa9\xe4\xb8\xad\xf0\x9f\x98\x80 ok\n",
       "\xc3\xa9\xe4\xb8\xad\xf0\x9f\x98\x80 ok"},
  };
}

// Makes a fresh directory under /tmp and removes it with all its contents on destruction, ignoring
// any error from the removal.
class TempDir {
 public:
  TempDir() {
    char tmpl[] = "/tmp/talvo-log-tail-XXXXXX";
    path_ = ::mkdtemp(tmpl);
  }
  ~TempDir() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

void write_file(const fs::path& p, const std::string& content) {
  std::ofstream out(p, std::ios::binary);
  out << content;
}

}  // namespace

// One file name is reused for every case; the ofstream in write_file truncates it each time.
TEST(LogTail, FilesGiveTheirTail) {
  TempDir dir;
  for (const auto& c : cases()) {
    const auto p = dir.path() / "sing-box.log";
    write_file(p, c.content);
    EXPECT_EQ(read_log_tail(p.native()), c.tail) << c.name;
  }
}

// Tries every pair of cut points, including empty pieces, and then single bytes. A LogTail must
// therefore carry unfinished lines, a split "\r\n" and a split multibyte character from one feed
// to the next.
TEST(LogTail, PiecesSplitAnywhereGiveTheSameTail) {
  for (const auto& c : cases()) {
    for (std::size_t cut = 0; cut <= c.content.size(); ++cut) {
      for (std::size_t cut2 = cut; cut2 <= c.content.size(); ++cut2) {
        LogTail tail;
        const std::string_view s(c.content);
        tail.feed(s.substr(0, cut));
        tail.feed(s.substr(cut, cut2 - cut));
        tail.feed(s.substr(cut2));
        ASSERT_EQ(tail.finish(), c.tail) << c.name << " cut at " << cut << ", " << cut2;
      }
    }
    LogTail bytewise;
    for (char ch : c.content) bytewise.feed(std::string_view(&ch, 1));
    EXPECT_EQ(bytewise.finish(), c.tail) << c.name << " byte by byte";
  }
}

// A missing file and a directory both give an empty tail rather than an error.
TEST(LogTail, MissingFileOrDirectoryGivesNothing) {
  TempDir dir;
  EXPECT_EQ(read_log_tail((dir.path() / "absent.log").native()), "");
  EXPECT_EQ(read_log_tail(dir.path().native()), "");
}

// Several read chunks: a character across a chunk boundary, the last lines in the last chunk or
// across the boundary, and an invalid byte after the first chunk.
TEST(LogTail, LargeFilesAreReadWhole) {
  TempDir dir;
  const auto p = dir.path() / "big.log";
  // The boundaries below are placed at multiples of this size.
  constexpr std::size_t kChunk = 256 * 1024;

  std::string body;
  int n = 0;
  while (body.size() < 3 * kChunk) body += "line " + std::to_string(++n) + " 连接\r\n";
  write_file(p, body);
  std::string want;
  for (int i = n - 11; i <= n; ++i)
    want += (i == n - 11 ? "" : " | ") + ("line " + std::to_string(i) + " 连接");
  EXPECT_EQ(read_log_tail(p.native()), want);

  // A three-byte character whose bytes straddle the first chunk boundary.
  std::string straddle(kChunk - 1, 'a');
  // The character starts at offset kChunk - 1, so its three bytes span the first boundary.
  straddle += "\xe8\xbf\x9e\nend\n";
  write_file(p, straddle);
  EXPECT_EQ(read_log_tail(p.native()), straddle.substr(0, kChunk - 1) + "\xe8\xbf\x9e | end");

  // The last lines begin before the final chunk boundary and end after it.
  std::string across(2 * kChunk - 20, 'b');
  // The twelve numbered lines take 27 bytes (nine of 2 and three of 3). They run from offset 2 *
  // kChunk - 19 to 2 * kChunk + 8, while the long 'b' line before them falls outside the last 12
  // lines.
  across += "\n" + numbered_lines(1, 12);
  write_file(p, across);
  EXPECT_EQ(read_log_tail(p.native()), joined(1, 12));

  std::string late_invalid = body;
  // One bad byte in the second chunk, long before the tail, still empties the result, so the whole
  // file is checked and not only the part holding the tail.
  late_invalid[kChunk + 1000] = '\xff';
  write_file(p, late_invalid);
  EXPECT_EQ(read_log_tail(p.native()), "");
}

// Codes up to 2147483647 print in decimal, and those from 0x80000000 up print as 0x followed by
// lowercase hex.
TEST(ExitRecord, StatusTextAndRecord) {
  struct {
    std::uint32_t code;
    const char* text;
  } const codes[] = {
      {0, "exit code: 0"},
      {1, "exit code: 1"},
      {2147483647u, "exit code: 2147483647"},
      {0x80000000u, "exit code: 0x80000000"},
      {0xC0000005u, "exit code: 0xc0000005"},
      {0xFFFFFFFFu, "exit code: 0xffffffff"},
  };
  for (const auto& c : codes) EXPECT_EQ(exit_status_text(c.code), c.text);

  EXPECT_EQ(exit_record(1, "a | b | c"), "sing-box exited with exit code: 1: a | b | c");
  // An empty tail drops the colon, while " | " (two empty lines) is not treated as empty and keeps
  // it.
  EXPECT_EQ(exit_record(1, ""), "sing-box exited with exit code: 1");
  EXPECT_EQ(exit_record(1, " | "), "sing-box exited with exit code: 1:  | ");
  EXPECT_EQ(exit_record(0xC000013Au, "x"), "sing-box exited with exit code: 0xc000013a: x");
}
