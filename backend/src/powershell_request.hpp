#pragma once
// The platform-neutral half of the HTTP bridge: the PowerShell request script, its encoding for
// the command line, and how the child's exit code and output become the command's result.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "weft/result.hpp"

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

// The five arguments after the program: -NoProfile -ExecutionPolicy Bypass -EncodedCommand X.
// The program path comes first, quoted; the result is UTF-8.
std::string powershell_command_line(std::string_view program, std::string_view encoded_command);

// What the child's end means for the command: the body on exit code 0 when it is UTF-8, else the
// trimmed standard error, or failing that the trimmed standard output, as the error text.
weft::Result<std::string> powershell_outcome(std::uint32_t exit_code, std::string out,
                                             std::string_view err);

}  // namespace talvo_windows
