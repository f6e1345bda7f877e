/*
 * Builds the text recorded when the child process has ended: the exit code in decimal or
 * hexadecimal, followed by the log tail when there is one.
 */
#include "exit_record.hpp"

#include <cstdio>

namespace talvo_windows {

std::string exit_status_text(std::uint32_t exit_code) {
  char digits[16];
  // With bit 31 set the code is printed as hex, so 0x80000001 gives "0x80000001" while 5 gives
  // "5". Sixteen bytes hold "0x", eight digits and the NUL.
  if ((exit_code & 0x80000000u) != 0) {
    std::snprintf(digits, sizeof digits, "0x%08x", static_cast<unsigned>(exit_code));
  } else {
    std::snprintf(digits, sizeof digits, "%u", static_cast<unsigned>(exit_code));
  }
  return std::string("exit code: ") + digits;
}

std::string exit_record(std::uint32_t exit_code, std::string_view log_tail) {
  std::string out = "sing-box exited with " + exit_status_text(exit_code);
  if (!log_tail.empty()) {
    out += ": ";
    out += log_tail;
  }
  return out;
}

}  // namespace talvo_windows
