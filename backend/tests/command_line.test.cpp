// The Windows command line: quoting of the program path and of each argument.

#include "win32/command_line.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using win32::build_command_line;

// Each case gives an argument vector and the exact text expected after the quoted program path. An
// argument is quoted only when it is empty or holds a space or tab; a newline alone does not
// trigger quoting. Backslashes are doubled only where a quote follows them, so `a\"b` gives three
// backslashes: two for the one before the quote and one escaping the quote.
TEST(CommandLine, QuotesByTheWindowsRules) {
  const std::string program = R"(C:\Program Files\Brenvik\sing-box.exe)";
  const std::string quoted_program = R"("C:\Program Files\Brenvik\sing-box.exe")";
  struct {
    std::vector<std::string> args;
    std::string tail;  // what follows the quoted program path
  } const cases[] = {
      {{}, ""},
      {{"run", "-c", R"(C:\Users\a b\config.json)"}, R"( run -c "C:\Users\a b\config.json")"},
      {{""}, R"( "")"},
      {{"a\tb"}, " \"a\tb\""},
      {{"a\nb"}, " a\nb"},
      {{R"(a"b)"}, R"( a\"b)"},
      {{R"(a\"b)"}, R"( a\\\"b)"},
      {{R"(a\\"b)"}, R"( a\\\\\"b)"},
      {{R"(")"}, R"( \")"},
      {{R"(C:\dir\)"}, R"( C:\dir\)"},
      {{R"(C:\my dir\)"}, R"( "C:\my dir\\")"},
      {{R"(C:\my dir\\)"}, R"( "C:\my dir\\\\")"},
      {{R"(a\\b\c)"}, R"( a\\b\c)"},
      {{R"(a b"c\)"}, R"( "a b\"c\\")"},
      {{"путь с пробелом"}, " \"путь с пробелом\""},
      {{"x", "", "y z"}, R"( x "" "y z")"},
  };
  for (const auto& c : cases) {
    // The narrow builder returns the whole line, so each expectation is the quoted program
    // followed by the case's tail.
    EXPECT_EQ(build_command_line<char>(program, c.args), quoted_program + c.tail);
  }
}

// The path holds spaces, so it is wrapped in quotes, and each inner quote gets one backslash,
// exactly as in the narrow cases.
TEST(CommandLine, WideTextFollowsTheSameRules) {
  const std::vector<std::wstring> args = {L"run", L"-c", LR"(Z:\t m p\cfg "1".json)"};
  EXPECT_EQ(build_command_line<wchar_t>(LR"(Z:\a b\sing-box.exe)", args),
            LR"("Z:\a b\sing-box.exe" run -c "Z:\t m p\cfg \"1\".json")");
}
