#pragma once
// Building a Windows command line from a program path and its arguments, by the rules with which
// CommandLineToArgvW and the C runtime take it apart again. Platform-neutral: it works on any
// character type (UTF-8 in std::string, UTF-16 in std::wstring on Windows).
//
//   - the program path always stands in double quotes (it is taken up to the next quote, with no
//     escapes; a Windows file name cannot hold a quote);
//   - an argument stands in double quotes when it is empty or holds a space or a tab;
//   - a quote inside an argument is written as \" and the backslashes right before it are doubled;
//   - backslashes right before the closing quote of a quoted argument are doubled;
//   - other backslashes are written as they are.

#include <string>
#include <string_view>

namespace win32 {

template <class Char>
void append_command_line_argument(std::basic_string<Char>& out, std::basic_string_view<Char> arg) {
  const Char blanks[] = {Char(' '), Char('\t')};
  const bool quote =
      arg.empty() || arg.find_first_of(blanks, 0, 2) != std::basic_string_view<Char>::npos;
  if (quote) out.push_back(Char('"'));
  std::size_t backslashes = 0;
  for (const Char c : arg) {
    if (c == Char('\\')) {
      ++backslashes;
    } else {
      // n backslashes before a quote become 2n + 1: n backslashes and an escaped quote.
      if (c == Char('"')) out.append(backslashes + 1, Char('\\'));
      backslashes = 0;
    }
    out.push_back(c);
  }
  if (quote) {
    // n backslashes before the closing quote become 2n, so that the quote still closes.
    out.append(backslashes, Char('\\'));
    out.push_back(Char('"'));
  }
}

// `args` is any range of texts that convert to std::basic_string_view<Char>.
template <class Char, class Args>
std::basic_string<Char> build_command_line(std::basic_string_view<Char> program, const Args& args) {
  std::basic_string<Char> out;
  out.push_back(Char('"'));
  out.append(program);
  out.push_back(Char('"'));
  for (const auto& arg : args) {
    out.push_back(Char(' '));
    append_command_line_argument(out, std::basic_string_view<Char>(arg));
  }
  return out;
}

}  // namespace win32
