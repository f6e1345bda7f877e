/*
 * Builds the error text for a command that threw unexpectedly.
 */
#include "dispatch.hpp"

namespace talvo_windows {

std::string command_failed_text(std::string_view command) {
  std::string text = "command `";
  text.append(command).append("` failed unexpectedly");
  return text;
}

}  // namespace talvo_windows
