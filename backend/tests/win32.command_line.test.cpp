// The command line we build is taken apart by CommandLineToArgvW into exactly our arguments.

#include <windows.h>
//
#include <gtest/gtest.h>
#include <shellapi.h>

#include <string>
#include <vector>

#include "win32/command_line.hpp"

namespace {

// An empty vector means CommandLineToArgvW failed. On success the strings are copied out before
// the single argv block is freed with LocalFree.
std::vector<std::wstring> split(const std::wstring& line) {
  int argc = 0;
  wchar_t** argv = ::CommandLineToArgvW(line.c_str(), &argc);
  std::vector<std::wstring> out;
  if (argv == nullptr) return out;
  for (int i = 0; i < argc; ++i) out.emplace_back(argv[i]);
  ::LocalFree(argv);
  return out;
}

}  // namespace

TEST(CommandLine, RoundTripsThroughCommandLineToArgvW) {
  // Every line starts with the program path. The paths include spaces and non-ASCII characters,
  // which the built line has to quote and keep intact.
  const std::vector<std::wstring> programs = {
      LR"(C:\Program Files\Brenvik VPN\resources\sing-box\windows-amd64\sing-box.exe)",
      LR"(C:\plain\sing-box.exe)",
      L"C:\\\u00fcber m\u00e4\u00dfig\\\u8fde\u63a5\\sing-box.exe",
  };
  // The argument sets cover the hard quoting cases: trailing backslashes that must not escape a
  // closing quote, empty arguments, embedded quotes, runs of backslashes before a quote, tabs,
  // newlines and non-ASCII text.
  const std::vector<std::vector<std::wstring>> arg_sets = {
      {L"run", L"-c",
       LR"(C:\Users\a b\AppData\Roaming\dur.edurodirev.orizori\sing-box-config.json)"},
      {L"run", L"-c", LR"(C:\trailing\)"},
      {L"run", L"-c", LR"(C:\trailing with space\)"},
      {L"run", L"-c", LR"(C:\two\\)"},
      {L"run", L"-c", LR"(C:\two with space\\)"},
      {L""},
      {L"", L"", L"x"},
      {LR"(say "hi")"},
      {LR"(a\"b)"},
      {LR"(a\\"b c)"},
      {LR"(")"},
      {LR"(\)"},
      {LR"(\\ \\)"},
      {L"tab\there"},
      {L"new\nline"},
      {L"\u8fde\u63a5 \u6210\u529f"},
  };
  for (const auto& program : programs) {
    for (const auto& args : arg_sets) {
      const std::wstring line = win32::build_command_line<wchar_t>(program, args);
      std::vector<std::wstring> want = {program};
      want.insert(want.end(), args.begin(), args.end());
      // The failure message narrows each wchar_t to a char, so non-ASCII characters print garbled
      // there, but the comparison itself is exact.
      EXPECT_EQ(split(line), want) << "line: " << std::string(line.begin(), line.end());
    }
  }
}
