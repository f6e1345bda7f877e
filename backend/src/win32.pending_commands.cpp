// TEMPORARY: lets dispatch_command link while the commands are being written elsewhere.
// Each function here answers that its command is not in this build yet. Whoever lands a real
// implementation deletes its functions from this file in the same change:
//   enable_system_proxy, restore_system_proxy                              (engineer "proxy")
//   http_request_text                                                      (engineer "http")
// Whoever removes the last function deletes this file.

#include "commands.hpp"

namespace talvo_windows {
namespace {
weft::Error pending(const char* command) {
  return weft::Error{std::string(command) + " is not in this build yet"};
}
}  // namespace

weft::Result<void> enable_system_proxy(AppState&, const std::string&, std::uint16_t) {
  return pending("enable_system_proxy");
}
weft::Result<void> restore_system_proxy(AppState&) { return pending("restore_system_proxy"); }

weft::Result<std::string> http_request_text(const std::string&, const std::string&,
                                            const std::optional<std::string>&,
                                            std::optional<std::uint64_t>) {
  return pending("http_request_text");
}

}  // namespace talvo_windows
