#pragma once
// What core_status stores in last_error when sing-box has ended.

#include <cstdint>
#include <string>
#include <string_view>

namespace talvo_windows {

// "exit code: " and the code: decimal while bit 31 is clear, else "0x" and eight lower-case
// hexadecimal digits.
std::string exit_status_text(std::uint32_t exit_code);

// "sing-box exited with " and the exit-status text; then ": " and the log tail when the tail is
// not empty.
std::string exit_record(std::uint32_t exit_code, std::string_view log_tail);

}  // namespace talvo_windows
