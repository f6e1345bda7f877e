#pragma once
// The platform-neutral half of the HTTP bridge: the PowerShell request script, its encoding for
// the command line, and how the child's exit code and output become the command's result.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "weft/result.hpp"
#include "win32/command_line.hpp"

namespace talvo_windows {

// Writes every character that PowerShell reads as a single quote twice (U+0027 and
// U+2018 to U+201B), so that the text reads back unchanged inside a single-quoted literal.
std::string escape_ps_single_quoted(std::string_view text);

// The request time-out in whole seconds: milliseconds rounded up, at least 1; 15 when absent.
std::uint64_t timeout_seconds(std::optional<std::uint64_t> timeout_ms) noexcept;

// The 27-line request script for an upper-cased method, a URL and the time-out in seconds.
// Method and URL are escaped here.
std::string request_script(std::string_view method, std::string_view url,
                           std::uint64_t timeout_sec);

// The argument of -EncodedCommand: the script's UTF-16LE bytes in standard Base64.
std::string encode_command(std::string_view script);

// The command line: the program path, quoted, then the five arguments -NoProfile
// -ExecutionPolicy Bypass -EncodedCommand and the encoded command. Char is char for UTF-8 and
// wchar_t for the wide text that Windows takes, so that the path is never converted on the way.
template <class Char>
std::basic_string<Char> powershell_command_line(std::basic_string_view<Char> program,
                                                std::string_view encoded_command) {
  const auto ascii = [](std::string_view a) { return std::basic_string<Char>(a.begin(), a.end()); };
  const std::basic_string<Char> args[] = {ascii("-NoProfile"), ascii("-ExecutionPolicy"),
                                          ascii("Bypass"), ascii("-EncodedCommand")};
  std::basic_string<Char> line = win32::build_command_line(program, args);
  // Base64 holds no blank, quote or backslash, so the encoded command stands as it is.
  line.reserve(line.size() + 1 + encoded_command.size());
  line.push_back(Char(' '));
  line.append(encoded_command.begin(), encoded_command.end());
  return line;
}

// What the child's end means for the command: the body on exit code 0 when it is UTF-8, else the
// trimmed standard error, or failing that the trimmed standard output, as the error text.
weft::Result<std::string> powershell_outcome(std::uint32_t exit_code, std::string out,
                                             std::string_view err);

}  // namespace talvo_windows
